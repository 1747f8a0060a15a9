"""Independent evaluation of a response file's stages with scipy.signal, for the cross-check test.

Usage: xcheck.py FILE N
Prints "NO_SCIPY" when scipy is missing. Otherwise, for each stage and each of N log-spaced
angular frequencies, one line:
  S stage omega real imag      (paz, fir, iir: the complex response)
  F stage omega amp phase      (fap: natural cubic spline over 6-point windows in log-log)
Stage numbers count from 0. Values are printed with repr, so they read back exactly.
"""
import math
import sys

try:
    import numpy as np
    from scipy import interpolate, signal
except ImportError:
    print("NO_SCIPY")
    sys.exit(0)


def lines_of(path):
    with open(path) as f:
        for line in f:
            if line.startswith("#") or line == "\n":
                continue
            yield line.split()


def read_stages(path):
    it = lines_of(path)
    stages = []

    def rows(n, ncols):
        out = []
        for _ in range(n):
            w = [float(x) for x in next(it)]
            out.append(w + [0.0] * (ncols - len(w)))
        return out

    for header in it:
        kind = header[3]
        if kind in ("paz", "iir"):
            first = [float(x) for x in next(it)] + [0.0]
            poles = [complex(r[0], r[1]) for r in rows(int(next(it)[0]), 4)]
            zeros = [complex(r[0], r[1]) for r in rows(int(next(it)[0]), 4)]
            stages.append((kind, first[0], first[1], poles, zeros))
        elif kind == "fir":
            first = next(it)
            rate = float(first[0])
            num = [r[0] for r in rows(int(next(it)[0]), 2)]
            den = [r[0] for r in rows(int(next(it)[0]), 2)]
            stages.append((kind, rate, num, den))
        elif kind == "fap":
            stages.append((kind, rows(int(next(it)[0]), 5)))
    return stages


def fir_sum(coefs, x):
    # Sum of c_k e^{i(k-m)x}: scipy's sum of c_k e^{-ikx}, conjugated and shifted by m.
    m = len(coefs) // 2
    _, h = signal.freqz(coefs, worN=[x])
    return np.conj(h[0]) * np.exp(-1j * m * x)


def unwrap(ph):
    out = list(ph)
    offset = 0.0
    for i in range(1, len(out)):
        v = out[i] + offset
        if v - out[i - 1] > 180:
            offset -= 360
        elif v - out[i - 1] < -180:
            offset += 360
        out[i] += offset
    return out


def fap_eval(rows, omega):
    rows = sorted(rows, key=lambda r: r[0])
    lf = [math.log10(r[0]) for r in rows]
    la = [math.log10(r[1]) for r in rows]
    ph = unwrap([r[2] for r in rows])
    n = len(rows)
    u = math.log10(omega / (2 * math.pi))
    j = sum(1 for v in lf if v <= u)  # entries at or below u (strictly rising table)
    if j == 0 or j == n:
        a, b = (0, 1) if j == 0 else (n - 2, n - 1)
        t = (u - lf[a]) / (lf[b] - lf[a])
        ya, yp = la[a] + t * (la[b] - la[a]), ph[a] + t * (ph[b] - ph[a])
    else:
        s = 0 if j <= 3 else (j - 3 if j + 3 < n else n - 6)
        w = slice(s, s + 6)
        ya = float(interpolate.CubicSpline(lf[w], la[w], bc_type="natural")(u))
        yp = float(interpolate.CubicSpline(lf[w], ph[w], bc_type="natural")(u))
    return 10.0 ** ya, yp * math.pi / 180.0


def main():
    path, n = sys.argv[1], int(sys.argv[2])
    omegas = 2 * math.pi * np.logspace(-3, math.log10(45.0), n)
    for k, st in enumerate(read_stages(path)):
        for w in omegas:
            w = float(w)
            if st[0] == "paz":
                _, a0, _, poles, zeros = st
                _, h = signal.freqs_zpk(zeros, poles, a0, worN=[w])
                h = h[0]
            elif st[0] == "iir":
                _, gain, rate, poles, zeros = st
                _, h = signal.freqz_zpk(zeros, poles, gain, worN=[w / rate])
                h = h[0]
            elif st[0] == "fir":
                _, rate, num, den = st
                h = fir_sum(num, w / rate)
                if den:
                    h = h / fir_sum(den, w / rate)
            else:
                amp, phase = fap_eval(st[1], w)
                print("F %d %r %r %r" % (k, w, amp, phase))
                continue
            print("S %d %r %r %r" % (k, w, float(h.real), float(h.imag)))


main()
