#!/usr/bin/env python3
"""Checks the embedded HTML pages: tidy finds no error, every in-page link
has its anchor, every link stays in the page, and the manual starts with the
program's name, version and table of contents."""
import re
import shutil
import subprocess
import sys


def check(path, manual):
    failures = []
    tidy = shutil.which("tidy")
    if tidy is None:
        return ["tidy is not installed (Debian package tidy, tools/install-deps.sh)"]
    run = subprocess.run([tidy, "-q", "-e", path], capture_output=True, text=True, timeout=60)
    # tidy: 0 clean, 1 warnings only, 2 errors
    if run.returncode >= 2 or "Error:" in run.stderr:
        failures.append("tidy reports errors in %s:\n%s" % (path, run.stderr))
    if run.returncode == 1:
        failures.append("tidy reports warnings in %s:\n%s" % (path, run.stderr))
    data = open(path, "rb").read()
    try:
        text = data.decode("ascii")
    except UnicodeDecodeError as e:
        failures.append("%s: not plain ASCII (use character entities): %s" % (path, e))
        text = data.decode("latin-1")
    if not re.search(r'charset=iso-8859-1', text, re.I):
        failures.append("%s: no Latin-1 charset declared" % path)
    names = set(re.findall(r'<a\s+name="([^"]+)"', text, re.I))
    names |= set(re.findall(r'\sid="([^"]+)"', text, re.I))
    for href in re.findall(r'href="([^"]*)"', text, re.I):
        if not href.startswith("#"):
            failures.append("%s: link leaves the page: %s" % (path, href))
        elif href[1:] not in names:
            failures.append("%s: link without anchor: %s" % (path, href))
    if re.search(r'<img\b', text, re.I):
        failures.append("%s: holds a picture" % path)
    if manual:
        body = re.sub(r"<[^>]+>", " ", text)
        head = body[:2000]
        for must in ("ORV", "Version 2.0", "Contents"):
            if must not in head:
                failures.append("%s: the beginning does not name %r" % (path, must))
        if len(set(re.findall(r'href="(#[^"]+)"', text))) < 20:
            failures.append("%s: table of contents too short" % path)
    return failures


def main():
    failures = []
    for arg in sys.argv[1:]:
        manual = arg.endswith("orvhelp.html")
        failures += check(arg, manual)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
