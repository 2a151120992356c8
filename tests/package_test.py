#!/usr/bin/env python3
"""What `cmake --install` and the Debian package hold, and that the installed
orvale-cli runs from there.

    tests/package_test.py BUILD_DIR [--gui]

Installs the build into a scratch DESTDIR, then builds the package with
cpack into a scratch folder and unpacks it with dpkg -x into another; both
trees must hold the programs, the desktop entry, the icons, the manual page
and the bash completion, and `orvale-cli --version` must run from each.
Exit status 0 when all holds, 1 otherwise (one line per fault).
"""

import glob
import gzip
import os
import shutil
import subprocess
import sys
import tempfile

TIMEOUT = 120  # seconds for each outside program


def expected_files(gui):
    files = [
        "usr/bin/orvale-cli",
        "usr/share/man/man1/orvale-cli.1.gz",
        "usr/share/bash-completion/completions/orvale-cli",
    ]
    if gui:
        files += ["usr/bin/orvale", "usr/share/applications/orvale.desktop",
                  "usr/share/icons/hicolor/scalable/apps/orvale.svg"]
        files += [f"usr/share/icons/hicolor/{s}x{s}/apps/orvale.png" for s in (16, 24, 32, 48, 64, 128, 256)]
    return files


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, timeout=TIMEOUT, **kwargs)


def check_tree(root, gui, what):
    faults = []
    for name in expected_files(gui):
        path = os.path.join(root, name)
        if not os.path.isfile(path) or os.path.islink(path):
            faults.append(f"{what}: {name} missing")
    cli = os.path.join(root, "usr/bin/orvale-cli")
    if os.path.isfile(cli):
        if not os.access(cli, os.X_OK):
            faults.append(f"{what}: usr/bin/orvale-cli is not executable")
        # Run from a directory of its own, with a home of its own.
        with tempfile.TemporaryDirectory() as home:
            env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home)
            r = run([cli, "--version"], cwd=home, env=env)
            if r.returncode != 0 or not r.stdout.startswith("orvale-cli (Orvale) "):
                faults.append(f"{what}: orvale-cli --version gave {r.returncode}: {r.stdout!r} {r.stderr!r}")
    man = os.path.join(root, "usr/share/man/man1/orvale-cli.1.gz")
    if os.path.isfile(man):
        with gzip.open(man, "rt", encoding="utf-8") as f:
            page = f.read(1 << 20)
        if not page.startswith(".TH ORVALE-CLI 1") or ".SS copy" not in page:
            faults.append(f"{what}: the manual page is not orvale-cli(1)")
    completion = os.path.join(root, "usr/share/bash-completion/completions/orvale-cli")
    if os.path.isfile(completion) and shutil.which("bash"):
        script = (f'source "{completion}"; COMP_WORDS=(orvale-cli co); COMP_CWORD=1; _orvale_cli; '
                  'echo "${COMPREPLY[*]}"')
        r = run(["bash", "--norc", "-c", script])
        if r.stdout.strip() != "copy":
            faults.append(f"{what}: the bash completion gave {r.stdout!r} {r.stderr!r}")
    desktop = os.path.join(root, "usr/share/applications/orvale.desktop")
    if gui and os.path.isfile(desktop):
        with open(desktop, encoding="utf-8") as f:
            entry = f.read(1 << 16)
        if "Exec=orvale" not in entry or "Icon=orvale" not in entry:
            faults.append(f"{what}: the desktop entry does not start orvale with its icon")
    return faults


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(argv[1])
    gui = "--gui" in argv[2:]
    faults = []
    with tempfile.TemporaryDirectory() as scratch:
        root = os.path.join(scratch, "destdir")
        r = run(["cmake", "--install", build, "--prefix", "/usr"], env=dict(os.environ, DESTDIR=root))
        if r.returncode != 0:
            faults.append(f"cmake --install failed: {r.stderr.strip()}")
        else:
            faults += check_tree(root, gui, "cmake --install")

        if shutil.which("dpkg-deb") is None:
            print("dpkg-deb missing: the package is not checked")
        else:
            out = os.path.join(scratch, "package")
            r = run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out])
            debs = glob.glob(os.path.join(out, "*.deb"))
            if r.returncode != 0 or len(debs) != 1:
                faults.append(f"cpack -G DEB failed: {r.stdout.strip()} {r.stderr.strip()}")
            else:
                deb = debs[0]
                fields = run(["dpkg-deb", "-f", deb, "Package", "Depends"]).stdout
                if "Package: orvale" not in fields:
                    faults.append(f"the package is not called orvale: {fields!r}")
                wanted = ["libsodium23", "libssl3", "libstdc++6"]
                if gui:
                    wanted += ["libqt6widgets6", "qt6-qpa-plugins"]
                for dependency in wanted:
                    if dependency not in fields:
                        faults.append(f"the package does not depend on {dependency}: {fields!r}")
                unpacked = os.path.join(scratch, "unpacked")
                r = run(["dpkg", "-x", deb, unpacked])
                if r.returncode != 0:
                    faults.append(f"dpkg -x failed: {r.stderr.strip()}")
                else:
                    faults += check_tree(unpacked, gui, "the package")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
