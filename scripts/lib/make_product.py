#!/usr/bin/python3
"""Makes a sample product: the 17 files of the download list in FOLDER.

vyk.exe and the editor's setup are small shell programs that show they ran;
the other files are filler of about --size bytes in all. Prints the
[sha256] section of an ini file for them on stdout.
"""
import argparse
import hashlib
import os

FILES = ["vyk.exe", "tlscore.dll", "tlsproto.dll", "vykreg.exe", "ratetool.exe", "rates.txt", "netkit.dll",
         "docview.exe", "diffview.exe", "sample.jpg", "pagestyle.txt", "vyk.ico", "globe.ico", "start.ini",
         "calls.txt", "picks.txt", "webedit-1.0-win32-installer-de.exe"]

PROGRAMS = {
    "vyk.exe": "#!/bin/sh\n# The sample product: says where it runs.\n"
               "msg=\"vyk runs in $(pwd)\"\n"
               "echo \"$msg\" > vyk-started.txt\n"
               "command -v xmessage >/dev/null 2>&1 && exec xmessage -center \"$msg\"\n",
    # It leaves its mark in the folder it is started in (the demo's own).
    "webedit-1.0-win32-installer-de.exe": "#!/bin/sh\necho \"webedit setup ran\" > webedit-setup-ran.txt\n",
}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("folder")
    parser.add_argument("--size", type=int, default=4 * 1024 * 1024, help="bytes in all (about)")
    parser.add_argument("--programs-from", metavar="FILE",
                        help="a program whose bytes stand in for vyk.exe and the editor's setup")
    options = parser.parse_args()
    os.makedirs(options.folder, exist_ok=True)
    fillers = [name for name in FILES if name not in PROGRAMS]
    each = max(1, options.size // len(fillers))
    print("[sha256]")
    for index, name in enumerate(FILES):
        if name in PROGRAMS and options.programs_from:
            with open(options.programs_from, "rb") as program:
                data = program.read()
        elif name in PROGRAMS:
            data = PROGRAMS[name].encode()
        else:
            # Varied bytes, so nothing along the way can shrink them.
            seed = hashlib.sha256(name.encode()).digest()
            blocks = []
            counter = 0
            while sum(len(b) for b in blocks) < each + index * 1031:
                blocks.append(hashlib.sha256(seed + counter.to_bytes(8, "little")).digest() * 64)
                counter += 1
            data = b"".join(blocks)[: each + index * 1031]
        with open(os.path.join(options.folder, name), "wb") as out:
            out.write(data)
        print("%s=%s" % (name, hashlib.sha256(data).hexdigest()))


if __name__ == "__main__":
    main()
