#!/usr/bin/env python3
"""Builds overlay shards from the capture store: read, discover, translate, compile, publish.

  compile_overlays.py --captures <overlay_captures.json> --game-toml <game.toml>
                      --recompiler <wrapper> --runtime-include <dir> --project-root <tc>
                      --out-dir <cache root> [--cps] --compiler gcc|tcc [--gcc <path>] [--tcc <path>]
  compile_overlays.py --game-toml <game.toml> --print-config-hash

Each captured window becomes at most one shard in
<out-dir>/<game id>/<gcc|tcc>/<arch>/cg22_0bea7895_gc<config hash>_f2/: its functions are found
from the window's dispatch entries, translated in the shard flavour and compiled with gcc or
tcc. The ".ranges" manifest is written first, then the library, each under a temporary name and
renamed; the manifest records the library's size and SHA-256 ("# quillmere module bytes=..
sha256=.."), which the runtime checks before it maps the library. "PSX_SHARD_PUBLISHED_LEN <n> "
and the n bytes of its path follow each new shard (so a folder's name may hold any byte, a line
feed too), "PSX_SHARD_RESULT ok=.. failed=.. skipped=.." ends the run. Other lines show a line
break inside a name as "\n", so each stays one line. A function the shard flavour cannot
translate is skipped (counted), never emitted wrong. Exit 0 when no shard failed.

Each shard is built in a folder ".build-<tag>" of the shard directory, owned through an exclusive
lock on ".build-<tag>.lock" beside it (see BuildFolder). Ended by SIGTERM, SIGINT or SIGHUP the
builder removes its folder before it exits; killed outright it leaves both, and the runtime
removes them once the lock is free.
"""
import argparse
import base64
import fcntl
import json
import os
import secrets
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from recomp import analysis, emit_shard  # noqa: E402
from recomp.analysis import Image, Refusal, Region  # noqa: E402
from recomp.publish import module_record, publish, write_synced  # noqa: E402

CODEGEN_GEN = 22
CODEGEN_HASH = 0x0BEA7895
FLAVOR = 2
MAX_RANGES = 16
KSEG0 = 0x80000000
PHYS = 0x1FFFFFFF


def _write(data):
    sys.stdout.flush()
    sys.stdout.buffer.write(data)
    sys.stdout.buffer.flush()


def say(line):
    """One line of output. File names keep their bytes (one that is not UTF-8 too), and a line
    break inside one is written as "\\n" or "\\r", so the line stays one line."""
    data = line.encode("utf-8", "surrogateescape").replace(b"\r", b"\\r").replace(b"\n", b"\\n")
    _write(data + b"\n")


def say_published(path):
    """A new shard: its path's bytes after their count, exactly as the file system names it."""
    name = os.fsencode(path)
    _write(b"PSX_SHARD_PUBLISHED_LEN %d " % len(name) + name + b"\n")


# ---- The configuration hash (the runtime's FNV-1a over game.toml's codegen sections) -------

class ConfigHash:
    def __init__(self):
        self.h = 0x8FA669A6

    def byte(self, b):
        self.h = ((self.h ^ b) * 16777619) & 0xFFFFFFFF

    def word(self, w):
        for i in range(4):
            self.byte((w >> (8 * i)) & 0xFF)

    def name(self, s):
        for b in s.encode():
            self.byte(b)
        self.byte(0)

    def words(self, n, values):
        self.name(n)
        vals = sorted(set(values))
        self.word(len(vals))
        for v in vals:
            self.word(v)


def _hex_list(table, key):
    out = []
    for v in table.get(key, []) or []:
        out.append(int(v, 16) if isinstance(v, str) else int(v))
    return out


# The [widescreen] keys whose values shape generated code (sprite tagging, the signed screen
# edges, the cull and backdrop sites, the 2D background's init function): the runtime hashes
# them and this builder does not, so with any of them set the hash would differ and the build
# refuses. The table's other keys (switches such as gte_game_mode or native_wide) only steer
# the runtime and leave the hash as it is.
UNHASHED_WIDESCREEN_KEYS = (("sprite_tag_funcs",), ("signed_x_bound",), ("cull",), ("backdrop",), ("bg2d", "init_func"))


