#!/usr/bin/env python3
"""Reference for the 8-bit text coding schemes of short data, from Python's codecs.

For each scheme that names a code page, two lines:
  dec <scheme> <256 x 4 hex digits>  the characters of bytes 0x00..0xFF
  enc <scheme> <hex byte per probe>   the byte of each probe character
A byte the code page leaves undefined reads as '_' (005F); a probe
character the code page cannot hold is written as '_' (5F). The probe
characters are U+0000..U+2FFF and U+E000..U+FFFF: every character of these
code pages lies below U+2600.
"""
import codecs

# ulSdsTextCodingScheme -> the code page it is converted through.
SCHEMES = {
    1: "iso8859_1", 2: "iso8859_2", 3: "iso8859_3", 4: "iso8859_4", 5: "iso8859_5",
    6: "iso8859_6", 7: "iso8859_7", 8: "iso8859_8", 9: "iso8859_9", 10: "cp865",
    11: "iso8859_13", 13: "iso8859_15", 14: "cp437", 15: "cp737", 16: "cp850",
    17: "cp852", 18: "cp855", 19: "cp857", 20: "cp860", 21: "cp861", 22: "cp863",
    23: "cp865", 24: "cp866", 25: "cp869", 27: "cp1258",
}
PROBES = "".join(chr(c) for r in (range(0x0000, 0x3000), range(0xE000, 0x10000)) for c in r)


def underscore(error):
    return "_" * (error.end - error.start), error.end


codecs.register_error("q4700_underscore", underscore)

for scheme, name in sorted(SCHEMES.items()):
    text = bytes(range(256)).decode(name, errors="q4700_underscore")
    assert len(text) == 256
    print("dec", scheme, "".join("%04X" % ord(c) for c in text))
    coded = PROBES.encode(name, errors="q4700_underscore")
    assert len(coded) == len(PROBES)
    print("enc", scheme, coded.hex().upper())
