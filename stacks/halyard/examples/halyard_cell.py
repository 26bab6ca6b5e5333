#!/usr/bin/env python3
"""A front end of the Halyard cell, the worked example of the library's guide.

It does what a front end does, with nothing but the installed tree:
  1. names libHalyard.so for the signal service in the shared-data library
     (libSheave.so) and loads libHalyard.so itself (the front end's copy);
  2. tells the running signal service, through its command port 1, to load
     the library (command 72), to stream I/Q through it (command 9 with 0)
     and to receive and transmit (command 19 with 2);
  3. sends the cell's configuration (67 words) once and polls the status
     record (199 words) about twice a second until its work state is 3
     (working), printing each work state it passes through: 1 while the cell
     looks for its own downlink in its receiver, then 3.

The arrays are those of include/Halyard.h and the guide's tables, word for
word. Without a card the cell only synchronises when the simulation feeds
its transmitter back into its receiver: start the signal service first with
    cd <tree>/bin && Q4700_SIM_RF_LOOPBACK=1,20,0 ./Sheave
then run
    python3 halyard_cell.py --bin <tree>/bin
The service stops when this front end closes its command port at the end.
"""

import argparse
import ctypes
import os
import socket
import struct
import sys
import time

U32 = ctypes.c_uint32
I32 = ctypes.c_int32

# ---- The entries of include/Halyard.h this front end calls ----------------------

# name: (result, arguments), each a pair of its C type as the header
# declares it and its ctypes type.
WORDS_IN = ("const uint32_t*", ctypes.POINTER(U32))
WORDS_OUT = ("uint32_t*", ctypes.POINTER(U32))
ENTRIES = {
    "Ext_Write_Config_To_TetraDll": (("int32_t", I32), [WORDS_IN]),
    "Ext_Read_StatusMsg_from_TetraDll": (("void", None), [WORDS_OUT]),
}

CONFIG_WORDS = 67
STATUS_WORDS = 199

MODE_CELL = 2               # config word 1: the cell on the simplified interface
WORK_STATE = 1              # status word 1: 0 off, 1 synchronising, 2 T1 test, 3 working
WORK_WORKING = 3
WORK_STATE_NAMES = {0: "not working", 1: "synchronising", 2: "T1 test", 3: "working"}

# ---- The signal service's command port ---------------------------------------

CMD_SET_TEST_MODE_DATA = 9    # 0: I/Q through the library
CMD_SET_OPERATION_MODE = 19   # 2: receive and transmit
CMD_LOAD_TEST_LIBRARY = 72    # loads the library named in libSheave.so


