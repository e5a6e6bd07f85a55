# SPDX-License-Identifier: MIT
"""What the recipes beside this package share, one module a concern:

- frame: the command's frame (its run, its signals, its messages, the write
  of its line);
- files: the hashing of files and byte ranges (checked opening, pread, a
  pool of processes) and the join of (size, CRC-32) pairs with chainsum.

Import frame first: from its import on, a signal that would end the run is
held until frame.run() begins.
"""
