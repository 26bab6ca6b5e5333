"""Prints a table of filter taps as a C++ array of 32-bit floats, for the
scripts that make the air interface's generated tables."""
import numpy as np


def literal(v):
    text = "%.9g" % v
    if "." not in text and "e" not in text:
        text += ".0"
    return text + "f"


def print_float_table(name, taps):
    values = np.asarray(taps, dtype=np.float32)
    print("inline constexpr std::array<float, %d> %s = {" % (len(values), name))
    for k in range(0, len(values), 6):
        print("    " + " ".join(literal(v) + "," for v in values[k:k + 6]))
    print("};")