def config_hash(doc):
    ws = doc.get("widescreen", {}) or {}
    for path in UNHASHED_WIDESCREEN_KEYS:
        value = ws
        for key in path:
            value = value.get(key) if isinstance(value, dict) else None
        if value:
            raise ValueError(f"[widescreen] {'.'.join(path)}: codegen sites are not hashed by this builder")
    rc = doc.get("recompiler", {}) or {}
    x = ConfigHash()
    x.words("sprite_tag_funcs", [])
    x.words("mod_function_entry_funcs", _hex_list(rc, "mod_function_entry_funcs"))
    mod_sites = _hex_list(rc, "mod_instruction_sites")
    if mod_sites:
        x.words("mod_instruction_sites", mod_sites)
    for n in ("cull_bias", "cull_range", "cull_a1", "cull_screen_x", "cull_slti", "cull_slti_lower", "cull_bltz", "cull_negsub",
              "cull_vxrange", "cull_depth", "cull_plane_nx", "cull_xclip_load", "cull_nclip_keep", "cull_nclip_exact",
              "cull_branch_keep", "cull_w_imms", "cull_h_imms", "backdrop_x", "backdrop_unsquash"):
        x.words(n, [])
    x.name("flags")
    for w in (0, 0, 0, 0, 0):  # auto screen x, auto backdrop, bg2d init, guard pixels, activation guard
        x.word(w)
    for n in ("signed_x_bounds", "cull_keep", "cull_angle", "aspect_cone"):
        x.name(n)
        x.word(0)
    for _ in range(8 + 3 * 3):  # the aspect cone's eight words and its three queue triples
        x.word(0)
    patches = sorted(((int(p["address"], 16) & PHYS, int(p["expected"], 16), int(p["replacement"], 16))
                      for p in rc.get("patch", []) or []))
    x.name("instruction_patches")
    x.word(len(patches))
    for a, e, r in patches:
        x.word(a)
        x.word(e)
        x.word(r)
    x.name("load_charge_batch")
    batch_on = bool(rc.get("load_charge_batch", False))
    x.word(1 if batch_on else 0)
    batch = _hex_list(rc, "load_charge_batch_funcs")
    if batch_on and not batch:
        batch = _hex_list(rc, "hot_funcs")
    batch.sort()
    x.word(len(batch))
    for v in batch:
        x.word(v)
    return x.h


def read_game(path):
    import tomllib
    with open(path, "rb") as fh:
        doc = tomllib.load(fh)
    game = doc.get("game", {}) or {}
    return str(game.get("id", "") or ""), config_hash(doc)


# ---- One window -----------------------------------------------------------------------------

def window_functions(win, skipped_why):
    """The window's image and its translatable functions; the reasons of skipped ones go to
    skipped_why."""
    base = int(win["load_addr"], 16)
    data = base64.b64decode(win["bytes_b64"])
    guard = int(win.get("guard_bytes", 0))
    end = base + len(data) - guard
    image = Image(data, [Region("text", base, 0, len(data))])
    segs = win.get("dispatch_entry_segments", {}) or {}
    kseg0 = {int(a, 16) for a in segs.get("kseg0", [])}
    seeds = set()
    for s in win.get("seeds", []) or win.get("dispatch_entry_pcs", []):
        a = int(s, 16)
        if segs and a not in kseg0:
            skipped_why.append(f"0x{a:08X}: entered only through kuseg/kseg1 (not built here)")
            continue
        seeds.add(a)
    in_scope = lambda a: base <= a < end  # noqa: E731
    kept = []
    for f in analysis.discover(image, sorted(seeds), in_scope):
        if f.speculative:
            continue
        if not f.addrs:
            continue
        if f.entry != f.addrs[0]:
            skipped_why.append(f"0x{f.entry:08X}: code below the entry")
            continue
        if len(emit_shard.ranges_of(f)) > MAX_RANGES:
            skipped_why.append(f"0x{f.entry:08X}: more than {MAX_RANGES} ranges")
            continue
        try:
            analysis.analyse(image, f)
        except Refusal as e:
            skipped_why.append(f"0x{f.entry:08X}: {e}")
            continue
        why = emit_shard.shard_refusal(f)
        if why:
            skipped_why.append(f"0x{f.entry:08X}: {why}")
            continue
        kept.append(f)
    return base, image, kept


def compile_c(args, src, out):
    if args.compiler == "tcc":
        cc = args.tcc or "tcc"
        cmd = [cc, "-shared", "-fPIC", "-I", args.runtime_include, "-o", out, src]
    else:
        cc = args.gcc or "gcc"
        cmd = [cc, "-shared", "-fPIC", "-O2", "-fwrapv", "-fno-strict-aliasing", "-Wno-unused-label",
               "-Wno-unused-variable", "-I", args.runtime_include, "-o", out, src]
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.stdout:
        # The compiler's words as it wrote them: they name the build folder, whose name may not
        # decode as text.
        _write(r.stdout if r.stdout.endswith(b"\n") else r.stdout + b"\n")
    return r.returncode == 0 and os.path.isfile(out), f"{os.path.basename(cc)} exited {r.returncode}"


class BuildFolder:
    """A private working folder in a shard directory that other processes may share (runs of
    the runtime, their builders). The lock on "<folder>.lock" is taken before the folder is
    made and held until it is gone again, and the system drops it when this process ends in
    any way: a folder whose lock can be taken was left by a builder that did not finish, which
    whoever opens the cache may remove (holding the lock while it does)."""

    def __init__(self, parent):
        self.parent = parent
        self.path = self.lock = None
        self.fd = -1

    def __enter__(self):
        while True:
            name = ".build-" + secrets.token_hex(6)
            lock = os.path.join(self.parent, name + ".lock")
            try:
                fd = os.open(lock, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o644)
            except FileExistsError:
                continue
            fcntl.flock(fd, fcntl.LOCK_EX)
            # A sweep may have found the new file unlocked and removed it before the lock was
            # taken: then this lock guards nothing, and another name is tried.
            try:
                ours = os.path.samestat(os.fstat(fd), os.stat(lock))
            except FileNotFoundError:
                ours = False
            if ours:
                try:
                    os.mkdir(os.path.join(self.parent, name), 0o700)
                except FileExistsError:
                    ours = False  # a folder an older builder left under this name
                    os.unlink(lock)
            if not ours:
                os.close(fd)
                continue
            os.write(fd, f"{os.getpid()}\n".encode())
            self.path, self.lock, self.fd = os.path.join(self.parent, name), lock, fd
            return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)
        try:
            os.unlink(self.lock)
        except FileNotFoundError:
            pass
        os.close(self.fd)
        return False


