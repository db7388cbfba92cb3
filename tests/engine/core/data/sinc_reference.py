"""Reference values of the resampler kernels, computed straight from the
windowed-sinc formula in double precision.

Reads lines "n p t value" on stdin and prints the largest absolute
difference between value and the formula, then the thresholds that differ
from round(2^(n/12) * 2^32) (the line "thresholds ok" when none do).
"""
import math
import sys


def bessel_i0(x):
    total, term, k = 1.0, 1.0, 1
    while True:
        term *= ((x / 2.0) / k) ** 2
        total += term
        k += 1
        if term < 1e-6 * total:
            return total


attenuation = -20.0 * math.log10(2.0 ** -24)
beta = 0.1102 * (attenuation - 8.7)
i0_beta = bessel_i0(beta)


def tap(n, p, t):
    d = 2.0 ** (n / 12.0)
    x = t - 63.5 - p / 4096.0
    z = x / 64.0
    window = bessel_i0(beta * math.sqrt(1.0 - z * z)) / i0_beta if abs(z) < 1.0 else 0.0
    h = math.sin(math.pi * x / d) / (math.pi * x) if abs(x) >= 1e-10 else 1.0 / d
    return window * h


worst = 0.0
bad_thresholds = []
for line in sys.stdin:
    fields = line.split()
    if fields[0] == "threshold":
        n, value = int(fields[1]), int(fields[2])
        if value != round(2.0 ** (n / 12.0) * 2.0 ** 32):
            bad_thresholds.append(n)
        continue
    n, p, t = int(fields[0]), int(fields[1]), int(fields[2])
    worst = max(worst, abs(float(fields[3]) - tap(n, p, t)))
print(f"{worst:.3e}")
print("thresholds ok" if not bad_thresholds else "bad thresholds " + " ".join(map(str, bad_thresholds)))
