// What the fuzz targets share: a quiet error log, and a private temporary directory holding
// a copy of the tests' demo database.
#ifndef VORN_FUZZ_SUPPORT_HPP
#define VORN_FUZZ_SUPPORT_HPP

#include <cstdlib>
#include <filesystem>
#include <string>

#include "elog.h"

namespace fuzz {

// Messages, complaints and notices included, stay in the log (emptied after each input),
// however many an input makes.
inline void quiet_log()
{
    elog_set(ELOG_MAXMSG, 0, 0);
    elog_set(ELOG_DELIVER, ELOG_COMPLAIN, "");
    elog_set(ELOG_DELIVER, ELOG_NOTIFY, "");
}

// The directory (demo, demo.site, demo.wfdisc), removed when the process ends.
inline const std::string &tmpdir()
{
    static const std::string dir = [] {
        char templ[] = "/tmp/vorn_fuzzXXXXXX";
        const char *made = mkdtemp(templ);
        if (made == nullptr)
            std::abort();
        const std::string d = made;
        const std::string demo = std::string(VORN_SOURCE_DIR) + "/tests/data/db/";
        for (const char *f : {"demo", "demo.site", "demo.wfdisc"})
            std::filesystem::copy_file(demo + f, d + "/" + f);
        static std::string removed = d;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(removed, ec);
        });
        return d;
    }();
    return dir;
}

} // namespace fuzz

#endif
