"""Command line of the translator.

  recomp bios --image rom.bin [--elf rom.elf | --profile p.json | --discover --entry A ...] --prefix P --out-dir D
  recomp module --image rom.bin [--elf rom.elf | --profile p.json | --discover] --out module.c
  recomp game (--elf x.elf | --exe x.exe | --image x.bin --load-address A) [--discover] --out-dir D
  (bios and game: --no-step-runs takes every interlock step on its own, the reference for cycle checks)
  recomp profile --image rom.bin --elf rom.elf [--layout-only] --out p.json
  recomp roles
  recomp pad-rom in.bin out.bin
"""
import argparse
import json
import os
import struct
import sys
import zlib

from . import analysis, emit, emit_module, mips
from .analysis import Image, Region, Refusal
from .elf import Elf, ElfError

ROM_SIZE = 0x80000
TEXT_WINDOW = (0x80012000, 0x80014000)


def num(s):
    return int(s, 0)


def pair(s):
    lo, hi = s.split(":")
    return int(lo, 0), int(hi, 0)


def triple(s):
    a, b, c = s.split(":")
    return int(a, 0), int(b, 0), int(c, 0)


def fail(msg):
    print(f"recomp: error: {msg}", file=sys.stderr)
    sys.exit(1)


def _address(elf, value):
    """A number, or the name of an ELF symbol."""
    if value is None:
        return 0
    try:
        return int(value, 0)
    except ValueError:
        a = elf.symbol(value) if elf else None
        if a is None:
            fail(f"no symbol {value!r}")
        return a


def bios_regions(elf, args, image_len):
    """The ROM and the windows whose code runs elsewhere than it is stored: from the ELF's
    sections whose run address differs from their load address, or from the options."""
    regions = []
    windows = {}
    if elf:
        for s in elf.sections:
            if not s.loaded or s.vma == s.lma:
                continue
            lma = s.lma & 0x1FFFFFFF
            if not analysis.ROM_PHYS <= lma < analysis.ROM_PHYS + ROM_SIZE:
                continue
            kind = "kernel" if (s.vma & 0x1FFFFFFF) < 0x10000 else "shell"
            lo, hi, off = windows.get(kind, (s.vma, s.vma, lma - analysis.ROM_PHYS - 0))
            if kind in windows and lma - analysis.ROM_PHYS - (s.vma - lo) != off:
                fail(f"the {kind} sections are not copied as one block ({s.name})")
            windows[kind] = (min(lo, s.vma), max(hi, s.vma + s.size), off)
    for kind, opt in (("kernel", args.kernel), ("shell", args.shell)):
        if opt:
            run, rom, size = opt
            windows[kind] = (run, run + size, (rom & 0x1FFFFFFF) - analysis.ROM_PHYS)
    for kind in ("kernel", "shell"):
        if kind in windows:
            lo, hi, off = windows[kind]
            regions.append(Region(kind, lo, off, hi - lo))
    regions.append(Region("rom", 0xBFC00000, 0, image_len))
    return regions


def code_ranges_of(elf, image):
    out = []
    for s in elf.sections:
        if s.code and image.contains(s.vma):
            out.append((s.vma, s.vma + s.size))
    return sorted(out)


