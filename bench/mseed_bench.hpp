// The libmseed record the miniSEED benchmarks pack with msr_pack: station BENCH, channel HHZ,
// 100 samples/s, big-endian records of the given length and encoding over the caller's int32
// samples (which stay the caller's: clear datasamples before msr_free).
#ifndef VORN_BENCH_MSEED_BENCH_HPP
#define VORN_BENCH_MSEED_BENCH_HPP

#include <libmseed.h>

#include <cstdint>
#include <cstring>
#include <vector>

inline MSRecord *bench_msr(const char *network, hptime_t start, int reclen, int encoding,
                           const std::vector<std::int32_t> &x)
{
    MSRecord *msr = msr_init(nullptr);
    std::strcpy(msr->network, network);
    std::strcpy(msr->station, "BENCH");
    std::strcpy(msr->channel, "HHZ");
    msr->dataquality = 'D';
    msr->starttime = start;
    msr->samprate = 100.0;
    msr->reclen = reclen;
    msr->encoding = static_cast<std::int8_t>(encoding);
    msr->byteorder = 1;
    msr->datasamples = const_cast<std::int32_t *>(x.data());
    msr->numsamples = static_cast<std::int64_t>(x.size());
    msr->sampletype = 'i';
    return msr;
}

#endif
