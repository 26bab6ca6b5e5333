#!/usr/bin/python3
"""Writes shaping_tables.h: the two root-raised-cosine shaping tables of the
DMR 4FSK modulator (ETSI TS 102 361-1 10.2: roll-off 0.2 at 4800 symbols/s).

h(x) = [sin(pi x (1 - a)) + 4 a x cos(pi x (1 + a))] / [pi x (1 - (4 a x)^2)],
a = 0.2, x in symbol periods, h(0) = 1 - a + 4 a / pi; not normalised (each
polyphase branch sums to about 1, so a held symbol reaches its deviation).

- 10 samples per symbol, 120 taps: tap i = h((i - 59) / 10) for i = 3..118;
  taps 0, 1, 2 hold h(-6.0), h(-5.9), h(-5.8); tap 119 is 0.
- 17 samples per symbol, 204 taps: tap i = h((i - 102) / 17).

Run: /usr/bin/python3 stacks/bowline/air/tools/make_shaping_tables.py > stacks/bowline/air/shaping_tables.h
"""
import numpy as np

from tap_table import print_float_table, print_footer, print_header

ROLL_OFF = 0.2


def rrc(x):
    x = np.asarray(x, dtype=float)
    a = ROLL_OFF
    out = np.empty_like(x)
    zero = x == 0.0
    out[zero] = 1.0 - a + 4.0 * a / np.pi
    y = x[~zero]
    out[~zero] = (np.sin(np.pi * y * (1 - a)) + 4 * a * y * np.cos(np.pi * y * (1 + a))) / (
        np.pi * y * (1 - (4 * a * y) ** 2))
    return out


def table10():
    taps = np.zeros(120)
    taps[3:119] = rrc((np.arange(3, 119) - 59) / 10.0)
    taps[0:3] = rrc(np.array([-6.0, -5.9, -5.8]))
    return taps


def table17():
    return rrc((np.arange(204) - 102) / 17.0)


def main():
    print_header("make_shaping_tables.py", [
        "Root-raised-cosine shaping of the DMR 4FSK modulator, roll-off 0.2,",
        "peak 1 - a + 4a/pi = %.6f, each polyphase branch summing to about 1." % rrc([0.0])[0]])
    print("// 10 samples per symbol (48000 samples/s), peak at tap 59.")
    print_float_table("kShapingTaps10", table10())
    print()
    print("// 17 samples per symbol (81600 samples/s), peak at tap 102.")
    print_float_table("kShapingTaps17", table17())
    print()
    print_footer()


if __name__ == "__main__":
    main()
