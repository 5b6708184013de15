#!/usr/bin/python3
"""Makes a delay-load import library from mingw's import library of a DLL.

Usage: delay_import_lib.py NM DLLTOOL IMPORT_LIBRARY DLL OUTPUT

The functions that IMPORT_LIBRARY (lib<name>.a of the cross toolchain)
imports from DLL are listed from its symbol table (NM); DLLTOOL then writes
OUTPUT, which imports the same functions from DLL on their first call
instead of when the program is loaded. Fails when the library lists none.
"""
import os
import subprocess
import sys
import tempfile


def main():
    nm, dlltool, library, dll, output = sys.argv[1:6]
    symbols = subprocess.run([nm, "-g", library], capture_output=True, text=True, check=True).stdout
    functions = sorted({parts[2] for parts in (line.split() for line in symbols.splitlines())
                        if len(parts) == 3 and parts[1] == "T"})
    if not functions:
        sys.exit("%s: no function to import from %s" % (library, dll))
    with tempfile.TemporaryDirectory() as work:
        definitions = os.path.join(work, "exports.def")
        with open(definitions, "w") as out:
            out.write("LIBRARY %s\nEXPORTS\n%s\n" % (dll, "\n".join(functions)))
        # dlltool leaves empty temporary files behind: in this folder, which goes.
        env = dict(os.environ, TMPDIR=work, TMP=work, TEMP=work)
        subprocess.run([dlltool, "-d", definitions, "-y", output, "-D", dll], check=True, env=env)


if __name__ == "__main__":
    main()
