#!/usr/bin/python3
"""The distributor's download, made by scripts/windows-zip from programs already built (--from).

- Settings that are not ready for users (no digests, not settings at all, a
  cafile that is not there) are refused with status 1: no zip is made, and a
  zip of this version left from an earlier run is gone too.
- Two runs from the same programs and settings give the same zip, byte for byte.
- The programs are signed with a key on a PKCS#11 token (SoftHSM2 stands in
  for the hardware), and the signatures verify against the authority.
- A time-stamp server that never answers fails the run with status 3 after
  the time allowed, leaving no zip.
Every temporary folder and token is removed at the end.
"""
import argparse
import hashlib
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import zipfile

DOWNLOAD_LIST = ["vyk.exe", "tlscore.dll", "tlsproto.dll", "vykreg.exe", "ratetool.exe", "rates.txt", "netkit.dll",
                 "docview.exe", "diffview.exe", "sample.jpg", "pagestyle.txt", "vyk.ico", "globe.ico", "start.ini",
                 "calls.txt", "picks.txt", "webedit-1.0-win32-installer-de.exe"]


class Failure(Exception):
    pass


def zip_name(root):
    with open(os.path.join(root, "CMakeLists.txt")) as lists:
        for line in lists:
            if line.startswith("project(vykInst VERSION "):
                return "vykInst-%s-win64.zip" % line.split()[2]
    raise Failure("no version in CMakeLists.txt")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--zip-script", required=True)
    parser.add_argument("--from", dest="programs", required=True, help="the folder of vykInst.exe and vykPublish.exe")
    options = parser.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(options.zip_script)))
    name = zip_name(root)
    work = tempfile.mkdtemp(prefix="vykinst-zip-")
    problems = []

    def make(*args, env=None, out="dist"):
        folder = os.path.join(work, out)
        made = subprocess.run([options.zip_script, "--from", options.programs, "--out", folder, *args],
                              env=dict(os.environ, SOURCE_DATE_EPOCH="1767225600", **(env or {})),
                              capture_output=True, text=True, timeout=600)
        return made, os.path.join(folder, name)

    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=work, check=True, capture_output=True)

    try:
        # ---- settings that are not ready leave no zip, and none of before
        digests = "".join("%s=%s\n" % (f, hashlib.sha256(f.encode()).hexdigest()) for f in DOWNLOAD_LIST)
        ready = os.path.join(work, "ready.ini")
        with open(ready, "w") as out:
            out.write("[server]\nhost=ftp.example.com\npassword=pw\ntls=required\ncafile=ca/authority.pem\n"
                      "[sha256]\n" + digests)
        os.makedirs(os.path.join(work, "ca"))
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca/ca.key", "-out", "ca/authority.pem",
                "-days", "2", "-subj", "/CN=vykInst Test Authority")
        refused = {
            "server only": "[server]\nhost=ftp.example.com\npassword=pw\n",
            "no settings": "ftp.example.com\n",
            "Latin-1": "[server]\nhost=ftp.example.com\npassword=caf\xe9\n[sha256]\n" + digests,
            "a typo": "[server]\nhost=ftp.example.com\npassword=pw\ntsl=required\n[sha256]\n" + digests,
            "a missing cafile": "[server]\nhost=h\npassword=pw\ncafile=nowhere.pem\n[sha256]\n" + digests,
        }
        made, zip_path = make()  # an earlier zip, unsigned, without settings
        if made.returncode != 0 or not os.path.exists(zip_path):
            raise Failure("the plain zip was not made: " + made.stderr)
        for what, text in refused.items():
            path = os.path.join(work, "refused.ini")
            with open(path, "w", encoding="latin-1") as out:
                out.write(text)
            made, zip_path = make("--ini", path)
            if made.returncode != 1:
                problems.append("%s: status %d, not 1 (%s)" % (what, made.returncode, made.stderr.strip()))
            if os.path.exists(zip_path):
                problems.append("%s: a zip is in dist/ after the refusal" % what)
        made, _ = make("--ini", os.path.join(work, "refused.ini"), "--sign")
        if made.returncode != 2 or "needs a value" not in made.stderr:
            problems.append("--sign without its value: status %d, %r" % (made.returncode, made.stderr))
        made, _ = make("--help")
        if made.returncode != 0 or "Exit status" not in made.stdout or "set -euo" in made.stdout:
            problems.append("--help does not print the help")

        # ---- the same inputs, the same zip; the cafile travels with the settings
        # ---- settings without TLS are taken, with a warning; with TLS, without one
        plain = os.path.join(work, "plain.ini")
        with open(plain, "w") as out:
            out.write("[server]\nhost=ftp.example.com\npassword=pw\n[sha256]\n" + digests)
        made, _ = make("--ini", plain, out="plain")
        if made.returncode != 0 or "says tls=off" not in made.stderr:
            problems.append("settings without TLS: status %d, %r" % (made.returncode, made.stderr))

        made, first = make("--ini", ready, out="one")
        made2, second = make("--ini", ready, out="two")
        if made.returncode != 0 or made2.returncode != 0:
            raise Failure("the zip with settings was not made: " + made.stderr + made2.stderr)
        if "warning" in made.stderr:
            problems.append("settings with TLS drew a warning: %r" % made.stderr)
        with open(first, "rb") as a, open(second, "rb") as b:
            if a.read() != b.read():
                problems.append("two zips from the same programs and settings differ")
        with zipfile.ZipFile(first) as download:
            folder = name[:-len(".zip")]
            entries = download.namelist()
            if entries != sorted(entries):
                problems.append("the zip's entries are not sorted")
            # SOURCE_DATE_EPOCH 1767225600 is 2026-01-01 00:00:00 UTC: every time is that one.
            times = {info.date_time for info in download.infolist()}
            if times != {(2026, 1, 1, 0, 0, 0)}:
                problems.append("the zip's entries carry other times: %s" % sorted(times))
            program = download.read(folder + "/vykInst.exe")
            header = struct.unpack_from("<I", program, 0x3C)[0]
            if struct.unpack_from("<I", program, header + 8)[0] != 1767225600:
                problems.append("vykInst.exe's time stamp is not SOURCE_DATE_EPOCH")
            shipped = download.read(folder + "/vykInst.ini").decode()
            if "cafile=authority.pem" not in shipped:
                problems.append("the zip's settings do not name the authority beside them: " + shipped[:200])
            with open(os.path.join(work, "ca/authority.pem"), "rb") as authority:
                if download.read(folder + "/authority.pem") != authority.read():
                    problems.append("the authority did not travel into the zip")

        # ---- signing with a key on a PKCS#11 token
        tokens = os.path.join(work, "tokens")
        os.makedirs(tokens)
        conf = os.path.join(work, "softhsm2.conf")
        with open(conf, "w") as out:
            out.write("directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n" % tokens)
        env = dict(os.environ, SOFTHSM2_CONF=conf)
        pin = "271828"
        subprocess.run(["softhsm2-util", "--init-token", "--free", "--label", "vykInst Signing", "--pin", pin,
                        "--so-pin", "314159"], env=env, check=True, capture_output=True)
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key", "-out", "signer.csr",
                "-subj", "/CN=vykInst Test Distributor")
        with open(os.path.join(work, "ext.cnf"), "w") as ext:
            ext.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=codeSigning\n")
        openssl("x509", "-req", "-in", "signer.csr", "-CA", "ca/authority.pem", "-CAkey", "ca/ca.key",
                "-CAcreateserial", "-out", "signer.pem", "-days", "2", "-extfile", "ext.cnf")
        openssl("pkcs8", "-topk8", "-nocrypt", "-in", "signer.key", "-out", "signer.p8")
        subprocess.run(["softhsm2-util", "--import", os.path.join(work, "signer.p8"), "--token", "vykInst Signing",
                        "--label", "signer", "--id", "01", "--pin", pin], env=env, check=True, capture_output=True)
        os.remove(os.path.join(work, "signer.key"))  # the key lives on the token only
        os.remove(os.path.join(work, "signer.p8"))
        module = next((m for m in ("/usr/lib/softhsm/libsofthsm2.so",
                                   "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so") if os.path.exists(m)), None)
        if not module:
            raise Failure("SoftHSM2's PKCS#11 module is not installed")
        token = ["--pkcs11-module", module, "--key", "pkcs11:token=vykInst%20Signing;object=signer;type=private",
                 "--cert", os.path.join(work, "signer.pem")]
        made, signed = make(*token, env={"SOFTHSM2_CONF": conf, "VYKINST_SIGN_PIN": pin}, out="signed")
        if made.returncode != 0:
            problems.append("signing through PKCS#11 failed (%d): %s" % (made.returncode, made.stderr[-800:]))
        else:
            unpacked = os.path.join(work, "unpacked")
            with zipfile.ZipFile(signed) as download:
                download.extractall(unpacked)
            for program in ("vykInst.exe", "vykPublish.exe"):
                path = os.path.join(unpacked, name[:-len(".zip")], program)
                verified = subprocess.run(["osslsigncode", "verify", "-CAfile", os.path.join(work, "ca/authority.pem"),
                                           "-in", path], capture_output=True, text=True)
                if verified.returncode != 0:
                    problems.append("%s signed on the token does not verify: %s" % (program, verified.stdout[-400:]))
            if pin in made.stdout + made.stderr:
                problems.append("the PIN was printed")

        # ---- a time-stamp server that never answers
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        held = []
        stop = threading.Event()

        def accept():
            silent.settimeout(0.2)
            while not stop.is_set():
                try:
                    held.append(silent.accept()[0])
                except OSError:
                    pass
        threading.Thread(target=accept, daemon=True).start()
        url = "http://127.0.0.1:%d/" % silent.getsockname()[1]
        made, stamped = make(*token, "--timestamp", url,
                             env={"SOFTHSM2_CONF": conf, "VYKINST_SIGN_PIN": pin, "VYKINST_TIMESTAMP_TIMEOUT": "3"},
                             out="stamped")
        stop.set()
        for connection in held:
            connection.close()
        silent.close()
        if made.returncode != 3 or "did not answer" not in made.stderr or os.path.exists(stamped):
            problems.append("a silent time-stamp server: status %d, %r" % (made.returncode, made.stderr.strip()))

        if problems:
            raise Failure("; ".join(problems))
        print("the distributor's download: 1 passed, 0 failed")
        return 0
    except (Failure, subprocess.CalledProcessError) as failure:
        print("the distributor's download failed: %s" % failure, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
