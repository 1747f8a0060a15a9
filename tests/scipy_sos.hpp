// scipy's Butterworth designs (butter) run by sosfilt over samples: the oracle of the recursive
// filters and of what the trace widget draws through them.
#ifndef VORN_TESTS_SCIPY_SOS_HPP
#define VORN_TESTS_SCIPY_SOS_HPP

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testutil.hpp"

namespace scipy_sos {

inline bool available()
{
    return std::system("/usr/bin/python3 -c 'import scipy.signal' >/dev/null 2>&1") == 0;
}

// A band: an ou-pole low-pass at fu Hz, then an ol-pole high-pass at fl Hz (an order of 0 leaves
// that side out), for samples dt s apart.
struct Design {
    double fl;
    int ol;
    double fu;
    int ou;
    double dt;
};

// sosfilt of the design's low-pass followed by its high-pass, from rest or (steady) from the
// first sample's steady state; empty when scipy refuses the design or can't be run.
inline std::vector<double> sosfilt(const Design &d, const std::vector<float> &x, bool steady)
{
    const vorn_test::TempDir dir;
    std::string in = dir / "in", out = dir / "out", py = dir / "sos.py";
    std::vector<double> xd(x.begin(), x.end()), y(x.size());
    FILE *fp = std::fopen(in.c_str(), "wb");
    std::fwrite(xd.data(), sizeof(double), xd.size(), fp);
    std::fclose(fp);
    fp = std::fopen(py.c_str(), "w");
    std::fprintf(fp,
                 "import sys\nimport numpy as np\n"
                 "from scipy.signal import butter, sosfilt, sosfilt_zi\n"
                 "x = np.fromfile(sys.argv[1], dtype=np.float64)\n"
                 "fs = 1.0 / %.17g\n"
                 "parts = []\n"
                 "if %d > 0: parts.append(butter(%d, %.17g, fs=fs, output='sos'))\n"
                 "if %d > 0: parts.append(butter(%d, %.17g, btype='highpass', fs=fs, "
                 "output='sos'))\n"
                 "sos = np.vstack(parts)\n"
                 "if %d:\n"
                 "    y, _ = sosfilt(sos, x, zi=sosfilt_zi(sos) * x[0])\n"
                 "else:\n"
                 "    y = sosfilt(sos, x)\n"
                 "y.astype(np.float64).tofile(sys.argv[2])\n",
                 d.dt, d.ou, d.ou, d.fu, d.ol, d.ol, d.fl, steady ? 1 : 0);
    std::fclose(fp);
    std::string cmd = "/usr/bin/python3 " + py + " " + in + " " + out + " 2>/dev/null";
    bool ok = std::system(cmd.c_str()) == 0;
    fp = ok ? std::fopen(out.c_str(), "rb") : nullptr;
    ok = fp && std::fread(y.data(), sizeof(double), y.size(), fp) == y.size();
    if (fp)
        std::fclose(fp);
    return ok ? y : std::vector<double>{};
}

} // namespace scipy_sos

#endif
