// A private temporary directory for a fuzz target, removed when the process ends, holding a
// copy of the demo database of the tests (demo, demo.site, demo.wfdisc).
#ifndef VORN_FUZZ_TMPDIR_HPP
#define VORN_FUZZ_TMPDIR_HPP

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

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
