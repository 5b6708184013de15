#!/usr/bin/python3
"""The shipped programs load no DLL from their own folder.

Reads the import table of each program (OBJDUMP -p) and its load
configuration: every imported DLL that is not one of Windows' known DLLs
(which always come from System32) must be covered by the image's
DependentLoadFlags with LOAD_LIBRARY_SEARCH_SYSTEM32, or be delay-loaded.
Prints what it found; exits 1 on a DLL that Windows would look for beside
the program.

Usage: imports_test.py OBJDUMP PROGRAM...
"""
import re
import struct
import subprocess
import sys

LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800
# HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs on
# Windows 10 and 11, and the libraries below them that the loader maps itself.
KNOWN = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "difxapi.dll", "gdi32.dll",
    "gdiplus.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll",
    "nsi.dll", "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll",
    "shcore.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "wldap32.dll", "ws2_32.dll", "ntdll.dll",
    "kernelbase.dll", "gdi32full.dll", "msvcp_win.dll", "ucrtbase.dll", "win32u.dll",
}


def dependent_load_flags(program):
    with open(program, "rb") as f:
        image = f.read()
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    rva, size = struct.unpack_from("<II", image, optional + 112 + 8 * 10)
    if rva == 0 or size == 0:
        return 0
    table = optional + optional_size
    for i in range(sections):
        virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from("<IIII", image, table + 40 * i + 8)
        if virtual_address <= rva < virtual_address + max(virtual_size, raw_size):
            offset = raw_offset + rva - virtual_address
            own_size = struct.unpack_from("<I", image, offset)[0]
            # DependentLoadFlags: the WORD after CSDVersion, at 0x4E in a 64-bit image.
            return struct.unpack_from("<H", image, offset + 0x4E)[0] if own_size >= 0x50 else 0
    return 0


def main():
    objdump, programs = sys.argv[1], sys.argv[2:]
    failed = False
    for program in programs:
        text = subprocess.run([objdump, "-p", program], capture_output=True, text=True, check=True).stdout
        delayed = set()
        imported = set()
        section = None
        for line in text.splitlines():
            if line.startswith("The Import Tables"):
                section = imported
            elif line.startswith("The Delay Import Tables") or "Delay Import Directory" in line and "[" not in line:
                section = delayed
            match = re.match(r"\s*DLL Name: (\S+)", line)
            if match and section is not None:
                section.add(match.group(1).lower())
        flags = dependent_load_flags(program)
        covered = bool(flags & LOAD_LIBRARY_SEARCH_SYSTEM32)
        unknown = sorted(name for name in imported - delayed
                         if name not in KNOWN and not name.startswith(("api-ms-win-", "ext-ms-win-")))
        print("%s: DependentLoadFlags 0x%x; imports beyond the known DLLs: %s" % (program, flags, ", ".join(unknown)))
        if unknown and not covered:
            print("FAILED: %s looks for %s beside itself first" % (program, ", ".join(unknown)), file=sys.stderr)
            failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
