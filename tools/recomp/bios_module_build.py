#!/usr/bin/env python3
"""Builds a loadable BIOS module from a BIOS image: translate, compile, check, publish.

  bios_module_build.py --dump <image> --toolchain <tc> --stem <STEM> --out <module.so>
                       --flavor 2 --arch-abi <tag> --compiler gcc|tcc [--gcc <path> | --tcc <path>]

Progress goes to stdout as lines the runtime reads by prefix ("dump:", "emit:", "compile:",
"self-check:", then "PSX_BIOS_MODULE_PUBLISHED <path>"). The module is written under a
temporary name and renamed onto --out only after it passed the self-check, so a failed build
never leaves a file there; its size and SHA-256 are published first, in the file beside it with
".sum" for its extension ("# quillmere module bytes=.. sha256=.."), which the runtime checks
before it maps the module. Exit status 0 only when the module is in place.

The translation runs through the toolchain's recompiler, <tc>/quillmere-bios, when it is there.
The image's function entries and layout (kernel and shell copies) come from a profile in
<tc>/bios_profiles/<STEM>.json whose CRC matches the image; without one, functions are
discovered from the reset and exception vectors and the image is taken as plain ROM code.
"""
import argparse
import ctypes
import json
import os
import re
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from recomp.emit_module import CODEGEN_HASH  # noqa: E402
from recomp.publish import module_record, publish, write_synced  # noqa: E402

ROM_SIZE = 0x80000


def say(line):
    print(line, flush=True)


def fail(msg):
    say(f"error: {msg}")
    sys.exit(1)


def header_abi(header):
    """The interface's number as the header the module is compiled against states it."""
    try:
        with open(header, encoding="utf-8", errors="replace") as fh:
            m = re.search(r"\bPSX_BIOS_MODULE_ABI\s*=\s*(0[xX][0-9A-Fa-f]+|\d+)", fh.read())
    except OSError as e:
        fail(f"cannot read {header}: {e}")
    if not m:
        fail(f"no PSX_BIOS_MODULE_ABI in {header}")
    return int(m.group(1), 0)


def translate_to(toolchain, words):
    """Runs the translator: the toolchain's recompiler when it ships one (a player's toolchain
    beside the program), else the package beside this script (the build tree's own use)."""
    recompiler = os.path.join(toolchain, "quillmere-bios")
    if os.path.isfile(recompiler):
        say(f"emit: running {recompiler}")
        try:
            r = subprocess.run([recompiler] + words, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        except OSError as e:
            fail(f"cannot run the recompiler {recompiler}: {e}")
        if r.stdout:
            print(r.stdout, end="", flush=True)
        if r.returncode != 0:
            fail("translation failed")
        return
    from recomp import cli
    try:
        cli.main(words)
    except SystemExit as e:
        if e.code:
            fail("translation failed")


def main(argv=None):
    ap = argparse.ArgumentParser(prog="bios_module_build.py")
    ap.add_argument("--dump", required=True)
    ap.add_argument("--toolchain", required=True)
    ap.add_argument("--stem", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--flavor", type=int, default=2)
    ap.add_argument("--arch-abi", default="")
    ap.add_argument("--compiler", choices=("gcc", "tcc"), default="gcc")
    ap.add_argument("--gcc")
    ap.add_argument("--tcc")
    args = ap.parse_args(argv)
    if args.flavor != 2:
        fail(f"module flavour {args.flavor} is not built by this script")

    try:
        with open(args.dump, "rb") as fh:
            data = fh.read()
    except OSError as e:
        fail(f"cannot read the image: {e}")
    if len(data) != ROM_SIZE:
        fail(f"{args.dump}: {len(data)} bytes, a BIOS image has {ROM_SIZE}")
    crc = zlib.crc32(data) & 0xFFFFFFFF
    say(f"dump: {args.dump}: {len(data)} bytes, CRC-32 {crc:08X}")

    include = os.path.join(args.toolchain, "include")
    if not os.path.isfile(os.path.join(include, "bios_module_abi.h")):
        fail(f"no bios_module_abi.h in {include}")
    abi_want = header_abi(os.path.join(include, "bios_module_abi.h"))
    out = os.path.abspath(args.out)
    out_dir = os.path.dirname(out)
    os.makedirs(out_dir, exist_ok=True)

    translate = ["module", "--image", args.dump, "--image-id", args.stem]
    profile = os.path.join(args.toolchain, "bios_profiles", f"{args.stem}.json")
    with_profile = False
    if os.path.isfile(profile):
        with open(profile) as fh:
            p = json.load(fh)
        if p.get("crc32") == crc:
            translate += ["--profile", profile]
            with_profile = True
        else:
            say(f"emit: the profile {profile} describes another image; discovering functions instead")
    if not with_profile:
        translate += ["--discover"]
    say(f"emit: translating {args.stem} ({'entry list' if with_profile else 'discovery from the vectors'})")

    with tempfile.TemporaryDirectory(prefix="bm-", dir=out_dir) as work:
        src = os.path.join(work, f"{args.stem}_{crc:08X}.c")
        translate_to(args.toolchain, translate + ["--out", src])

        if args.compiler == "tcc":
            cc = args.tcc or "tcc"
            cmd = [cc, "-shared", "-fPIC", "-O1", "-I", include, "-o"]
        else:
            cc = args.gcc or "gcc"
            cmd = [cc, "-shared", "-fPIC", "-O1", "-fwrapv", "-fno-strict-aliasing", "-fvisibility=hidden",
                   "-Wno-unused-label", "-Wno-unused-variable", "-I", include, "-o"]
        tmp = os.path.join(work, "module.so")
        say(f"compile: {cc} -> {os.path.basename(out)}")
        r = subprocess.run(cmd + [tmp, src], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if r.stdout:
            print(r.stdout, end="", flush=True)
        if r.returncode != 0 or not os.path.isfile(tmp):
            fail(f"{cc} exited {r.returncode}")

        try:
            lib = ctypes.CDLL(tmp)
            lib.psx_bios_module_abi.restype = ctypes.c_uint32
            lib.psx_bios_module_codegen_hash.restype = ctypes.c_uint32
            abi, hsh = lib.psx_bios_module_abi(), lib.psx_bios_module_codegen_hash()
            _ = lib.psx_bios_module_init, lib.psx_bios_module_backend
        except (OSError, AttributeError) as e:
            fail(f"the built module does not load: {e}")
        if abi != abi_want or hsh != CODEGEN_HASH:
            fail(f"the built module reports ABI {abi:08X} and hash {hsh:08X}")
        say(f"self-check: ABI {abi:08X}, codegen hash {hsh:08X}, four exports")

        with open(tmp, "rb") as fh:
            module = fh.read()
        # The record first: a start that finds the module finds what it should be.
        for data, final in (((module_record(module) + "\n").encode(), os.path.splitext(out)[0] + ".sum"),
                            (module, out)):
            final_tmp = os.path.join(out_dir, f".{os.path.basename(final)}.tmp")
            write_synced(final_tmp, data)
            publish(final_tmp, final)
    say(f"PSX_BIOS_MODULE_PUBLISHED {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
