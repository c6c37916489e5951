#!/usr/bin/env python3
"""Builds benchmark payloads from real files under /usr, the same for the
same arguments on the same machine (a fixed seed; files taken in sorted
order before shuffling).

    usr_payload.py real DIR FILES MB
        FILES regular files picked at random from /usr (none over 64 MB),
        at most MB megabytes in all, copied into DIR under their paths.
    usr_payload.py cut DIR FILES MB SOURCE
        the first MB megabytes of the files of SOURCE (a tree made by
        `real`), read in sorted order as one stream, cut into FILES files
        of equal size, 100 to a directory.

Prints "files bytes directories" of what it wrote.
"""
import os
import random
import shutil
import sys

SEED = 20261215


def usr_files():
    found = []
    for top, dirs, names in os.walk("/usr"):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(top, name)
            try:
                st = os.lstat(path)
            except OSError:
                continue
            if os.path.isfile(path) and not os.path.islink(path) and 0 < st.st_size <= 64 << 20 \
                    and os.access(path, os.R_OK):
                found.append((path, st.st_size))
    return found


def real(root, files, mb):
    candidates = usr_files()
    random.Random(SEED).shuffle(candidates)
    limit = mb << 20
    total = 0
    picked = 0
    dirs = set()
    for path, size in candidates:
        if picked == files:
            break
        if total + size > limit:
            continue
        dest = os.path.join(root, path.lstrip("/"))
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        dirs.add(os.path.dirname(dest))
        shutil.copyfile(path, dest)
        total += size
        picked += 1
    print(picked, total, len(dirs))


def stream(source):
    for top, dirs, names in os.walk(source):
        dirs.sort()
        for name in sorted(names):
            with open(os.path.join(top, name), "rb") as f:
                while True:
                    block = f.read(1 << 20)
                    if not block:
                        break
                    yield block


def cut(root, files, mb, source):
    total = mb << 20
    each = total // files
    data = stream(source)
    pending = b""
    written = 0
    for i in range(files):
        while len(pending) < each:
            pending += next(data)
        directory = os.path.join(root, f"d{i // 100:04d}")
        if i % 100 == 0:
            os.makedirs(directory, exist_ok=True)
        with open(os.path.join(directory, f"f{i:05d}"), "wb") as f:
            f.write(pending[:each])
        pending = pending[each:]
        written += each
    print(files, written, (files + 99) // 100)


def main():
    kind, root, files, mb = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    os.makedirs(root, exist_ok=True)
    if kind == "real":
        real(root, files, mb)
    else:
        cut(root, files, mb, sys.argv[5])


if __name__ == "__main__":
    main()
