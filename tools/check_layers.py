#!/usr/bin/env python3
"""Lists every #include under src/ that runs up the layering, and fails on any crossing that
tools/layers_allow.txt does not name.

The layers, from the ground up (a folder may include its own layer and the layers below it;
folders on one line are peers and may include each other):
"""
import os
import re
import sys

LAYERS = [
    ("util",),
    ("platform",),
    ("core",),
    ("config",),
    ("devices", "cdrom", "gpu"),
    ("content", "widescreen", "overlays", "savestate"),
    ("gl", "present", "framegen"),
    ("host",),
    ("mods",),
    ("diag",),
    ("launcher",),
]

LEVEL = {folder: n for n, row in enumerate(LAYERS) for folder in row}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def level_of(path):
    """The layer of a path relative to src/: its top folder's (None outside the table)."""
    return LEVEL.get(path.split("/", 1)[0])


def crossings(src):
    """(file, included path) for every include that runs to a higher layer."""
    found = []
    for dirpath, dirnames, filenames in os.walk(src):
        dirnames.sort()
        for name in sorted(filenames):
            if not name.endswith((".h", ".hpp", ".c", ".cpp", ".inc")):
                continue
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, src).replace(os.sep, "/")
            with open(full, encoding="utf-8", errors="replace") as fh:
                for line in fh:
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    if not os.path.exists(os.path.join(src, target)):
                        local = os.path.normpath(os.path.join(os.path.dirname(rel), target))
                        if not os.path.exists(os.path.join(src, local)):
                            continue  # a system or generated header
                        target = local.replace(os.sep, "/")
                    a, b = level_of(rel), level_of(target)
                    if a is not None and b is not None and b > a:
                        found.append((rel, target))
    return found


def read_allow(path):
    """The allowed crossings: 'file -> included' lines; '#' starts a comment."""
    allowed = set()
    if os.path.exists(path):
        with open(path, encoding="utf-8") as fh:
            for line in fh:
                line = line.split("#", 1)[0].strip()
                if not line:
                    continue
                lhs, sep, rhs = line.partition("->")
                if not sep:
                    sys.exit(f"{path}: not a 'file -> included' line: {line}")
                allowed.add((lhs.strip(), rhs.strip()))
    return allowed


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    src = os.path.join(root, "src")
    allow_path = os.path.join(root, "tools", "layers_allow.txt")
    if "--list" in sys.argv:
        for a, b in crossings(src):
            print(f"{a} -> {b}")
        return 0
    allowed = read_allow(allow_path)
    found = crossings(src)
    bad = [c for c in found if c not in allowed]
    stale = sorted(allowed - set(found))
    for a, b in bad:
        print(f"layering: src/{a} includes {b}, which sits on a higher layer")
    for a, b in stale:
        print(f"layering: allow-list entry '{a} -> {b}' no longer occurs; remove it")
    if bad or stale:
        print(f"layering: {len(bad)} new crossing(s), {len(stale)} stale allow-list entr(ies); "
              "see docs/architecture.md for the layers")
        return 1
    print(f"layering: {len(found)} allowed crossing(s) remain, none new")
    return 0


if __name__ == "__main__":
    sys.exit(main())
