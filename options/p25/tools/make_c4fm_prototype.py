#!/usr/bin/python3
"""Writes c4fm_prototype.h: the 600-tap shaping prototype of the P25 C4FM
modulator (interpolate 4800 symbols/s by 10 to 48000 samples/s).

Target response, the C4FM shaping of the P25 common air interface: the
raised-cosine Nyquist filter of roll-off 0.2 for 4800 symbols/s (flat to
1920 Hz, half-cosine down to 0 at 2880 Hz) times the shaping filter
P(f) = (pi f / 4800) / sin(pi f / 4800), and 0 above 2880 Hz.

Design: the target's impulse response, integrated numerically from the
response (it is real and even), sampled at 48000/s about tap 300 for taps 1
to 599, times a Kaiser window (beta 2); tap 0 is 0, so the 600 taps are
symmetric about tap 300. Scaled so that the taps sum to 1 (each of the 10
polyphase branches then sums to about 0.1, and a held symbol of 1 at the
interpolator's input, weighted by 10, gives 1 at its output).

Run: /usr/bin/python3 options/p25/tools/make_c4fm_prototype.py > options/p25/c4fm_prototype.h
"""
import numpy as np

from tap_header import print_tap_header

TAPS = 600
CENTRE = 300
FS = 48000.0
BAUD = 4800.0
BETA = 2.0


def target(f):
    f = np.abs(np.asarray(f, dtype=float))
    rc = np.where(f <= 1920.0, 1.0,
                  np.where(f >= 2880.0, 0.0, 0.5 + 0.5 * np.cos(np.pi * (f - 1920.0) / 960.0)))
    x = np.pi * f / BAUD
    with np.errstate(invalid="ignore", divide="ignore"):
        p = np.where(f == 0.0, 1.0, x / np.sin(x))
    return rc * np.where(f < 2880.0, p, 0.0)


def design():
    # h(t) = 2 / FS x integral over 0..2880 Hz of target(f) cos(2 pi f t) df,
    # by Simpson's rule on a fine grid.
    steps = 28800
    f = np.linspace(0.0, 2880.0, steps + 1)
    weights = np.ones(steps + 1)
    weights[1:-1:2] = 4.0
    weights[2:-1:2] = 2.0
    weights *= (2880.0 / steps) / 3.0
    n = np.arange(1, TAPS) - CENTRE
    t = n / FS
    h = 2.0 / FS * (np.cos(2 * np.pi * np.outer(t, f)) @ (weights * target(f)))
    h *= np.kaiser(TAPS - 1, BETA)
    taps = np.concatenate(([0.0], h))
    return taps / taps.sum()


def response(taps, f):
    n = np.arange(TAPS)
    return np.abs(np.exp(-2j * np.pi * np.outer(f, n) / FS) @ taps)


def main():
    h = design()
    checks = [0.0, 1200.0, 1920.0, 2400.0, 2880.0, 3000.0, 6000.0]
    gains = response(h, checks)
    print_tap_header("make_c4fm_prototype.py", [
        "C4FM shaping prototype: %d taps at %.0f samples/s, symmetric about tap %d," % (TAPS, FS, CENTRE),
        "the raised cosine (roll-off 0.2, 4800 symbols/s) times (pi f/4800)/sin(pi f/4800),",
        "Kaiser window (beta %.1f), taps summing to 1." % BETA,
        "Gain at %s Hz: %s" % (", ".join("%.0f" % c for c in checks), ", ".join("%.4f" % g for g in gains)),
    ], "kC4fmPrototype", h)

if __name__ == "__main__":
    main()
