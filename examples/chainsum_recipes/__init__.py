# SPDX-License-Identifier: MIT
"""What the recipes beside this package share, one module a concern:

- frame: the command's frame (its arguments, its signals, its messages, the
  write of its line);
- files: the hashing of files and byte ranges (checked opening, pread, a
  pool of processes) and the join of (size, CRC-32) pairs with chainsum;
- listing: the S3 listing reader;
- httpranges: HTTP ranges.

Import frame first: from its import on, a signal that would end the run is
recorded, and acted on at frame's safe points.
"""
