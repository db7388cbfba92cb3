"""Frequency and THD+N of a mono float32 signal at 44,100 Hz.

Usage: sine_analysis.py FILE FREQUENCY. Prints the measured frequency (Hz)
and THD+N (dB): everything that is not the fitted fundamental, relative to it.
"""
import sys

import numpy as np

rate = 44100.0
signal = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)
nominal = float(sys.argv[2])

# Frequency from the peak of a zero-padded Blackman-Harris spectrum,
# refined by parabolic interpolation of the log magnitude.
n = len(signal)
a = [0.35875, 0.48829, 0.14128, 0.01168]
k = np.arange(n)
window = a[0] - a[1] * np.cos(2 * np.pi * k / n) + a[2] * np.cos(4 * np.pi * k / n) - a[3] * np.cos(6 * np.pi * k / n)
size = 1 << (int(np.ceil(np.log2(n))) + 3)
spectrum = np.abs(np.fft.rfft(signal * window, size))
peak = int(np.argmax(spectrum))
l, c, r = np.log(spectrum[peak - 1 : peak + 2])
offset = 0.5 * (l - r) / (l - 2 * c + r)
frequency = (peak + offset) * rate / size

# THD+N: least-squares fit of a sine at the nominal frequency (with offset);
# any pitch error shows up in the residual as well.
t = k / rate
basis = np.column_stack([np.sin(2 * np.pi * nominal * t), np.cos(2 * np.pi * nominal * t), np.ones(n)])
coefficients, *_ = np.linalg.lstsq(basis, signal, rcond=None)
fit = basis @ coefficients
residual = signal - fit
thdn = 10 * np.log10(np.sum(residual ** 2) / np.sum((fit - coefficients[2]) ** 2))
print(f"{frequency:.6f} {thdn:.2f}")
