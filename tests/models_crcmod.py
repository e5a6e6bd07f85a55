#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# The models against python3-crcmod: writes files of random bytes, runs the
# harness given as the arguments (with its emulator, if any) on them, and
# compares every CRC it prints, by each path and by joins, with crcmod's.
import os
import random
import subprocess
import sys
import tempfile

import crcmod

MODELS = {
    "crc32": crcmod.mkCrcFun(0x104C11DB7, initCrc=0, rev=True, xorOut=0xFFFFFFFF),
    "crc32c": crcmod.mkCrcFun(0x11EDC6F41, initCrc=0, rev=True, xorOut=0xFFFFFFFF),
    "crc64nvme": crcmod.mkCrcFun(0x1AD93D23594C93659, initCrc=0, rev=True,
                                 xorOut=0xFFFFFFFFFFFFFFFF),
}
CHECKS = {"crc32": 0xCBF43926, "crc32c": 0xE3069283, "crc64nvme": 0xAE8B14860A799888}
LENGTHS = [0, 1, 7, 15, 16, 17, 63, 64, 65, 255, 256, 257, 1000, 4099, 65600, 1048576 + 13,
           3 * 1048576 + 5]


def main():
    command = sys.argv[1:]
    if not command:
        sys.exit("usage: models_crcmod.py HARNESS-COMMAND...")
    for name, fun in MODELS.items():
        if fun(b"123456789") != CHECKS[name]:
            sys.exit(f"crcmod's {name} does not give the check value")
    rng = random.Random(27)
    with tempfile.TemporaryDirectory() as tmp:
        expected = {}
        files = []
        for n in LENGTHS:
            path = os.path.join(tmp, str(n))
            data = rng.randbytes(n)
            with open(path, "wb") as f:
                f.write(data)
            files.append(path)
            for name, fun in MODELS.items():
                expected[(path, name)] = fun(data)
        out = subprocess.run(command + files, check=True, stdout=subprocess.PIPE, text=True).stdout
        seen = {}
        failures = 0
        for line in out.splitlines():
            path, name, how, value = line.split()
            seen.setdefault((path, name), set()).add(how)
            want = expected[(path, name)]
            if int(value, 16) != want:
                failures += 1
                print(f"{name} {how}, {os.path.basename(path)} bytes: {value}, crcmod {want:x}")
        for key in expected:
            hows = seen.get(key, set())
            if not {"table", "join", "join-portable"} <= hows:
                failures += 1
                print(f"{key[1]}, {os.path.basename(key[0])} bytes: only {sorted(hows)}")
        ways = sorted(seen.get((files[-1], "crc32c"), set()))
        print(f"{len(out.splitlines())} CRCs checked against crcmod; crc32c by {' '.join(ways)}")
    sys.exit(1 if failures else 0)


main()
