# SPDX-License-Identifier: MIT
# The check values that the release checks run the installed or shipped
# commands on, named once: sourced (POSIX sh) by scripts/check-static.sh,
# scripts/check-package.sh and debian/tests/crcsum.
#
# chainsum's example: the CRC-32s of "1234" and "56789" joined give the
# CRC-32 of "123456789".
chainsum_check_args='4 9be3e0a3 5 131da070'
chainsum_check_line='9 cbf43926'
# Each model's check value: its CRC of the 9 bytes "123456789", as crcsum
# prints it, in hex and in S3's base64.
crcsum_check_input=123456789
crcsum_check_crc32=cbf43926
crcsum_check_crc32c=e3069283
crcsum_check_crc64nvme=ae8b14860a799888
crcsum_check_crc32_base64=y/Q5Jg==
crcsum_check_crc32c_base64=4waSgw==
crcsum_check_crc64nvme_base64=rosUhgp5mIg=
