// libs: trace coords utility
// miniSEED header parsing, blockette walks, Steim decoding and windowed reads on arbitrary bytes.
// Input: 8 parameter bytes (wfdisc sample count, first index, count, time offset, rate), then
// the volume.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "elog.h"
#include "tr.h"
#include "seed_internal.h"

namespace {

unsigned u16(const std::uint8_t *p) { return (unsigned(p[0]) << 8) | p[1]; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Messages stay in memory (and are dropped after each input); the hex dump of a record
    // that does not parse goes to stderr, which libFuzzer is asked to close for the target.
    static std::vector<char *> args;
    args.assign(*argv, *argv + *argc);
    static char quiet[] = "-close_fd_mask=2";
    args.push_back(quiet);
    args.push_back(nullptr);
    *argc += 1;
    *argv = args.data();
    elog_set(ELOG_MAXMSG, 0, 0);
    elog_set(ELOG_DELIVER, ELOG_COMPLAIN, "log");
    elog_set(ELOG_DELIVER, ELOG_NOTIFY, "log");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    if (size < 8)
        return 0;
    static const double rates[8] = {1.0, 20.0, 40.0, 100.0, 0.1, 200.0, 0.0, -1.0};
    int nsamp = static_cast<int>(u16(data)) * 4;
    int first = static_cast<int>(u16(data + 2));
    int count = static_cast<int>(u16(data + 4) % 8192);
    int shift = static_cast<std::int8_t>(data[6]);
    double rate = rates[data[7] % 8];
    // A copy of exactly the volume's bytes, so that any read past them is caught.
    std::vector<char> vol(data + 8, data + size);
    long n = static_cast<long>(vol.size());

    Steim *conf = newsteim();
    conf->record = reinterpret_cast<unsigned char *>(vol.data());
    conf->avail = n;
    if (parse_seed_data_header(conf) == 0) {
        int *samples = nullptr, got = 0;
        usteim(conf, &samples, &got);
        if (got > 0 && samples == nullptr)
            std::abort();
    }
    conf->record = nullptr;
    freesteim(conf);

    if (n >= 48) {
        SDH h;
        if (parse_SDH(vol.data(), &h) == 0) {
            double time = h.time + (rate > 0 ? shift / rate : 0);
            std::vector<float> out(static_cast<size_t>(count) + 1);
            trgetSEEDwf(vol.data(), n, rate, nsamp, time, time + (rate > 0 ? first / rate : 0), first, count,
                        out.data());
            find_last(&h, 256 << (data[6] & 3), vol.data(), n, rate, nsamp);
        }
    }
    elog_clear();
    return 0;
}