def end_on_signal(signo, _frame):
    """Turns a request to end into SystemExit, so the build folder in use is removed on the way
    out (and a compiler still running is killed by subprocess.run)."""
    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(s, signal.SIG_IGN)
    raise SystemExit(128 + signo)


def build_window(args, shard_dir, win, counts):
    why = []
    base, image, fns = window_functions(win, why)
    counts["skipped"] += len(why)
    for w in why:
        say(f"skip: {w}")
    if not fns:
        return
    region = base & PHYS & ~0xFFF
    key = emit_shard.shard_key(image, fns)
    name = f"{region:08X}_{key:08X}"
    so = os.path.join(shard_dir, name + ".so")
    ranges = os.path.join(shard_dir, name + ".ranges")
    if os.path.isfile(so) and os.path.isfile(ranges):
        say(f"cached: {so} ({len(fns)} functions)")
        counts["ok"] += 1
        return
    with BuildFolder(shard_dir) as work:
        src = os.path.join(work, name + ".c")
        with open(src, "w") as fh:
            fh.write(emit_shard.emit_shard(image, fns))
        tmp_so = os.path.join(work, name + ".so")
        ok, msg = compile_c(args, src, tmp_so)
        if not ok:
            say(f"error: {name}: {msg}")
            counts["failed"] += 1
            return
        with open(tmp_so, "rb") as fi:
            library = fi.read()
        tmp_ranges = os.path.join(work, f"{name}.ranges.tmp")
        write_synced(tmp_ranges, (emit_shard.manifest(image, fns) + module_record(library) + "\n").encode())
        publish(tmp_ranges, ranges)
        tmp_final = os.path.join(work, f"{name}.so.tmp")
        write_synced(tmp_final, library)
        publish(tmp_final, so)
    counts["ok"] += 1
    say_published(os.path.abspath(so))


def main(argv=None):
    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(s, end_on_signal)
    ap = argparse.ArgumentParser(prog="compile_overlays.py")
    ap.add_argument("--captures")
    ap.add_argument("--game-toml", required=True)
    ap.add_argument("--recompiler")
    ap.add_argument("--runtime-include")
    ap.add_argument("--project-root")
    ap.add_argument("--out-dir")
    ap.add_argument("--cps", action="store_true")
    ap.add_argument("--compiler", choices=("gcc", "tcc"), default="gcc")
    ap.add_argument("--gcc")
    ap.add_argument("--tcc")
    ap.add_argument("--arch-abi", default=os.environ.get("PSX_OVERLAY_ARCH_ABI", "linux-x64"))
    ap.add_argument("--print-config-hash", action="store_true")
    args = ap.parse_args(argv)
    try:
        game_id, chash = read_game(args.game_toml)
    except (OSError, ValueError) as e:
        say(f"error: {args.game_toml}: {e}")
        say("PSX_SHARD_RESULT ok=0 failed=1 skipped=0")
        return 1
    if args.print_config_hash:
        say(f"{chash:08X}")
        return 0
    counts = {"ok": 0, "failed": 0, "skipped": 0}
    try:
        for opt in ("captures", "out_dir", "runtime_include"):
            if not getattr(args, opt):
                raise ValueError(f"--{opt.replace('_', '-')} is required")
        if args.recompiler and not os.path.exists(args.recompiler):
            raise ValueError(f"the recompiler {args.recompiler} does not exist")
        if not os.path.isfile(os.path.join(args.runtime_include, "overlay_abi.h")):
            raise ValueError(f"no overlay_abi.h in {args.runtime_include}")
        if not game_id:
            raise ValueError("game.toml names no [game] id")
        with open(args.captures) as fh:
            windows = json.load(fh)
        shard_dir = os.path.join(args.out_dir, game_id, args.compiler, args.arch_abi,
                                 f"cg{CODEGEN_GEN}_{CODEGEN_HASH:08x}_gc{chash:08x}_f{FLAVOR}")
        os.makedirs(shard_dir, exist_ok=True)
    except (OSError, ValueError) as e:
        say(f"error: {e}")
        say("PSX_SHARD_RESULT ok=0 failed=1 skipped=0")
        return 1
    for win in windows:
        try:
            build_window(args, shard_dir, win, counts)
        except (OSError, ValueError, KeyError, Refusal) as e:
            say(f"error: window {win.get('load_addr', '?')}: {e}")
            counts["failed"] += 1
    say(f"PSX_SHARD_RESULT ok={counts['ok']} failed={counts['failed']} skipped={counts['skipped']}")
    return 0 if counts["failed"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
