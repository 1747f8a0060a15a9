// libs: seismic coords utility
// Response-file reader on arbitrary text; a response that reads is evaluated across
// frequencies, normalised, copied, written and read back.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "elog.h"
#include "fuzz_support.hpp"
#include "response.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The copy is writable because fmemopen takes a non-const buffer, and it must outlive the
    // stream, which reads straight from it.
    std::string text(reinterpret_cast<const char *>(data), size);
    FILE *fp = fmemopen(text.data(), text.size(), "r");
    if (fp == nullptr)
        return 0;
    Response *rp = nullptr;
    const int rc = read_response(fp, &rp);
    std::fclose(fp);
    if (rc == 0 && rp != nullptr) {
        // Zero, negative, NaN and infinite values are there for the edge cases; the results are
        // dropped, so only a crash or sanitizer report counts.
        for (double omega : {0.0, 1e-6, 0.5, 2 * M_PI, 100.0, 1e6, -1.0, double(NAN), double(INFINITY)}) {
            double re = 0, im = 0;
            eval_response(omega, rp, &re, &im);
        }
        int n = 0;
        get_response_nstages(rp, &n);
        for (int i = 0; i < n; ++i) {
            char type[8];
            get_response_stage_type(rp, i, type);
            // Both counts match the array lengths and are set again for each stage, since the call
            // gets their addresses and may change them.
            int npoles = 8, nzeros = 8;
            Response_complex poles[8], zeros[8];
            get_response_stage_paz(rp, i, &npoles, poles, &nzeros, zeros);
            double srate = 0;
            int dec = 0, nnum = 0, nden = 0;
            get_response_stage_fir_ncoefs(rp, i, &srate, &dec, &nnum, &nden);
        }
        // The calls that alter a response work on this copy, so rp is still as read when it is
        // written out below.
        Response *copy = new_response();
        for (int i = 0; i < rp->ngroups; ++i)
            copy_response_group(&rp->groups[i], copy, -1);
        compare_response(rp, copy);
        normalize_response(copy, 1.0);
        fixresp(copy, 20.0);
        fixsrate(copy, 20.0);
        char *buf = nullptr;
        size_t len = 0;
        if (FILE *out = open_memstream(&buf, &len)) {
            write_response(out, rp);
            print_response(out, rp);
            // Closing comes first because buf and len are only sure to be current after a flush or
            // close.
            std::fclose(out);
            if (FILE *in = fmemopen(buf, len, "r")) {
                Response *again = nullptr;
                if (read_response(in, &again) == 0)
                    free_response(again);
                std::fclose(in);
            }
            // The second stream reads from buf itself, so buf is freed only once that stream is
            // closed.
            std::free(buf);
        }
        free_response(copy);
        free_response(rp);
    }
    elog_clear();
    return 0;
}
