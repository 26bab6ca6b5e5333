#!/usr/bin/python3
"""Writes the MAT-file fixtures of the option common layer's reader tests.

Run once with Debian's python3-scipy; the .mat files it writes are committed
beside it. Level 5 format, uncompressed, as the instrument's pattern files.
Symbol k of a pattern is LEVELS[(k * k + k // 3) % 4], so that a test can
compute every value it expects.
"""
import os
from collections import OrderedDict

import numpy as np
import scipy.io

HERE = os.path.dirname(os.path.abspath(__file__))
LEVELS = [1, 3, -1, -3]


def symbols(n):
    return np.array([LEVELS[(k * k + k // 3) % 4] for k in range(n)], dtype=np.int8)


def save(name, variables):
    scipy.io.savemat(os.path.join(HERE, name), variables, format='5',
                     do_compression=False, oned_as='row')


# The symbol matrix among several: names of 8 and 16 characters, a double
# matrix before it and a uint8 matrix after it.
save('symbols_among_several.mat', OrderedDict([
    ('eight_ch', np.arange(6, dtype=np.float64).reshape(2, 3) * 0.5),
    ('sixteen_chars_ab', np.array([[7, -7, 100]], dtype=np.int8)),
    ('Opt_Symbol', symbols(1000)),
    ('trailing_matrix', np.arange(5, dtype=np.uint8)),
]))

# A pattern longer than the 4096-symbol reference limit.
save('symbols_6000.mat', {'Opt_Symbol': symbols(6000)})

# A double matrix of the symbol name: readable as a matrix, refused as symbols.
save('double_matrix.mat', {'Opt_Symbol': np.array([[1.5, -2.25, 3.0], [4.0, 0.125, -8.0]])})

# A complex double pattern as the TETRA playback files hold it.
t = np.arange(20)
save('complex_pattern.mat', {
    'tetra_dbl_iq': (np.cos(0.3 * t) + 1j * np.sin(0.3 * t)).reshape(1, 20),
})