def build_functions(image, elf, args, in_scope, guard_addrs, flavour, symbols=None):
    if symbols is None and elf:
        symbols = [(a, s) for a, s, _n in elf.functions()]
    if args.discover or symbols is None:
        entries = list(args.entry or [])
        if flavour == "bios" and not args.entry_only:
            entries += [0xBFC00000, 0xBFC00180]
        if flavour == "game" and args.default_entry:
            entries.append(args.default_entry)
        if not entries:
            fail("discovery needs at least one entry")
        if flavour == "game":
            # The program's entry usually lies outside the text window (a PS-X EXE starts at the
            # start of its text): its code is followed through the whole image to where it
            # enters the window.
            seeds, maybe = analysis.window_seeds(image, entries, in_scope)
            if not seeds | maybe:
                lo, hi = args.text_range
                print(f"recomp: warning: no code in the text window 0x{lo:08X}-0x{hi:08X} is reached from "
                      + ", ".join(f"0x{e:08X}" for e in entries) + ": the unit has no functions")
            funcs = analysis.discover(image, seeds, in_scope, maybe)
        else:
            funcs = analysis.discover(image, entries, in_scope)
    else:
        syms = list(symbols) + [(a, 0) for a in (args.entry or [])]
        ranges = code_ranges_of(elf, image) if elf else [(r.run_base, r.run_base + r.size) for r in image.regions]
        funcs = analysis.functions_from_symbols(image, syms, ranges, in_scope)
    names = {}
    for a, _s, n in (elf.functions() if elf else []):
        names.setdefault(a, n)
    done, left = [], []
    for f in funcs:
        try:
            analysis.analyse(image, f, guard_addrs)
            done.append(f)
        except Refusal as e:
            if f.speculative:
                # An address that only looked like a function pointer: data, most likely.
                print(f"recomp: note: 0x{f.entry:08X} is no function: {e}")
            elif flavour == "game":
                # The interpreter runs game text the unit leaves out: the rest of the unit stands.
                name = f" ({names[f.entry]})" if f.entry in names else ""
                print(f"recomp: warning: function 0x{f.entry:08X}{name} left to the interpreter: {e}")
                left.append(f)
            elif flavour == "bios" and args.allow_untranslated:
                left.append(f)
            else:
                fail(str(e))
    return done, left


def write_files(out_dir, files):
    os.makedirs(out_dir, exist_ok=True)
    for name in sorted(files):
        path = os.path.join(out_dir, name)
        data = files[name].encode()
        try:
            with open(path, "rb") as fh:
                if fh.read() == data:
                    continue
        except OSError:
            pass
        tmp = path + ".tmp"
        with open(tmp, "wb") as fh:
            fh.write(data)
        os.replace(tmp, path)


def summary(unit, left):
    conts = sum(len(f.continuation_points()) for f in unit.functions)
    rows = conts + len(unit.functions) + (len(left) if unit.bios else 0)
    tables = sum(len(f.tables) for f in unit.functions)
    unresolved = sum(1 for f in unit.functions for a, i in f.insns.items()
                     if i.name == "jr" and i.rs != 31 and a not in f.tables)
    print(f"recomp: {unit.flavour} unit{' ' + unit.prefix if unit.prefix else ''}: {len(unit.functions)} functions, "
          f"{conts} continuation points, {rows} rows, {len(left)} untranslated, {tables} jump tables, "
          f"{unresolved} unresolved indirect jumps")


def refuse_rows_in_patch_ranges(image, funcs, patch, elf):
    """A guarded range may not hold an address the dispatcher enters a translated function at
    (its entry or a continuation point): once the range is written, the guard there stops the
    function where it started, with `pc` on that same address, whose row the dispatcher then
    runs again (the rest of the body still matches, so it stays dispatchable) - for ever. A
    range has to start after such an address, so that the guard stops the code on an address
    without a row, which the interpreter takes over."""
    names = {a: n for a, _s, n in elf.functions()} if elf else {}
    for lo, hi in patch:
        for f in funcs:
            for a in [f.entry] + f.continuation_points():
                if not (lo & emit.PHYS) <= (a & emit.PHYS) < (hi & emit.PHYS):
                    continue
                fn = f"function 0x{f.entry:08X}" + (f" ({names[f.entry]})" if f.entry in names else "")
                where = "starts at" if (a & emit.PHYS) == (lo & emit.PHYS) else "holds"
                what = "the entry of" if a == f.entry else "a continuation point of"
                raise Refusal(a, image.word(a), f"patch range 0x{lo:08X}:0x{hi:08X} {where} {what} {fn}, "
                              "which would be dispatched again and again once the range is written")


def load_profile(path):
    """A BIOS image's layout and entries, as `recomp profile` writes them."""
    with open(path) as fh:
        return json.load(fh)


