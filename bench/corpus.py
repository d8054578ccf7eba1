#!/usr/bin/env python3
"""Writes a deterministic benchmark tree.

    corpus.py large DIR SCALE   about 200 * SCALE files, 400 MB * SCALE in all
    corpus.py small DIR SCALE   about 8000 * SCALE files in a deep tree

The same kind and scale always give the same bytes: every choice comes
from a generator seeded with the kind's name. Two thirds of the bytes of
the large files are text (prose and source-like lines drawn from a seeded
vocabulary) and one third random bytes, which deflate cannot shrink,
standing in for media and archives inside a download.
"""

import os
import random
import sys

LARGE_FILES = 200
LARGE_BYTES = 400_000_000
SMALL_FILES = 8000
SMALL_DIRS = 400
MAX_PATH = 99  # whole path fits the ustar name field without a prefix


def syllables(rng, count):
    consonants = "bcdfghklmnprstvwz"
    vowels = "aeiou"
    return [rng.choice(consonants) + rng.choice(vowels) + rng.choice(["", "n", "r", "s", "t"])
            for _ in range(count)]


def vocabulary(rng, count):
    parts = syllables(rng, 300)
    words = set()
    while len(words) < count:
        words.add("".join(rng.choice(parts) for _ in range(rng.choice([1, 1, 2, 2, 2, 3, 4]))))
    words = sorted(words)
    rng.shuffle(words)
    return words


class TextSource:
    """Pools of prose and code lines; files are runs of lines drawn from a pool."""

    def __init__(self, rng, pool_lines=40000):
        self.rng = rng
        words = vocabulary(rng, 6000)
        # Zipf-like weights: a few words are everywhere, most are rare.
        cumulative, total = [], 0.0
        for rank in range(len(words)):
            total += 1.0 / (rank + 1)
            cumulative.append(total)
        drawn = iter(rng.choices(words, cum_weights=cumulative, k=pool_lines * 24))
        self.prose = [self._prose_line(drawn) for _ in range(pool_lines)]
        self.code = [self._code_line(drawn) for _ in range(pool_lines)]

    def _prose_line(self, drawn):
        count = self.rng.randint(6, 16)
        line = " ".join(next(drawn) for _ in range(count))
        return line[:1].upper() + line[1:] + self.rng.choice([".", ".", ",", ";", ":", "?"]) + "\n"

    def _code_line(self, drawn):
        rng = self.rng
        indent = "    " * rng.choice([0, 1, 1, 2, 2, 2, 3, 3, 4])
        a, b, c = next(drawn), next(drawn), next(drawn)
        number = rng.choice([0, 1, 2, 8, 16, 64, 255, 1024, rng.randint(0, 99999)])
        body = rng.choice([
            f"if ({a}_{b} > {number}) {{",
            f"{a} = {b}_{c}({a}, {number});",
            f"return {a}->{b};",
            "}",
            "} else {",
            f"// {a} {b} {c} {next(drawn)} {next(drawn)}",
            f"for (int i = 0; i < {a}_count; ++i) {{",
            f"static const char* {a}_{b} = \"{c} {next(drawn)}\";",
            f"{a}.{b}({c}, {number}, \"{next(drawn)}\");",
            f"struct {a}_{b} {c};",
            f"#include \"{a}/{b}.h\"",
            "",
        ])
        return indent + body + "\n"

    def text(self, size, code):
        pool = self.code if code else self.prose
        lines = self.rng.choices(pool, k=size // 30 + 16)
        data = "".join(lines).encode()
        while len(data) < size:
            data += "".join(self.rng.choices(pool, k=size // 30 + 16)).encode()
        return data[:size]


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def large(root, scale):
    rng = random.Random("vext-bench-large")
    source = TextSource(rng)
    count = max(3, round(LARGE_FILES * scale))
    sizes = [min(16 << 20, max(64 << 10, int(rng.lognormvariate(13.8, 1.0)))) for _ in range(count)]
    # Each kind gets a third of the bytes exactly, so that the mix, and so
    # the cost per MB, is the same at every scale.
    for kind in range(3):
        factor = LARGE_BYTES * scale / 3 / sum(sizes[kind::3])
        sizes[kind::3] = [max(1, int(s * factor)) for s in sizes[kind::3]]
    for sub in ("docs", "src", "data"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    for i, size in enumerate(sizes):
        kind = i % 3
        if kind == 0:
            path, data = f"docs/chapter_{i:04d}.txt", source.text(size, code=False)
        elif kind == 1:
            path, data = f"src/module_{i:04d}.c", source.text(size, code=True)
        else:
            path, data = f"data/blob_{i:04d}.bin", rng.randbytes(size)
        write(os.path.join(root, path), data)


def small(root, scale):
    rng = random.Random("vext-bench-small")
    source = TextSource(rng, pool_lines=20000)
    names = vocabulary(rng, 800)
    dirs = [""]
    depth = {"": 0}
    for i in range(max(4, round(SMALL_DIRS * scale))):
        # Prefer recent directories as parents, which makes the tree deep.
        parent = dirs[-1 - min(len(dirs) - 1, int(rng.expovariate(0.15)))]
        if depth[parent] >= 7:
            parent = rng.choice(dirs[:8])
        name = f"{rng.choice(names)[:8]}{i}"
        path = f"{parent}/{name}" if parent else name
        if len(path) > MAX_PATH - 24:
            path, parent = name, ""
        dirs.append(path)
        depth[path] = depth[parent] + 1
        os.makedirs(os.path.join(root, path))
    extensions = [".c", ".h", ".py", ".txt", ".md", ".json", ".bin"]
    for i in range(max(8, round(SMALL_FILES * scale))):
        directory = rng.choice(dirs)
        extension = rng.choice(extensions)
        name = f"{rng.choice(names)[:10]}_{i}{extension}"
        path = f"{directory}/{name}" if directory else name
        # Median about 4 KB, from tens of bytes to a few hundred KB.
        size = min(400_000, max(16, int(rng.lognormvariate(8.3, 1.6))))
        if extension == ".bin":
            data = rng.randbytes(size)
        else:
            data = source.text(size, code=extension in (".c", ".h", ".py", ".json"))
        write(os.path.join(root, path), data)


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("large", "small"):
        sys.exit("usage: corpus.py large|small DIR SCALE")
    kind, root, scale = sys.argv[1], sys.argv[2], float(sys.argv[3])
    os.makedirs(root, exist_ok=True)
    (large if kind == "large" else small)(root, scale)


if __name__ == "__main__":
    main()
