#!/usr/bin/python3
"""The shipped programs are built as installers must be.

For each program: the image asks for ASLR with high entropy and for
non-executable data (DllCharacteristics); its functions carry stack canaries
and checked memory and string calls (the runtime's __stack_chk_fail and
__*_chk in its symbol table, as linked before stripping); and no path of the
machine that built it is in it, in single-byte or UTF-16 text (a path like
/root/... would name C:\\root\\... on a user's machine, which any user may
create, and it tells of the build machine). Prints what it found; exits 1 on
anything missing or found.

Usage: hardening_test.py NM PROGRAM... --forbid PATH...
"""
import re
import subprocess
import struct
import sys

DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT = 0x40, 0x20, 0x100


def characteristics(image):
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    # DllCharacteristics: at 0x46 of a PE32+ optional header.
    return struct.unpack_from("<H", image, pe + 24 + 0x46)[0]


def main():
    args = sys.argv[1:]
    at = args.index("--forbid")
    nm, programs, forbidden = args[0], args[1:at], [p for p in (a.rstrip("/") for a in args[at + 1:]) if p]
    problems = []
    for program in programs:
        with open(program, "rb") as f:
            image = f.read()
        flags = characteristics(image)
        for name, bit in (("DYNAMIC_BASE", DYNAMIC_BASE), ("HIGH_ENTROPY_VA", HIGH_ENTROPY_VA),
                          ("NX_COMPAT", NX_COMPAT)):
            if not flags & bit:
                problems.append("%s: no %s in DllCharacteristics 0x%x" % (program, name, flags))
        symbols = set(re.findall(r"^\S+ \S (\S+)$", subprocess.run([nm, program], capture_output=True, text=True,
                                                                    check=True).stdout, re.M))
        checked = sorted(s for s in symbols if re.fullmatch(r"__\w+_chk", s) and s != "__stack_chk_fail")
        if "__stack_chk_fail" not in symbols:
            problems.append("%s: no stack canaries (__stack_chk_fail is not linked in)" % program)
        if not checked:
            problems.append("%s: no checked memory or string calls (no __*_chk is linked in)" % program)
        for path in forbidden:
            for spelling in (path, path.replace("/", "\\")):
                for encoding in ("latin-1", "utf-16-le"):
                    if spelling.encode(encoding) in image:
                        problems.append("%s: holds the build machine's path %s (%s)" % (program, spelling, encoding))
        print("%s: DllCharacteristics 0x%x; checked calls: %s" % (program, flags, ", ".join(checked)))
    for problem in problems:
        print("FAILED: " + problem, file=sys.stderr)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