def bios_unit(args, flavour):
    with open(args.image, "rb") as fh:
        data = fh.read()
    if len(data) != ROM_SIZE:
        fail(f"{args.image}: a BIOS image has {ROM_SIZE} bytes, this one {len(data)}")
    elf = Elf(args.elf) if args.elf else None
    prof = load_profile(args.profile) if getattr(args, "profile", None) else {}
    for kind in ("kernel", "shell"):
        if prof.get(kind) and not getattr(args, kind):
            setattr(args, kind, tuple(prof[kind]))
    image = Image(data, bios_regions(elf, args, len(data)))
    patch = [tuple(p) for p in (args.patch_range or prof.get("patch_ranges") or [])]
    guard_addrs = [a for lo, hi in patch for a in range(lo, hi, 4)]
    symbols = [tuple(e) for e in prof["entries"]] if prof.get("entries") else None
    copies = [(r.offset, r.offset + r.size) for r in image.regions if r.kind != "rom"]

    def in_scope(a):
        # The ROM bytes of the kernel and the shell are copies that never run from ROM: their
        # code is found, named and dispatched at its run addresses.
        r = image.region_of(a)
        if r is None or not image.contains(a):
            return False
        off = image.offset_of(a)
        return r.kind != "rom" or not any(lo <= off < hi for lo, hi in copies)

    restore = [_address(elf, v) for v in (args.restore_state or [])] or prof.get("restore_state", [])
    if restore and (args.discover or not (symbols or elf)):
        args.entry = list(args.entry or []) + restore  # discovered from, like any entry
    funcs, left = build_functions(image, elf, args, in_scope, guard_addrs, "bios", symbols)
    try:
        refuse_rows_in_patch_ranges(image, funcs, patch, elf)
    except Refusal as e:
        fail(str(e))
    unit = emit.Unit(flavour, image, funcs, prefix=args.prefix, patch_ranges=patch, untranslated=left,
                     gather=not getattr(args, "no_step_runs", False))
    unit.builtin = getattr(args, "builtin", False)
    unit.shell_entry = (_address(elf, args.shell_entry) if args.shell_entry else prof.get("shell_entry", 0)) & 0x1FFFFFFF
    unit.deliver_event_ret = _address(elf, args.deliver_event_ret) if args.deliver_event_ret else \
        prof.get("deliver_event_ret", 0)
    unit.restore_state = restore_state_entries(restore, funcs)
    unit.image_id = args.image_id or prof.get("image_id") or args.prefix.upper()
    unit.bundled = flavour == "bios" and not args.not_bundled
    return unit, left


def restore_state_entries(given, funcs):
    """The entries of the routines that restore a saved register context (--restore-state,
    or the profile's list); each must be a translated function."""
    entries = set()
    for a in given:
        match = [f.entry for f in funcs if (f.entry & 0x1FFFFFFF) == (a & 0x1FFFFFFF)]
        if not match:
            fail(f"--restore-state 0x{a:08X}: no translated function starts there")
        entries.update(match)
    return entries


def cmd_bios(args):
    unit, left = bios_unit(args, "bios")
    try:
        files = emit.emit_files(unit, args.stem or args.prefix.lower(), args.split)
    except Refusal as e:
        fail(str(e))
    write_files(args.out_dir, files)
    summary(unit, left)


def cmd_module(args):
    unit, left = bios_unit(args, "module")
    if left:
        fail(f"{len(left)} functions cannot be translated")
    try:
        text = emit_module.emit_module(unit, emit._guards)
    except Refusal as e:
        fail(str(e))
    write_files(os.path.dirname(os.path.abspath(args.out)), {os.path.basename(args.out): text})
    summary(unit, left)


def cmd_profile(args):
    """Writes the layout and entry list of a BIOS image built from our own sources, so that a
    build that sees only the image (the module build script) can use them."""
    with open(args.image, "rb") as fh:
        data = fh.read()
    elf = Elf(args.elf)
    regions = bios_regions(elf, args, len(data))
    entries = [] if args.layout_only else [[a, s] for a, s, _n in elf.functions()]
    prof = {"image_id": args.image_id or "", "crc32": zlib.crc32(data) & 0xFFFFFFFF, "entries": entries,
            "shell_entry": _address(elf, args.shell_entry) & 0x1FFFFFFF if args.shell_entry else 0,
            "deliver_event_ret": _address(elf, args.deliver_event_ret) if args.deliver_event_ret else 0,
            "restore_state": [_address(elf, v) for v in (args.restore_state or [])]}
    for r in regions:
        if r.kind in ("kernel", "shell"):
            prof[r.kind] = [r.run_base, analysis.ROM_PHYS + r.offset, r.size]
    text = json.dumps(prof, indent=1, sort_keys=True) + "\n"
    write_files(os.path.dirname(os.path.abspath(args.out)), {os.path.basename(args.out): text})


