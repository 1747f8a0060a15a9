#!/usr/bin/env python3
"""Fits the rational approximations of the order-0 and order-1 Bessel functions that the
numerical library evaluates, and writes them as C++ initialisers.

Forms (y = x*x for 0 < x < 8, z = 64/(x*x) for x >= 8):
  J0 = N0(y)/D0(y)                                  degrees 8/8, D0 monic
  Y0 = N1(y)/D1(y) + (2/pi) J0 ln x                 degrees 8/8, D1 monic
  J1 = x N2(y)/D2(y)                                degrees 8/8, D2 monic
  Y1 = x N3(y)/D3(y) + (2/pi) (J1 ln x - 1/x)       degrees 8/9, D3 monic
  P  = p(z)/q(z),  Q = (8/x) s(z)/t(z)              degrees 5/6, q and t monic
with J = sqrt(2/(pi x)) (P cos chi - Q sin chi), Y = sqrt(2/(pi x)) (P sin chi + Q cos chi),
chi = x - pi/4 (order 0) or x - 3 pi/4 (order 1). The constant terms of numerator and
denominator are fixed to the published normalisations, so the fit has one parameter
fewer than the degrees allow.

The reference values come from mpmath at 60 digits. Each fit is a weighted linear least
squares problem (Sanathanan-Koerner iteration on the denominator) followed by Lawson
reweighting towards the minimax error, all in 60-digit arithmetic.

Usage: fit_bessel.py OUTPUT.inc     (needs python3-mpmath)
"""
import sys

import mpmath as mp

mp.mp.dps = 60

CONST = {
    "j0": (mp.mpf("4.9337872517941336e20"), mp.mpf("4.9337872517941336e20")),
    "y0": (mp.mpf("-2.7502866786291098e19"), mp.mpf("3.726458838986166e20")),
    "j1": (mp.mpf("5.811993540016061e20"), mp.mpf("1.1623987080032122e21")),
    "y1": (mp.mpf("-9.963753424306922e22"), mp.mpf("5.082067366941243e23")),
    "p0": (mp.mpf("5393485.083869439"), mp.mpf("5393485.083869439")),
    "q0": (mp.mpf("-3984.6173575952225"), mp.mpf("255015.51088609424")),
    "p1": (mp.mpf("-4435757.816794128"), mp.mpf("-4435757.816794128")),
    "q1": (mp.mpf("33220.913409857225"), mp.mpf("708712.8194102874")),
}

TWO_PI = 2 / mp.pi


def small_target(name, x):
    """The function of y = x^2 that N/D approximates, and the weight that turns its error
    into the absolute error of the Bessel value."""
    if name == "j0":
        return mp.besselj(0, x), 1
    if name == "y0":
        return mp.bessely(0, x) - TWO_PI * mp.besselj(0, x) * mp.log(x), 1
    if name == "j1":
        return mp.besselj(1, x) / x, x
    if name == "y1":
        return (mp.bessely(1, x) - TWO_PI * (mp.besselj(1, x) * mp.log(x) - 1 / x)) / x, x


def small_limit(name):
    """Values at y = 0 (series limits), where the log forms cannot be evaluated."""
    g = mp.euler
    return {"j0": mp.mpf(1), "y0": TWO_PI * (g - mp.log(2)), "j1": mp.mpf("0.5"),
            "y1": (g - mp.log(2) - mp.mpf("0.5")) / mp.pi}[name]


def large_target(name, z):
    """P or x Q / 8 at z = 64/x^2 (the weight makes the error that of J and Y)."""
    order = int(name[1])
    if z == 0:
        return (mp.mpf(1), 1) if name[0] == "p" else (mp.mpf(-1) / 64 if order == 0 else mp.mpf(3) / 64, 1)
    x = 8 / mp.sqrt(z)
    chi = x - (2 * order + 1) * mp.pi / 4
    a = mp.sqrt(mp.pi * x / 2)
    j, y = mp.besselj(order, x), mp.bessely(order, x)
    if name[0] == "p":
        return a * (j * mp.cos(chi) + y * mp.sin(chi)), 1
    q = a * (y * mp.cos(chi) - j * mp.sin(chi))
    return q * x / 8, 8 / x


