#!/usr/bin/python3
"""A DLL planted beside the shipped programs is not loaded, under Wine.

Copies each program into a folder of its own with planted DLLs (PLANTED,
which leaves a mark when loaded and exports only timeGetTime) under the names of the DLLs it uses that
are not Windows' known DLLs, tells Wine to prefer a DLL found there to its
own (as Windows would), and runs the program with --version: it must end
normally (a planted DLL that it needed more of would stop it from
starting) and leave no mark. CONTROL, which imports winmm.dll the ordinary
way, must load the planted winmm.dll: otherwise this Wine would load no
planted DLL at all, and the test would show nothing.

Left out: bcrypt, crypt32, version and uxtheme, which Wine's own system
DLLs load for themselves from the program's folder (Windows takes them from
System32); the image's DependentLoadFlags cover them on Windows.

Usage: planted_dll_test.py WINE PLANTED CONTROL PROGRAM...
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

NAMES = ["authz", "d3d11", "d3d9", "dwmapi", "dwrite", "dxgi", "netapi32", "rstrtmgr", "userenv", "winmm",
         "wtsapi32"]


def run_planted(wine, planted, program, args):
    """Runs `program` from a folder with the planted DLLs; returns its status and the DLLs that were loaded."""
    with tempfile.TemporaryDirectory(prefix="vykinst-planted-") as folder:
        copy = os.path.join(folder, os.path.basename(program))
        shutil.copy(program, copy)
        for name in NAMES:
            shutil.copy(planted, os.path.join(folder, name + ".dll"))
        env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="%s=n,b" % ",".join(NAMES))
        done = subprocess.run([wine, copy, *args], cwd=folder, env=env, capture_output=True, timeout=120)
        loaded = sorted(os.path.basename(mark)[:-len(".dll.ran")].lower()
                        for mark in glob.glob(os.path.join(folder, "*.ran")))
        return done.returncode, loaded


def main():
    wine, planted, control, programs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    problems = []
    _, loaded = run_planted(wine, planted, control, [])
    print("%s: loaded the planted %s" % (control, ", ".join(loaded) or "nothing"))
    if "winmm" not in loaded:
        problems.append("the control program loaded no planted winmm.dll: this Wine shows nothing")
    for program in programs:
        status, loaded = run_planted(wine, planted, program, ["--version"])
        print("%s --version: status %d, loaded the planted %s" % (program, status, ", ".join(loaded) or "nothing"))
        if status != 0:
            problems.append("%s --version ended with status %d beside planted DLLs" % (program, status))
        if loaded:
            problems.append("%s loaded the planted %s" % (program, ", ".join(loaded)))
    for problem in problems:
        print("FAILED: " + problem, file=sys.stderr)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