def read_exe(path):
    with open(path, "rb") as fh:
        data = fh.read()
    if data[:8] != b"PS-X EXE" or len(data) < 0x800:
        fail(f"{path}: not a PS-X EXE")
    pc0, _gp, t_addr, t_size = struct.unpack_from("<IIII", data, 0x10)
    return pc0, t_addr, data[0x800:0x800 + t_size]


def game_unit(args):
    """The game unit the options describe, and the functions it leaves to the interpreter."""
    elf = None
    if args.exe:
        entry, load, payload = read_exe(args.exe)
        args.default_entry = entry
    elif args.image:
        if args.load_address is None:
            fail("--image needs --load-address")
        with open(args.image, "rb") as fh:
            payload = fh.read()
        load = args.load_address
        args.default_entry = None
    elif args.elf:
        elf = Elf(args.elf)
        secs = [s for s in elf.sections if s.loaded]
        load = min(s.vma for s in secs)
        end = max(s.vma + s.size for s in secs)
        buf = bytearray(end - load)
        for s in secs:
            buf[s.vma - load:s.vma - load + s.size] = elf.section_bytes(s)
        payload = bytes(buf)
        args.default_entry = elf.entry
    else:
        fail("give --elf, --exe or --image")
    if args.elf and not elf:
        elf = Elf(args.elf)
    lo, hi = args.text_range
    image = Image(payload, [Region("text", load, 0, len(payload))])
    in_scope = lambda a: lo <= a < hi and image.contains(a)
    funcs, left = build_functions(image, elf, args, in_scope, (), "game")
    if args.break_operand:
        break_operand(elf, funcs, args.break_operand)
    return emit.Unit("game", image, funcs, gather=not args.no_step_runs), left


def cmd_game(args):
    unit, left = game_unit(args)
    files = emit.emit_files(unit, args.stem, args.split)
    write_files(args.out_dir, files)
    summary(unit, left)


def break_operand(elf, funcs, name):
    """Translates one instruction wrongly on purpose, for the checkers that must catch it: the
    first ALU or shift instruction of the named function gets one operand changed (bit 0 of
    its immediate, shift amount or rt field flipped)."""
    entry = elf.symbol(name) if elf else None
    f = next((f for f in funcs if f.entry == entry), None)
    if f is None:
        fail(f"--break-operand: no translated function {name!r}")
    for a in f.addrs:
        i = f.insns[a]
        if i.kind in (mips.ALU, mips.SHIFT) and i.word != 0:
            flip = 1 << 6 if i.kind == mips.SHIFT and i.name in ("sll", "srl", "sra") else \
                (1 << 16 if i.op == 0 else 1)
            f.insns[a] = mips.decode(a, i.word ^ flip)
            print(f"recomp: note: 0x{a:08X} translated as 0x{i.word ^ flip:08X} instead of 0x{i.word:08X} on purpose")
            return
    fail(f"--break-operand: {name!r} has no ALU instruction")


def cmd_pad(args):
    with open(args.input, "rb") as fh:
        data = fh.read()
    if len(data) > ROM_SIZE:
        fail(f"{args.input}: {len(data)} bytes do not fit a {ROM_SIZE}-byte ROM")
    write_files(os.path.dirname(os.path.abspath(args.output)), {})
    with open(args.output, "wb") as fh:
        fh.write(data + b"\0" * (ROM_SIZE - len(data)))


