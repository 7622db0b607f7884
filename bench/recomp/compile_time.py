#!/usr/bin/env python3
"""Translation and compile time of the longest translated functions.

Each unit is given as the translator's own command line (`game ...` or `bios ...`, as the build
translates it). The unit is translated (timed: decoding, discovery and analysis), its longest
functions are emitted alone (timed) into a file of their own, which is compiled with the build's
flags for generated code (timed: the compiler's user CPU time and the wall time). One line per
function; nothing is asserted.

  compile_time.py --cxx g++ --flags "-O1 ..." --include SRC [--top N] -- UNIT [-- UNIT ...]
"""
import argparse
import os
import resource
import shlex
import subprocess
import sys
import tempfile
import time

from recomp import cli, emit


def translate(argv):
    """The unit of the command line, and the seconds its translation took."""
    args = cli.build_parser().parse_args(argv + ["--out-dir", "."])
    t0 = time.perf_counter()
    unit, _left = cli.game_unit(args) if args.cmd == "game" else cli.bios_unit(args, "bios")
    return unit, time.perf_counter() - t0


def alone(unit, f):
    """A unit of f alone, translated as in its own unit (a game function that runs off its end
    leaves with `pc` instead of calling the next one)."""
    one = emit.Unit(unit.flavour, unit.image, [f], prefix=unit.prefix, patch_ranges=unit.patch_ranges,
                    gather=unit.gather)
    for attr in ("restore_state", "builtin", "shell_entry", "deliver_event_ret", "image_id", "bundled"):
        if hasattr(unit, attr):
            setattr(one, attr, getattr(unit, attr))
    return one


def compile_seconds(cxx, flags, include, path):
    """(user CPU seconds, wall seconds) of compiling the file."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_utime
    t0 = time.perf_counter()
    r = subprocess.run([cxx, *flags, f"-I{include}", f"-I{os.path.dirname(path)}", "-c", path, "-o", os.devnull],
                       capture_output=True, text=True)
    wall = time.perf_counter() - t0
    if r.returncode != 0:
        sys.exit(f"compile_time: {path} does not compile:\n{r.stderr[-4000:]}")
    return resource.getrusage(resource.RUSAGE_CHILDREN).ru_utime - before, wall


def main():
    argv = sys.argv[1:]
    units = []
    if "--" in argv:
        k = argv.index("--")
        rest = argv[k + 1:]
        argv = argv[:k]
        cur = []
        for a in rest + ["--"]:
            if a == "--":
                if cur:
                    units.append(cur)
                cur = []
            else:
                cur.append(a)
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cxx", required=True)
    ap.add_argument("--flags", required=True, help="the compile flags of generated code, one string")
    ap.add_argument("--include", required=True, help="the runtime's source folder")
    ap.add_argument("--top", type=int, default=1, help="functions measured per unit, longest first")
    opts = ap.parse_args(argv)
    flags = shlex.split(opts.flags)
    print(f"{'unit':<28} {'function':<34} {'insns':>6} {'KiB':>5} {'C++ KiB':>8} {'translate':>10} "
          f"{'emit':>7} {'compile':>8} {'wall':>7} {'s/KiB':>6}")
    worst = 0.0
    for argv_unit in units:
        unit, t_unit = translate(argv_unit)
        name = os.path.basename(next((a for a in argv_unit if a.endswith((".elf", ".exe", ".bin"))), argv_unit[0]))
        longest = sorted(unit.functions, key=lambda f: (-len(f.addrs), f.entry))[:opts.top]
        for f in longest:
            one = alone(unit, f)
            t0 = time.perf_counter()
            files = emit.emit_files(one, "alone", 1)
            t_emit = time.perf_counter() - t0
            with tempfile.TemporaryDirectory() as d:
                for n, text in files.items():
                    with open(os.path.join(d, n), "w") as fh:
                        fh.write(text)
                user, wall = compile_seconds(opts.cxx, flags, opts.include, os.path.join(d, "alone_00.cpp"))
            kib = 4 * len(f.addrs) / 1024
            worst = max(worst, user)
            print(f"{name:<28} {f.name:<34} {len(f.addrs):>6} {kib:>5.1f} {len(files['alone_00.cpp']) / 1024:>8.0f} "
                  f"{t_unit:>9.2f}s {t_emit:>6.2f}s {user:>7.1f}s {wall:>6.1f}s {user / kib:>6.1f}", flush=True)
    print(f"compile_time: the longest compile of one function took {worst:.1f} s of CPU time")


if __name__ == "__main__":
    main()
