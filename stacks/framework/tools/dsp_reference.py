#!/usr/bin/env python3
"""Reference outputs for the framework's DSP tests, from numpy and scipy.

Inputs and outputs are raw little-endian files: coefficients float32, signals
float32 (real) or interleaved float32 I/Q pairs (complex); outputs float64
(real) or interleaved float64 pairs (complex).

  dsp_reference.py correlate <real|complex> <h> <x> <valid|full> <out>
      numpy.correlate(x, h, mode)
  dsp_reference.py lfilter <real|complex> <h> <x> <out>
      scipy.signal.lfilter(h, [1], x)
  dsp_reference.py upfirdn <real|complex> <h> <x> <up> <down> <out>
      scipy.signal.upfirdn(h, x, up, down)
"""
import sys

import numpy as np


def load(kind, path):
    data = np.fromfile(path, dtype="<f4").astype(np.float64)
    if kind == "complex":
        data = data[0::2] + 1j * data[1::2]
    return data


def save(kind, values, path):
    values = np.asarray(values)
    if kind == "complex":
        out = np.empty(2 * len(values))
        out[0::2] = values.real
        out[1::2] = values.imag
    else:
        out = values.real
    out.astype("<f8").tofile(path)


def main(argv):
    command, kind = argv[1], argv[2]
    h = np.fromfile(argv[3], dtype="<f4").astype(np.float64)
    x = load(kind, argv[4])
    if command == "correlate":
        save(kind, np.correlate(x, h, argv[5]), argv[6])
    elif command == "lfilter":
        from scipy import signal  # only where needed: it is slow to load
        save(kind, signal.lfilter(h, [1.0], x), argv[5])
    elif command == "upfirdn":
        from scipy import signal
        save(kind, signal.upfirdn(h, x, int(argv[5]), int(argv[6])), argv[7])
    else:
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