def build_parser():
    ap = argparse.ArgumentParser(prog="recomp", description="MIPS R3000A to C++ translator")
    sub = ap.add_subparsers(dest="cmd", required=True)

    def common(p):
        p.add_argument("--out-dir", required=True)
        p.add_argument("--split", type=int, default=1, help="number of function files")
        p.add_argument("--discover", action="store_true", help="find functions from the entries instead of symbols")
        p.add_argument("--entry", type=num, action="append", help="a function entry (repeatable)")
        p.add_argument("--entry-only", action="store_true", help="discovery from the given entries alone")
        p.add_argument("--no-step-runs", action="store_true",
                       help="one interlock step per instruction, none applied as a run (the reference for cycle checks)")

    def bios_common(b):
        b.add_argument("--image", required=True, help="the padded 512 KiB image")
        b.add_argument("--elf")
        b.add_argument("--profile", help="layout and entries written by `recomp profile`")
        b.add_argument("--kernel", type=triple, help="RUN:ROM:SIZE of the kernel copy")
        b.add_argument("--shell", type=triple, help="RUN:ROM:SIZE of the shell copy")
        b.add_argument("--patch-range", type=pair, action="append", help="START:END of a guarded kernel range")
        b.add_argument("--shell-entry", help="address or symbol")
        b.add_argument("--deliver-event-ret", help="address or symbol")
        b.add_argument("--restore-state", action="append",
                       help="address or symbol of a routine that restores a saved register context (repeatable)")
        b.add_argument("--image-id")

    b = sub.add_parser("bios", help="a built-in BIOS unit")
    common(b)
    bios_common(b)
    b.add_argument("--prefix", required=True)
    b.add_argument("--stem")
    b.add_argument("--not-bundled", action="store_true")
    b.add_argument("--builtin", action="store_true", help="also define psx_dispatch_impl")
    b.add_argument("--allow-untranslated", action="store_true", help="test fixtures only")
    b.set_defaults(func=cmd_bios)

    m = sub.add_parser("module", help="the C file of a loadable BIOS module")
    bios_common(m)
    m.add_argument("--out", required=True, help="the C file to write")
    m.add_argument("--discover", action="store_true")
    m.add_argument("--entry", type=num, action="append")
    m.add_argument("--entry-only", action="store_true")
    m.set_defaults(func=cmd_module, prefix="QM", allow_untranslated=False)

    pr = sub.add_parser("profile", help="layout and entries of a BIOS image, from its ELF")
    pr.add_argument("--image", required=True)
    pr.add_argument("--elf", required=True)
    pr.add_argument("--out", required=True)
    pr.add_argument("--kernel", type=triple)
    pr.add_argument("--shell", type=triple)
    pr.add_argument("--shell-entry")
    pr.add_argument("--deliver-event-ret")
    pr.add_argument("--restore-state", action="append")
    pr.add_argument("--image-id")
    pr.add_argument("--layout-only", action="store_true", help="no entry list: the functions are discovered")
    pr.set_defaults(func=cmd_profile)

    g = sub.add_parser("game", help="a game unit")
    common(g)
    g.add_argument("--elf")
    g.add_argument("--exe")
    g.add_argument("--image")
    g.add_argument("--load-address", type=num)
    g.add_argument("--text-range", type=pair, default=TEXT_WINDOW)
    g.add_argument("--stem", default="game")
    g.add_argument("--break-operand", metavar="FUNCTION",
                   help="checker tests only: translate one operand of the function wrongly")
    g.set_defaults(func=cmd_game, allow_untranslated=False)

    rl = sub.add_parser("roles", help="print the step's register-role tables")
    rl.set_defaults(func=lambda _a: print("primary " + " ".join(map(str, mips.STEP_PRIMARY)) + "\nspecial " +
                                          " ".join(map(str, mips.STEP_SPECIAL))))

    p = sub.add_parser("pad-rom", help="pad a ROM image to 512 KiB")
    p.add_argument("input")
    p.add_argument("output")
    p.set_defaults(func=cmd_pad)
    return ap


def main(argv=None):
    args = build_parser().parse_args(argv)
    try:
        args.func(args)
    except (ElfError, OSError) as e:
        fail(str(e))
    return 0
