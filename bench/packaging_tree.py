#!/usr/bin/env python3
"""Writes a deterministic product tree for the packaging benchmark.

    packaging_tree.py DIR small      about 27 MB in about 370 files
    packaging_tree.py DIR large      about 1.5 GB in about 20,000 files
    packaging_tree.py DIR files150k  about 300 MB in 150,000 files

The mix imitates an installed product: source and text files (compress
3-5x), binaries with structure (about 2x), images and archives that do not
compress, and a few files of tens of MB.  The same arguments always give
the same bytes.
"""
import os
import random
import sys

SHAPES = {
    # files, total bytes, number of big files, big file size range
    "small": (370, 27 << 20, 2, (4 << 20, 6 << 20)),
    "large": (20000, 1536 << 20, 12, (20 << 20, 60 << 20)),
    "files150k": (150000, 300 << 20, 2, (4 << 20, 8 << 20)),
}

WORDS = ("proc set if else foreach return namespace variable upvar list lappend "
         "string index range length expr incr global puts file join dirname tail "
         "open close read gets configure binary format scan regexp switch while "
         "install archive entry destination progress unpack setup license readme").split()


def line_pool(rng, count=20000):
    pool = []
    for _ in range(count):
        indent = " " * (4 * rng.randrange(4))
        words = " ".join(rng.choice(WORDS) for _ in range(rng.randrange(2, 12)))
        pool.append(indent + words + (" {" if rng.random() < 0.2 else ""))
    return pool


def text(rng, pool, size):
    out = []
    total = 0
    while total < size:
        chunk = "\n".join(rng.choices(pool, k=512)) + "\n"
        out.append(chunk)
        total += len(chunk)
    return "".join(out).encode()[:size]


NIBBLES = bytes(b & 0x0F for b in range(256))


def structured(rng, size):
    # Bytes of 4 bits of entropy each, in runs: machine code and tables.
    return rng.randbytes(size).translate(NIBBLES)


def main():
    root, shape = sys.argv[1], sys.argv[2]
    files, total, big, big_range = SHAPES[shape]
    rng = random.Random(20260101 + files)
    pool = line_pool(rng)
    sizes = [rng.randrange(*big_range) for _ in range(big)]
    rest = total - sum(sizes)
    weights = [rng.lognormvariate(0, 1.5) for _ in range(files - big)]
    scale = rest / sum(weights)
    sizes += [max(0, int(w * scale)) for w in weights]
    rng.shuffle(sizes)
    kinds = ("text", "text", "text", "structured", "random")
    extensions = {"text": (".tcl", ".txt", ".html", ".c"), "structured": (".so", ".bin"),
                  "random": (".png", ".gif", ".jpg", ".zip")}
    for i, size in enumerate(sizes):
        kind = rng.choice(kinds)
        directory = os.path.join(root, f"dir{i % 37:02d}", f"sub{i % 11}")
        os.makedirs(directory, exist_ok=True)
        name = f"file{i:05d}{rng.choice(extensions[kind])}"
        if kind == "text":
            data = text(rng, pool, size)
        elif kind == "structured":
            data = structured(rng, size)
        else:
            data = rng.randbytes(size)
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
