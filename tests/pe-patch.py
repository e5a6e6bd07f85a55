#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# Writes a copy of a PE32+ executable with one thing changed, for the tests
# of scripts/check-windows.sh:
#   pe-patch.py IN OUT clear FLAG      FLAG (hex) cleared in DllCharacteristics
#   pe-patch.py IN OUT rename OLD NEW  every OLD (bytes) replaced by NEW, as long
#   pe-patch.py IN OUT no-imports      no import table: its directory entry
#                                      zeroed, its section .idata renamed
import struct
import sys


def main(argv):
    src, dst, what = argv[1], argv[2], argv[3]
    data = bytearray(open(src, "rb").read())
    if data[:2] != b"MZ":
        sys.exit("pe-patch: %s is not an MZ executable" % src)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit("pe-patch: %s has no PE header" % src)
    optional = pe + 4 + 20
    if struct.unpack_from("<H", data, optional)[0] != 0x20B:
        sys.exit("pe-patch: %s is not PE32+" % src)
    if what == "clear":
        at = optional + 70
        flags = struct.unpack_from("<H", data, at)[0]
        flag = int(argv[4], 16)
        if not flags & flag:
            sys.exit("pe-patch: flag %#x is not set in %s" % (flag, src))
        struct.pack_into("<H", data, at, flags & ~flag)
    elif what == "rename":
        old, new = argv[4].encode(), argv[5].encode()
        if len(old) != len(new) or old not in data:
            sys.exit("pe-patch: cannot replace %r by %r in %s" % (old, new, src))
        data = data.replace(old, new)
    elif what == "no-imports":
        struct.pack_into("<II", data, optional + 112 + 8, 0, 0)
        if data.count(b".idata\0\0") != 1:
            sys.exit("pe-patch: no section .idata in %s" % src)
        data = data.replace(b".idata\0\0", b".xdata\0\0")
    else:
        sys.exit("pe-patch: unknown change %s" % what)
    open(dst, "wb").write(data)


main(sys.argv)
