#!/usr/bin/python3
"""Writes rx_resamplers.h: the receive resamplers' filters that bring each
physical mode's receive rate down to the 4FSK receiver's 48000 samples/s.

- Mode 0: 208000 -> 48000, up 3 down 13, 112 taps at 624000/s.
- Mode 1: 244800 -> 163200 -> 48000, up 2 down 3 (57 taps at 489600/s), then
  up 5 down 17 (94 taps at 816000/s).
- Mode 2: 408000 -> 48000, up 2 down 17, 146 taps at 816000/s.

Design: symmetric equiripple low-pass FIR (scipy.signal.remez, stop band
from 29.5 kHz weighted 10 to 1), the pass-band edge chosen so that the
response is 3 dB down at 18.9 kHz; scaled to a DC gain of the up factor.

Run: /usr/bin/python3 stacks/bowline/air/tools/make_rx_resamplers.py > stacks/bowline/air/rx_resamplers.h
"""
import numpy as np
from scipy.optimize import brentq
from scipy.signal import freqz, remez

from tap_table import print_float_table, print_footer, print_header

F3DB = 18900.0
STOP = 29500.0


def gain_db(taps, f, fs):
    _, h = freqz(taps, worN=[0.0, f], fs=fs)
    return 20 * np.log10(abs(h[1]) / abs(h[0]))


def design(taps, fs, up):
    def lowpass(edge):
        return remez(taps, [0.0, edge, STOP, fs / 2], [1.0, 0.0], weight=[1.0, 10.0], fs=fs)

    edge = brentq(lambda e: gain_db(lowpass(e), F3DB, fs) + 3.0, 8000.0, STOP - 1000.0, xtol=1.0)
    h = lowpass(edge)
    return h * up / h.sum()


def print_table(name, comment, taps, fs):
    stop = max(gain_db(taps, f, fs) for f in np.arange(STOP, fs / 2, 250.0))
    print("// %s" % comment)
    print("// %.1f dB at %.0f Hz, at most %.1f dB from %.0f Hz on." % (gain_db(taps, F3DB, fs), F3DB, stop, STOP))
    print_float_table(name, taps)


def main():
    print_header("make_rx_resamplers.py", [
        "Receive resampler filters: symmetric equiripple low-pass FIR, 3 dB down at",
        "%.0f Hz, stop band from %.0f Hz, DC gain the up factor." % (F3DB, STOP)])
    tables = [
        ("kRxResampler0", "Mode 0: up 3 down 13, 112 taps at 624000 samples/s.", 112, 624000.0, 3),
        ("kRxResampler1First", "Mode 1, first stage: up 2 down 3, 57 taps at 489600 samples/s.", 57, 489600.0, 2),
        ("kRxResampler1Second", "Mode 1, second stage: up 5 down 17, 94 taps at 816000 samples/s.", 94, 816000.0, 5),
        ("kRxResampler2", "Mode 2: up 2 down 17, 146 taps at 816000 samples/s.", 146, 816000.0, 2),
    ]
    for k, (name, comment, taps, fs, up) in enumerate(tables):
        if k:
            print()
        print_table(name, comment, design(taps, fs, up), fs)
    print()
    print_footer()


if __name__ == "__main__":
    main()
