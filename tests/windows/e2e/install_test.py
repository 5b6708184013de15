#!/usr/bin/python3
"""One whole installation by the real vykInst.exe under Wine, driven like a user.

With --zip-script the installer comes as the distributor's download: the
server's settings go through vykPublish.exe (under Wine), which writes the
users' vykInst.ini with every digest; scripts/windows-zip puts it into the zip
and signs both programs with a code-signing certificate made here (openssl);
the signature must verify against that authority and break with one changed
byte; vykInst.exe then runs from the unpacked folder, its settings beside it.

Serves a sample product from the fixture FTP server, starts vykInst.exe in a
target folder whose name has a blank and a non-ASCII letter, answers the
sessions question and the editor question with the keyboard, clicks
"Installation", and checks what is left: the 17 files (the three kept ones
unchanged), no staging file, the desktop shortcut's four fields, the sessions
file gone, and the verified vyk.exe started in that folder, the editor setup from
a private copy of its own below the local application data.

With --tls the product comes from vsftpd over FTPS instead, in its default
TLS settings (every data connection must resume the control connection's
session), its certificate made by a private authority (openssl) that the
settings trust with cafile=. With --zip-script as well, that authority
travels into the zip beside the settings, and the unpacked vykInst.exe
trusts it from there. With --implicit as well, vsftpd speaks implicit FTPS
(TLS from the first byte) and the settings say tls=implicit.

With --command-line an administrator's batch file runs it instead, without
the window (`vykInst.exe --folder ... --start --editor`), its status from
%ERRORLEVEL%: first through `start "" /wait` with the session still listed,
which must end with status 3 having fetched nothing; then called with its
output into a file and the sessions file empty, which must end with status 0,
print "Installed." and leave the same result as the window's run. Both runs
must leave their logs.

With --drop-once NAME as well, the data connection of NAME breaks halfway
the first time it is fetched: the run must make the connection again and
go on from the bytes it staged (REST), as its log says.

With --signed-release as well, the settings hold the distributor's key
instead of digests: vykPublish.exe writes the release file for the product,
the real minisign signs it with a key made here, and the run must take that
release, name it in its log and place it in the folder with the files.

With --https-mirror as well, the server named first is down and the files
come from a mirror: nginx from Debian serving the product over HTTPS with
HTTP/2, its certificate made by a private authority that cafile= trusts;
the run must leave the server and fetch every file from the mirror, as its
log says.

Needs DISPLAY (Xvfb), WINEPREFIX, xdotool; run by ctest in the Windows pass.
"""
import argparse
import datetime
import hashlib
import os
import re
import secrets
import shutil
import subprocess
import sys
import tempfile
import time

KEPT = {"rates.txt", "start.ini", "picks.txt"}
SETUP = "webedit-1.0-win32-installer-de.exe"


class Failure(Exception):
    pass