def fit(ts, fs, ws, scale, dn, dd, c_n, c_d):
    """N(t)/D(t) ~ f on t in [0, 1] (the variable divided by scale) with n_0 = c_n,
    d_0 = c_d, d_dd = scale^dd (so that D is monic in the unscaled variable).
    Returns the coefficients in the unscaled variable, lowest first."""
    lead = mp.mpf(scale) ** dd
    m = len(ts)
    dprev = [mp.mpf(1)] * m
    lam = [mp.mpf(1)] * m
    best = None
    for it in range(60):
        rows, rhs = [], []
        for i in range(m):
            t, f = ts[i], fs[i]
            s = lam[i] * ws[i] / dprev[i]
            row = [s * t ** k for k in range(1, dn + 1)] + [-s * f * t ** k for k in range(1, dd)]
            rows.append(row)
            rhs.append(s * (f * (c_d + lead * t ** dd) - c_n))
        A = mp.matrix(rows)
        b = mp.matrix(rhs)
        try:
            sol, _ = mp.qr_solve(A, b)
        except ValueError:  # the weights have degenerated: keep the best so far
            break
        n = [c_n] + [sol[k] for k in range(dn)]
        d = [c_d] + [sol[dn + k] for k in range(dd - 1)] + [lead]
        errs = []
        for i in range(m):
            dv = mp.polyval(d[::-1], ts[i])
            errs.append(ws[i] * (mp.polyval(n[::-1], ts[i]) / dv - fs[i]))
            dprev[i] = abs(dv)
        emax = max(abs(e) for e in errs)
        if best is None or emax < best[0]:
            best = (emax, n, d)
        if it >= 8:  # Lawson steps once the denominator has settled
            tot = mp.mpf(0)
            for i in range(m):
                lam[i] = lam[i] * mp.sqrt(abs(errs[i]) + mp.mpf(10) ** -40)
                tot += lam[i]
            lam = [v * m / tot for v in lam]
    emax, n, d = best
    n = [n[k] / mp.mpf(scale) ** k for k in range(len(n))]
    d = [d[k] / mp.mpf(scale) ** k for k in range(len(d))]
    return n, d, emax


def cheb(m, lo, hi):
    return [lo + (hi - lo) * (1 - mp.cos(mp.pi * (i + mp.mpf(1) / 2) / m)) / 2 for i in range(m)]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "-"
    lines = ["// Generated by tools/besselfit/fit_bessel.py: rational approximations of J0, Y0,",
             "// J1, Y1 (lowest coefficient first). Do not edit.", ""]
    m = 220
    for name, dd in (("j0", 8), ("y0", 8), ("j1", 8), ("y1", 9)):
        ts = cheb(m, 0, 1)  # t = y / 64
        fs, ws = [], []
        for t in ts:
            x = 8 * mp.sqrt(t)
            f, w = small_target(name, x) if t > 0 else (small_limit(name), 0)
            fs.append(f)
            ws.append(w)
        c_n, c_d = CONST[name]
        n, d, e = fit(ts, fs, ws, 64, 8, dd, c_n, c_d)
        sys.stderr.write("%s: max abs error %s\n" % (name, mp.nstr(e, 3)))
        lines += emit(name, n, d)
    for name in ("p0", "q0", "p1", "q1"):
        ts = cheb(m, 0, 1)
        fs, ws = [], []
        for z in ts:
            f, w = large_target(name, z)
            fs.append(f)
            ws.append(w)
        c_n, c_d = CONST[name]
        n, d, e = fit(ts, fs, ws, 1, 5, 6, c_n, c_d)
        sys.stderr.write("%s: max abs error %s\n" % (name, mp.nstr(e, 3)))
        lines += emit(name, n, d)
    text = "\n".join(lines) + "\n"
    if out == "-":
        sys.stdout.write(text)
    else:
        with open(out, "w") as fp:
            fp.write(text)


def emit(name, n, d):
    def arr(label, c):
        body = ",\n".join("    %s" % mp.nstr(v, 17, min_fixed=1, max_fixed=0) for v in c)
        return ["constexpr double %s_%s[%d] = {\n%s};" % (name, label, len(c), body)]
    return arr("num", n) + arr("den", d) + [""]


if __name__ == "__main__":
    main()
