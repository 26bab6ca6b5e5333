#!/usr/bin/python3
"""Writes the pattern data files of the dPMR option library into FOLDER.

    python3 options/dpmr/tools/make_data_files.py FOLDER

The patterns are those the NXDN library's script makes for both options
(options/nxdn/tools/make_data_files.py), here the five of dPMR.
"""
import os
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'nxdn', 'tools'))
import make_data_files  # noqa: E402

if __name__ == '__main__':
    if len(sys.argv) != 2:
        sys.exit('usage: make_data_files.py FOLDER')
    make_data_files.main(sys.argv[1], 'DPMR')
