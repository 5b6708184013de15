#!/usr/bin/python3
"""Points a linked Windows program's load-configuration directory at its
_load_config_used structure (GNU ld 2.40 leaves that directory empty).

Usage: pe_load_config.py PROGRAM NM

The structure's address comes from the program's symbol table (NM, the
cross toolchain's nm); its first field, its size, becomes the directory's
size. Fails when the symbol is missing or the structure is not there.
"""
import struct
import subprocess
import sys

LOAD_CONFIG = 10


def main():
    program, nm = sys.argv[1:3]
    symbols = subprocess.run([nm, program], capture_output=True, text=True, check=True).stdout
    address = None
    for line in symbols.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == "_load_config_used":
            address = int(parts[0], 16)
    if address is None:
        sys.exit("%s: no _load_config_used to point the load configuration at" % program)
    with open(program, "r+b") as f:
        image = bytearray(f.read())
        pe = struct.unpack_from("<I", image, 0x3C)[0]
        if image[pe:pe + 4] != b"PE\0\0":
            sys.exit("%s: not a PE image" % program)
        sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
        optional = pe + 24
        if struct.unpack_from("<H", image, optional)[0] != 0x20B:
            sys.exit("%s: not a 64-bit image" % program)
        image_base = struct.unpack_from("<Q", image, optional + 24)[0]
        rva = address - image_base
        # The structure's bytes, found through the section that holds them.
        offset = None
        table = optional + optional_size
        for i in range(sections):
            virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from("<IIII", image, table + 40 * i + 8)
            if virtual_address <= rva < virtual_address + max(virtual_size, raw_size):
                offset = raw_offset + rva - virtual_address
        if offset is None:
            sys.exit("%s: _load_config_used lies in no section" % program)
        size = struct.unpack_from("<I", image, offset)[0]
        if size < 0x50:
            sys.exit("%s: _load_config_used has no size (%d)" % (program, size))
        struct.pack_into("<II", image, optional + 112 + 8 * LOAD_CONFIG, rva, size)
        f.seek(0)
        f.write(image)


if __name__ == "__main__":
    main()
