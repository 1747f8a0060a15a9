// libs: coords utility
// Date and time texts, templates and time zones on arbitrary input. Input: 8 bytes of an
// epoch, then three texts separated by NUL bytes: a date text, a template, a zone name.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "coords.h"
#include "elog.h"
#include "fuzz_support.hpp"

namespace {

void use(char *s) { std::free(s); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quiet_log();
    setenv("TZ", "UTC", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 8)
        return 0;
    double t;
    std::memcpy(&t, data, sizeof t);
    const std::string rest(reinterpret_cast<const char *>(data) + 8, size - 8);
    std::string parts[3];
    size_t at = 0;
    for (int i = 0; i < 3 && at <= rest.size(); ++i) {
        const size_t z = rest.find('\0', at);
        parts[i] = rest.substr(at, z == std::string::npos ? std::string::npos : z - at);
        at = z == std::string::npos ? rest.size() + 1 : z + 1;
    }
    const std::string &date = parts[0], &tmpl = parts[1], &zone = parts[2];

    double parsed = str2epoch(date.c_str());
    zstr2epoch(date.c_str(), &parsed);
    timecon(date.c_str());

    // The epoch as given and as parsed, in every form.
    for (double e : {t, parsed}) {
        use(strtime(e));
        use(strydtime(e));
        use(strdate(e));
        use(strtdelta(e));
        use(epoch2str(e, tmpl.c_str()));
        use(zepoch2str(e, tmpl.c_str(), zone.c_str()));
        char buf[FMTTIME_SIZE];
        for (int code : {1, 3, 4, 5, 6, 7, 0})
            fmttime(e, buf, code, code == 5 ? nullptr : zone.c_str());
        int year, doy, hour, min;
        double sec;
        e2h(e, &year, &doy, &hour, &min, &sec);
        yearday(e);
        date_time dt{};
        dt.epoch = e;
        etoh(&dt);
        double nstart = 0, ninc = 0;
        get_nice_times(e, e + std::fabs(parsed), static_cast<int>(data[0] % 40), &nstart, &ninc);
    }
    // Yeardays and calendar dates from the input's integers.
    int32_t i[2];
    std::memcpy(i, data, sizeof i);
    epoch(i[0]);
    int month = 0, day = 0;
    doy2mday(i[0] % 1000, i[1], &month, &day);
    mday2doy(i[0], i[1] % 16, i[1] % 40);
    const std::string z = zone;
    setenv("TZ", z.c_str(), 1);
    use(zepoch2str(t, "%G %T %z", ""));
    setenv("TZ", "UTC", 1);
    elog_clear();
    return 0;
}
