#!/usr/bin/env python3
"""Reference values of J_m(z) and Y_m(z) for complex z from scipy.special (AMOS), for the
numerical-library tests. Usage: besselc_scipy.py ORDERS ZR:ZI ... ; prints one line
"zr zi m Re J Im J Re Y Im Y" per argument and order 0 .. ORDERS-1, or NO_SCIPY."""
import sys

try:
    from scipy import special
except ImportError:
    print("NO_SCIPY")
    sys.exit(0)

orders = int(sys.argv[1])
for arg in sys.argv[2:]:
    zr, zi = (float(v) for v in arg.split(":"))
    z = complex(zr, zi)
    for m in range(orders):
        j = special.jv(m, z)
        y = special.yv(m, z)
        print("%.17g %.17g %d %.17g %.17g %.17g %.17g" % (zr, zi, m, j.real, j.imag, y.real, y.imag))