class CommandPort:
    """Port 1 of the signal service: a 16-byte big-endian header (0, bank,
    error, command bitmap, length, sequence), 8-byte big-endian doubles, and a
    trailer holding the 32-bit sum of every byte before it."""

    def __init__(self, port, give_up_s=10.0):
        deadline = time.monotonic() + give_up_s
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=5.0)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        self.seq = 0

    def command(self, cmd, values=()):
        self.seq += 1
        body = b"".join(struct.pack(">d", v) for v in values)
        header = struct.pack(">BBHIII", 0, cmd // 32, 0, 1 << (cmd % 32), 16 + len(body) + 4, self.seq)
        message = header + body
        self.sock.sendall(message + struct.pack(">I", sum(message) & 0xFFFFFFFF))
        reply = self._read(16)
        _, _, error, _, length, _ = struct.unpack(">BBHIII", reply)
        self._read(length - 16)
        return error

    def _read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise ConnectionError("the signal service closed its command port")
            data += chunk
        return data

    def close(self):
        self.sock.close()


# ---- The front end ---------------------------------------------------------------

def cell_config():
    """A cell on the simplified interface: MCC 262, MNC 1001, colour code 17,
    location area 0x1234, on 390.00625 MHz (band 3, carrier 3600, offset
    +6.25 kHz), the instrument's own subscriber 9000, calls on timeslot 2."""
    w = (U32 * CONFIG_WORDS)()
    w[0] = 1                 # version
    w[1] = MODE_CELL
    w[2] = 17                # colour code
    w[3] = 262               # MCC
    w[4] = 1001              # MNC
    w[5] = 0x1234            # location area
    w[6] = 390006250         # downlink frequency, Hz
    w[7] = 0                 # duplex spacing code
    w[8] = 0                 # reverse operation off
    w[9] = 9000              # the instrument's own subscriber (device SSI)
    w[10] = 2                # the timeslot calls take
    w[12] = 0                # set-up phase time-out code
    w[13] = 0                # call time-out code
    w[14] = 10               # hang time, s
    w[15] = w[16] = w[17] = 100  # gateway SSIs: PSTN, ISDN, PABX (1..16777215)
    w[42] = 1                # the device's speech in calls: none
    w[45] = 4                # the mobiles' power class
    return w


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=os.path.join(here, "..", "..", "bin"),
                        help="the installed tree's bin/ folder (default: ../../bin from this script)")
    parser.add_argument("--port", type=int, default=int(os.environ.get("Q4700_PORT_BASE") or 4001),
                        help="the service's command port 1 (default: $Q4700_PORT_BASE, else 4001)")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds to wait for work state 3")
    parser.add_argument("--entries", action="store_true",
                        help="print the C prototype of each entry it calls (to check them against Halyard.h) and end")
    args = parser.parse_args()
    if args.entries:
        for name, (result, arguments) in ENTRIES.items():
            print(f"{result[0]} {name}({', '.join(a[0] for a in arguments)})")
        return 0
    bin_folder = os.path.abspath(args.bin)
    library_path = os.path.join(bin_folder, "libHalyard.so")

    # 1. The library named for the service, and the front end's own copy: it
    #    starts when loaded (every entry answers -1 in a process where it did
    #    not start).
    shared_data = ctypes.CDLL(os.path.join(bin_folder, "libSheave.so"))
    shared_data.Ext_Write_Test_Lib_Path.argtypes = [ctypes.c_char_p]
    shared_data.Ext_Write_Test_Lib_Path(library_path.encode())
    halyard = ctypes.CDLL(library_path)
    for name, (result, arguments) in ENTRIES.items():
        getattr(halyard, name).restype = result[1]
        getattr(halyard, name).argtypes = [a[1] for a in arguments]
    print("libHalyard.so loaded")

    # 2. The service loads the library and streams through it: its copy runs
    #    the cell from its first streaming call.
    try:
        port = CommandPort(args.port)
    except OSError:
        print(f"no signal service answers on port {args.port}: start it first "
              "(cd <tree>/bin && Q4700_SIM_RF_LOOPBACK=1,20,0 ./Sheave), or name its port with --port")
        return 1
    for cmd, values in ((CMD_LOAD_TEST_LIBRARY, ()), (CMD_SET_TEST_MODE_DATA, (0.0,)),
                        (CMD_SET_OPERATION_MODE, (2.0,))):
        error = port.command(cmd, values)
        if error != 0:
            print(f"command {cmd} answered error {error}: see the service's console")
            return 1
    print("the signal service streams through the library")

    # 3. Configure once and poll until the cell works. The configuration is
    #    queued for the copy that runs the cell; a copy that starts after it
    #    was queued is handed it when it starts.
    result = halyard.Ext_Write_Config_To_TetraDll(cell_config())
    print(f"configuration sent: {result}")
    if result != 0:
        print("refused: the SAP log (Halyard_WriteDllSapLog(1, 0)) names the word")
        return 1
    status = (U32 * STATUS_WORDS)()
    seen = None
    deadline = time.monotonic() + args.timeout
    while time.monotonic() < deadline:
        halyard.Ext_Read_StatusMsg_from_TetraDll(status)
        state = status[WORK_STATE]
        if state != seen:
            print(f"work state {state}: {WORK_STATE_NAMES.get(state, 'unknown')}")
            seen = state
        if state == WORK_WORKING:
            break
        time.sleep(0.5)
    port.close()
    if seen != WORK_WORKING:
        print(f"no work state 3 within {args.timeout:.0f} s: without a card the service needs "
              "Q4700_SIM_RF_LOOPBACK for the cell to find its own downlink")
        return 1
    print("the cell is working")
    return 0


if __name__ == "__main__":
    sys.exit(main())