def wait_for(what, predicate, timeout=60.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    raise Failure("timed out waiting for " + what)


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout.split()


def window_named(title):
    found = xdotool("search", "--onlyvisible", "--name", "^" + re.escape(title) + "$")
    return found[0] if found else None


class Run:
    def __init__(self, options, work):
        self.options = options
        self.work = work
        self.product = os.path.join(work, "product")
        self.target = os.path.join(work, "Ziel Ordner für vyk")
        # The started programs leave their marks here (the setup's private folder goes when it ends).
        self.marks = os.path.join(work, "marks")
        os.makedirs(self.marks)
        self.server = None
        self.installer = None

    def wine(self, *args, **kwargs):
        return subprocess.run([self.options.wine, *args], capture_output=True, **kwargs)

    def serve(self):
        digests = subprocess.run(
            ["/usr/bin/python3", self.options.make_product, self.product, "--size", "3000000",
             "--programs-from", self.options.program],
            check=True, capture_output=True, text=True).stdout
        if self.options.tls:
            return self.serve_tls(digests)
        if self.options.https_mirror:
            return self.serve_https(digests)
        self.password = secrets.token_urlsafe(12)
        # The file breaks once whether it is asked for by its name or, with a
        # signed release, by its content (by-hash/sha256/<its digest>).
        faults = ["--drop-data", self.options.drop_once, "--drop-data",
                  sha(os.path.join(self.product, self.options.drop_once)), "--once"] if self.options.drop_once else []
        self.server = subprocess.Popen(
            ["/usr/bin/python3", self.options.ftpd, "--root", self.product, "--password=" + self.password,
             "--log", os.path.join(self.work, "commands.log"), "--exit-with-stdin"] + faults,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.server.stdout.readline().split()
        if len(line) != 2 or line[0] != "PORT":
            raise Failure("the FTP server did not start")
        ini = os.path.join(self.work, "vykInst.ini")
        with open(ini, "w") as out:
            out.write("[server]\nhost=127.0.0.1:%s\nuser=files\npassword=%s\n" % (line[1], self.password))
            if self.options.signed_release:
                out.write("\n[release]\nkey=%s\n" % self.sign_release())
            elif not self.options.zip_script:
                out.write("\n" + digests)
        return ini

    def sign_release(self):
        """The distributor's release of the product: written by vykPublish.exe, signed by minisign with a
        key made here; returns the public key for the settings."""
        keys = os.path.join(self.work, "keys")
        os.makedirs(keys)
        public, secret = os.path.join(keys, "key.pub"), os.path.join(keys, "key.sec")
        subprocess.run(["minisign", "-G", "-W", "-p", public, "-s", secret], check=True, capture_output=True,
                       stdin=subprocess.DEVNULL)
        expires = (datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=30)).strftime(
            "%Y-%m-%dT00:00:00Z")
        written = self.wine(self.options.publish, "--write-release", windows_path(self.product),
                            "--release-version", "2027.1", "--expires", expires, text=True)
        if written.returncode != 0:
            raise Failure("vykPublish.exe --write-release failed: " + written.stderr)
        subprocess.run(["minisign", "-S", "-m", os.path.join(self.product, "vyk-release.ini"), "-s", secret],
                       check=True, capture_output=True, stdin=subprocess.DEVNULL)
        with open(public) as key:
            return key.read().splitlines()[1]

    def make_download(self, server_ini):
        """The distributor's path: vykPublish.exe, then a signed zip; returns the unpacked vykInst.exe."""
        users_ini = os.path.join(self.work, "users.ini")
        published = self.wine(self.options.publish, "--config", windows_path(server_ini), "--output",
                              windows_path(users_ini), text=True)
        if published.returncode != 0:
            raise Failure("vykPublish.exe failed (%d): %s" % (published.returncode, published.stderr))
        if self.password in published.stderr + published.stdout:
            raise Failure("vykPublish.exe printed the password")
        certs = os.path.join(self.work, "signing")
        os.makedirs(certs)

        def openssl(*args):
            subprocess.run(["openssl", *args], cwd=certs, check=True, capture_output=True)
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
                "-subj", "/CN=vykInst Test Code Signing Authority")
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key", "-out", "signer.csr",
                "-subj", "/CN=vykInst Test Distributor")
        with open(os.path.join(certs, "ext.cnf"), "w") as ext:
            ext.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=codeSigning\n")
        openssl("x509", "-req", "-in", "signer.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-out", "signer.pem", "-days", "2", "-extfile", "ext.cnf")
        password = secrets.token_urlsafe(12)
        openssl("pkcs12", "-export", "-in", "signer.pem", "-inkey", "signer.key", "-out", "signer.pfx",
                "-passout", "pass:" + password)
        made = subprocess.run([self.options.zip_script, "--ini", users_ini, "--sign", os.path.join(certs, "signer.pfx"),
                               "--out", os.path.join(self.work, "dist")],
                              env=dict(os.environ, VYKINST_SIGN_PASSWORD=password), capture_output=True, text=True)
        if made.returncode != 0:
            raise Failure("windows-zip failed: " + made.stderr)
        zip_path = made.stdout.strip().splitlines()[-1]
        unpacked = os.path.join(self.work, "unpacked")
        subprocess.run(["unzip", "-q", zip_path, "-d", unpacked], check=True)
        folder = os.path.join(unpacked, os.path.basename(zip_path)[:-len(".zip")])
        with open(os.path.join(folder, "vykInst.ini"), "rb") as shipped, open(users_ini, "rb") as written:
            if shipped.read() != written.read():
                raise Failure("the zip's vykInst.ini is not the one vykPublish wrote")
        for program in ("vykInst.exe", "vykPublish.exe"):
            path = os.path.join(folder, program)
            verified = subprocess.run(["osslsigncode", "verify", "-CAfile", os.path.join(certs, "ca.pem"), "-in", path],
                                      capture_output=True, text=True)
            if verified.returncode != 0:
                raise Failure("the signature of %s does not verify: %s" % (program, verified.stdout[-500:]))
        # One changed byte in the signed code breaks the signature.
        changed = os.path.join(self.work, "changed.exe")
        shutil.copy(os.path.join(folder, "vykInst.exe"), changed)
        with open(changed, "r+b") as exe:
            exe.seek(4096)
            byte = exe.read(1)
            exe.seek(4096)
            exe.write(bytes([byte[0] ^ 0xFF]))
        if subprocess.run(["osslsigncode", "verify", "-CAfile", os.path.join(certs, "ca.pem"), "-in", changed],
                          capture_output=True).returncode == 0:
            raise Failure("a changed byte did not break the signature")
        return os.path.join(folder, "vykInst.exe")

    def certificates(self):
        """A private authority and a certificate for localhost that it signed; returns their folder."""
        certs = os.path.join(self.work, "certs")
        os.makedirs(certs)

        def openssl(*args):
            subprocess.run(["openssl", *args], cwd=certs, check=True, capture_output=True)
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
                "-days", "2", "-subj", "/CN=vykInst Test Authority")
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
                "-subj", "/CN=localhost")
        with open(os.path.join(certs, "ext.cnf"), "w") as ext:
            # A DNS name, as a distributor's server has.
            ext.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                      "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
        openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf")
        shutil.copy(os.path.join(certs, "ca.pem"), os.path.join(self.work, "ca.pem"))
        return certs

    @staticmethod
    def free_port():
        import socket
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            return probe.getsockname()[1]

    def serve_https(self, digests):
        """nginx over HTTPS with HTTP/2 as the mirror, the server that the settings name first down."""
        certs = self.certificates()
        port = self.free_port()
        nginx = os.path.join(self.work, "nginx")
        os.makedirs(nginx)
        config = os.path.join(nginx, "nginx.conf")
        import pwd
        with open(config, "w") as out:
            out.write("user %s;\ndaemon off;\npid %s/nginx.pid;\nerror_log %s/error.log;\nevents {}\n"
                      "http {\n  access_log %s/access.log;\n  client_body_temp_path %s/body;\n"
                      "  proxy_temp_path %s/proxy;\n  fastcgi_temp_path %s/fastcgi;\n  uwsgi_temp_path %s/uwsgi;\n"
                      "  scgi_temp_path %s/scgi;\n  default_type application/octet-stream;\n"
                      "  server {\n    listen 127.0.0.1:%d ssl http2;\n    ssl_certificate %s;\n"
                      "    ssl_certificate_key %s;\n    root %s;\n  }\n}\n"
                      % ((pwd.getpwuid(os.geteuid()).pw_name,) + (nginx,) * 8 +
                         (port, os.path.join(certs, "server.pem"), os.path.join(certs, "server.key"), self.work)))
        os.symlink(self.product, os.path.join(self.work, "vyk"))
        self.server = subprocess.Popen(["/usr/sbin/nginx", "-p", nginx, "-c", config], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        import socket as sockets
        wait_for("nginx to listen", lambda: sockets.socket().connect_ex(("127.0.0.1", port)) == 0, 10)
        self.password = secrets.token_urlsafe(12)
        self.mirror = "https://localhost:%d/vyk/" % port
        ini = os.path.join(self.work, "vykInst.ini")
        with open(ini, "w") as out:
            out.write("[server]\nhost=127.0.0.1:%d\npassword=%s\n\n[mirrors]\n1=%s\n1.cafile=ca.pem\n\n%s"
                      % (self.free_port(), self.password, self.mirror, digests))
        return ini

    def serve_tls(self, digests):
        """vsftpd with FTPS only, anonymous, on a free port of 127.0.0.1."""
        certs = self.certificates()
        # The anonymous user reads the product after vsftpd dropped its rights.
        for folder in (self.work, self.product):
            os.chmod(folder, 0o755)
        import socket
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        os.makedirs("/var/run/vsftpd/empty", exist_ok=True)
        config = os.path.join(self.work, "vsftpd.conf")
        with open(config, "w") as out:
            out.write("listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=%d\nbackground=NO\n"
                      "anonymous_enable=YES\nlocal_enable=NO\nwrite_enable=NO\nanon_root=%s\nno_anon_password=NO\n"
                      "secure_chroot_dir=/var/run/vsftpd/empty\nseccomp_sandbox=NO\nlog_ftp_protocol=YES\n"
                      "xferlog_enable=YES\nxferlog_std_format=NO\nvsftpd_log_file=%s\nssl_enable=YES\nrsa_cert_file=%s\nrsa_private_key_file=%s\n"
                      "allow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n%s"
                      % (port, self.product, os.path.join(self.work, "commands.log"),
                         os.path.join(certs, "server.pem"), os.path.join(certs, "server.key"),
                         "implicit_ssl=YES\n" if self.options.implicit else ""))
        self.server = subprocess.Popen(["/usr/sbin/vsftpd", config], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        import socket as sockets
        wait_for("vsftpd to listen", lambda: sockets.socket().connect_ex(("127.0.0.1", port)) == 0, 10)
        # Anonymous takes any password; a random one shows whether one is printed.
        self.password = secrets.token_urlsafe(12)
        ini = os.path.join(self.work, "vykInst.ini")
        with open(ini, "w") as out:
            out.write("[server]\nhost=localhost:%d\nuser=anonymous\npassword=%s\ntls=%s\n"
                      "cafile=ca.pem\n\n%s" % (port, self.password, "implicit" if self.options.implicit else "required",
                                                digests))
        return ini

    def prepare_target(self):
        os.makedirs(self.target)
        for name in KEPT:
            with open(os.path.join(self.target, name), "w") as out:
                out.write("my own " + name + "\n")
        with open(os.path.join(self.target, "vyk.exe"), "w") as out:
            out.write("an old vyk.exe\n")
        with open(os.path.join(self.target, "vyk1ul.txt"), "w") as out:
            out.write("Laptop: session 1\n")

    def desktop(self):
        folder = self.wine(self.options.lnk_fields, "--desktop", text=True).stdout.strip()
        if not folder:
            raise Failure("the shell names no desktop folder")
        unix = self.wine("winepath", "-u", folder, text=True).stdout.strip()
        return unix

    def start(self, installer, ini):
        """Starts the installer; without `ini` it reads the vykInst.ini beside it."""
        env = dict(os.environ, LC_ALL="en_US.UTF-8", VYK_MARK_FOLDER=windows_path(self.marks))
        env.pop("VYKINST_CONFIG", None)
        if ini:
            env["VYKINST_CONFIG"] = windows_path(ini)
        self.installer = subprocess.Popen([self.options.wine, installer], cwd=self.target, env=env,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def script(self, installer, ini, start):
        """Runs the installer from a batch file as an administrator would, with `start /wait` or called
        with its output into a file; returns its status and that output."""
        batch = os.path.join(self.work, "install.cmd")
        printed = os.path.join(self.work, "printed.txt")
        command = '"%s" --folder "%s" --start --editor' % (windows_path(installer), windows_path(self.target))
        command = 'start "" /wait ' + command if start else command + ' > "%s"' % windows_path(printed)
        # cmd reads a batch file in the OEM code page (437 for en_US).
        with open(batch, "w", newline="\r\n", encoding="cp437") as out:
            out.write('@echo off\n%s\nexit /b %%ERRORLEVEL%%\n' % command)
        env = dict(os.environ, LC_ALL="en_US.UTF-8", VYKINST_CONFIG=windows_path(ini),
                   VYK_MARK_FOLDER=windows_path(self.marks))
        # From the target folder, as the window's run.
        done = subprocess.run([self.options.wine, "cmd", "/c", windows_path(batch)], cwd=self.target, env=env,
                              capture_output=True, timeout=180)
        output = ""
        if os.path.exists(printed):
            with open(printed, encoding="utf-8", errors="replace") as out:
                output = out.read()
        return done.returncode, output

    def local_app_data(self):
        """The user's local application data folder, as Windows spells it."""
        return self.wine("cmd", "/c", "echo %LOCALAPPDATA%", text=True).stdout.strip()

    def logs(self):
        """The runs' logs, newest last, from the user's local application data."""
        local = self.local_app_data()
        folder = os.path.join(self.wine("winepath", "-u", local, text=True).stdout.strip(), "vykInst")
        names = sorted(n for n in os.listdir(folder) if n.startswith("vykInst-")) if os.path.isdir(folder) else []
        return folder, names

    def answer(self, title, *keys):
        dialog = wait_for("the dialog " + title, lambda: window_named(title))
        time.sleep(0.5)
        xdotool("windowactivate", dialog)
        xdotool("key", "--window", dialog, *keys)
        wait_for("the dialog " + title + " to close", lambda: window_named(title) is None, 20)

    def check(self, desktop_before):
        problems = []
        for name in sorted(os.listdir(self.product)):
            if not os.path.isfile(os.path.join(self.product, name)):
                continue  # by-hash/: the same files by their content
            got = os.path.join(self.target, name)
            if name in KEPT:
                with open(got) as kept:
                    if kept.read() != "my own " + name + "\n":
                        problems.append(name + " was replaced although it is kept")
            elif not os.path.exists(got) or sha(got) != sha(os.path.join(self.product, name)):
                problems.append(name + " is not the served file")
        leftovers = [n for n in os.listdir(self.target) if n.startswith("~$")]
        if leftovers:
            problems.append("staging files left: %s" % leftovers)
        if os.path.exists(os.path.join(self.target, "vyk1ul.txt")):
            problems.append("the sessions file was not deleted")

        windows_target = windows_path(self.target)
        started = os.path.join(self.marks, "vyk.exe.started")
        if not os.path.exists(started):
            problems.append("vyk.exe was not started")
        else:
            with open(started, encoding="utf-8-sig") as mark:
                lines = mark.read().splitlines()
            if lines[0].lower() != windows_target.lower() or lines[-1].lower() != windows_target.lower() + "\\vyk.exe":
                problems.append("vyk.exe ran as %r in %r, not from %r" % (lines[-1], lines[0], windows_target))
        # The setup, which may ask for elevation, runs from a private copy in a folder of its own.
        editor = os.path.join(self.marks, SETUP + ".started")
        if not os.path.exists(editor):
            problems.append("the editor's setup was not started")
        else:
            with open(editor, encoding="utf-8-sig") as mark:
                lines = mark.read().splitlines()
            private = (self.local_app_data() + "\\vykInst\\setup-").lower()
            if not lines[0].lower().startswith(private) or lines[-1].lower() != (lines[0] + "\\" + SETUP).lower():
                problems.append("the editor's setup ran as %r in %r, not from a private copy in %r..."
                                % (lines[-1], lines[0], private))

        link = os.path.join(desktop_before, "vyk.lnk")
        if not os.path.exists(link):
            problems.append("no vyk.lnk on the desktop " + desktop_before)
        else:
            fields = self.wine(self.options.lnk_fields, windows_path(link)).stdout.decode("utf-8").split("\n")
            expected = [windows_target + "\\vyk.exe", "", "quillnest", windows_target + "\\"]
            got = [f.rstrip("\r") for f in fields[:4]]
            if [g.lower() for g in got[:1]] != [e.lower() for e in expected[:1]] or got[1:3] != expected[1:3] \
                    or got[3].rstrip("\\").lower() != expected[3].rstrip("\\").lower():
                problems.append("shortcut fields %r, expected %r" % (got, expected))
        return problems

    def stop(self):
        if self.installer and self.installer.poll() is None:
            self.installer.kill()
            self.installer.wait()
        if self.server:
            if self.options.https_mirror:
                self.server.terminate()  # nginx's master ends its workers
            elif self.options.tls:
                self.server.kill()
            else:
                self.server.stdin.close()
            self.server.wait(10)


def geometry(window):
    values = dict(line.split("=") for line in
                  subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True,
                                 text=True).stdout.split())
    return int(values["WIDTH"]), int(values["HEIGHT"])


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    for name in ("installer", "program", "lnk_fields", "ftpd", "make_product"):
        parser.add_argument("--" + name.replace("_", "-"), required=True)
    parser.add_argument("--wine", default="/usr/lib/wine/wine64")
    parser.add_argument("--screenshot", help="a PNG of the window before the click")
    parser.add_argument("--tls", action="store_true", help="FTPS from vsftpd, its authority named by cafile=")
    parser.add_argument("--implicit", action="store_true", help="with --tls: implicit FTPS (TLS from the first byte)")
    parser.add_argument("--zip-script", help="scripts/windows-zip: install from the signed download it makes")
    parser.add_argument("--publish", help="vykPublish.exe, which makes the download's vykInst.ini")
    parser.add_argument("--command-line", action="store_true", help="a batch file runs it without the window")
    parser.add_argument("--drop-once", metavar="NAME",
                        help="the data connection of NAME breaks halfway once; the run must go on from there")
    parser.add_argument("--https-mirror", action="store_true",
                        help="with --command-line: the server is down; nginx serves the files over HTTPS")
    parser.add_argument("--signed-release", action="store_true",
                        help="with --command-line: the settings hold the distributor's key; minisign signs")
    options = parser.parse_args()

    work = tempfile.mkdtemp(prefix="vykinst-e2e-")
    run = Run(options, work)
    # The logs of these runs go with them.
    folder, before = run.logs()
    had_folder = os.path.isdir(folder)
    try:
        ini = run.serve()
        run.prepare_target()
        desktop = run.desktop()
        if os.path.exists(os.path.join(desktop, "vyk.lnk")):
            os.remove(os.path.join(desktop, "vyk.lnk"))
        if options.command_line:
            status, printed = run.script(options.installer, ini, start=True)
            if status != 3 or os.path.exists(os.path.join(run.target, "tlscore.dll")):
                raise Failure("with a session listed the script's status is %d, not 3, or files were fetched: %s"
                              % (status, printed))
            with open(os.path.join(run.target, "vyk1ul.txt"), "w"):
                pass
            status, printed = run.script(options.installer, ini, start=False)
            if status != 0 or "Installed." not in printed:
                raise Failure("the script's status is %d, not 0; it printed: %s" % (status, printed))
            wait_for("vyk.exe to start", lambda: os.path.exists(os.path.join(run.marks, "vyk.exe.started")), 20)
            problems = run.check(desktop)
            folder, after = run.logs()
            made = [name for name in after if name not in before]
            if len(made) != 2:
                problems.append("the two runs left %d logs in %s, not 2" % (len(made), folder))
            else:
                with open(os.path.join(folder, made[-1]), encoding="utf-8") as log:
                    text = log.read()
                lines = ["without the window", "Fetched vyk.exe", "Started ", "End: installed (exit status 0)"]
                if options.signed_release:
                    lines += ["Release 2027.1, signed by key ", "Release 2027.1 placed in the folder"]
                if options.drop_once:
                    lines += ["%s broke off at " % options.drop_once, "%s went on from byte " % options.drop_once]
                if options.https_mirror:
                    lines += ["Mirrors, tried in turn after the server: " + run.mirror, "Left ftp://127.0.0.1:",
                              "going on with " + run.mirror, ", verified, from " + run.mirror]
                for line in lines:
                    if line not in text:
                        problems.append("the log lacks %r" % line)
                if run.password in text:
                    problems.append("the log holds the password")
            if problems:
                raise Failure("; ".join(problems))
            how = " over implicit FTPS" if options.implicit else " over FTPS" if options.tls else \
                " from a signed release" if options.signed_release else \
                " from an HTTPS mirror" if options.https_mirror else ""
            print("end-to-end installation under Wine from a batch file%s: 1 passed, 0 failed" % how)
            return 0
        if options.zip_script:
            run.start(run.make_download(ini), None)
        else:
            run.start(options.installer, ini)
        window = wait_for("the installer window", lambda: window_named("vyk Quillnest Installer"))
        time.sleep(1.5)  # the first activation fills the list and checks the free space
        if options.screenshot:
            subprocess.run(["import", "-window", window, options.screenshot], check=False)
        width, height = geometry(window)
        xdotool("mousemove", "--window", window, str(370 + 54), str(height - 83 + 9 + 17), "click", "1")
        # The sessions file lists one session: "No" (after OK in the tab
        # order) declares the report wrong; OK on the editor question.
        run.answer("1x active", "Tab", "Return")
        run.answer("webedit html editor Installieren ?", "Return")
        wait_for("the installer to end", lambda: run.installer.poll() is not None, 120)
        wait_for("vyk.exe to start", lambda: os.path.exists(os.path.join(run.marks, "vyk.exe.started")), 20)
        problems = run.check(desktop)
        folder, after = run.logs()
        made = [name for name in after if name not in before]
        if not made:
            problems.append("the run left no log in " + folder)
        else:
            with open(os.path.join(folder, made[-1]), encoding="utf-8") as log:
                text = log.read()
            if "(window)" not in text or "End: installed" not in text:
                problems.append("the log does not tell the run: " + text[-500:])
        if problems:
            raise Failure("; ".join(problems))
        how = " over FTPS" if options.tls else " from the signed download" if options.zip_script else ""
        print("end-to-end installation under Wine%s: 1 passed, 0 failed" % how)
        return 0
    except Failure as failure:
        print("end-to-end installation under Wine failed: %s" % failure, file=sys.stderr)
        # What the screen showed then (an error box, say), kept beside the screenshot.
        if options.screenshot:
            shown = os.path.splitext(options.screenshot)[0] + "-failure.png"
            subprocess.run(["import", "-window", "root", shown], check=False)
            print("the screen at that moment: " + shown, file=sys.stderr)
        commands = os.path.join(work, "commands.log")
        if os.path.exists(commands):
            print("server saw:\n" + open(commands).read(), file=sys.stderr)
        folder, names = run.logs()
        for name in (n for n in names if n not in before):
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as log:
                print("the run's log %s:\n%s" % (name, log.read()), file=sys.stderr)
        return 1
    finally:
        run.stop()
        for name in run.logs()[1]:
            if name not in before:
                os.remove(os.path.join(folder, name))
        if not had_folder and os.path.isdir(folder) and not os.listdir(folder):
            os.rmdir(folder)
        if os.environ.get("VYKINST_KEEP_E2E") != "1":
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
