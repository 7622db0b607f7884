"""Function boundaries, discovery, jump tables, hazards and continuation points.

Addresses here are run-time addresses: where the code executes (ROM 0xBFCxxxxx, the kernel at
its RAM address, the shell at 0x8003xxxx, game text in KSEG0). An Image maps them to the
bytes the code was compiled from.
"""
import struct
from dataclasses import dataclass, field

from .mips import decode, Refusal, COP2, LOAD

ROM_PHYS = 0x1FC00000
MAX_TABLE_ENTRIES = 1024
DEF_WINDOW = 16  # instructions searched backwards for the parts of a jump-table idiom


@dataclass
class Region:
    kind: str      # "rom", "kernel", "shell" or "text"
    run_base: int  # run-time address of the first byte
    offset: int    # offset of that byte in the image
    size: int

    def contains(self, a):
        return self.run_base <= a < self.run_base + self.size


class Image:
    """The bytes code was compiled from and the regions that place them at run addresses.
    Regions listed first win where run addresses overlap."""

    def __init__(self, data, regions):
        self.data = bytes(data)
        self.regions = list(regions)

    def region_of(self, a):
        for r in self.regions:
            if r.contains(a):
                return r
        return None

    def contains(self, a):
        r = self.region_of(a)
        return r is not None and a + 4 <= r.run_base + r.size and r.offset + (a - r.run_base) + 4 <= len(self.data)

    def offset_of(self, a):
        r = self.region_of(a)
        return r.offset + (a - r.run_base)

    def word(self, a):
        return struct.unpack_from("<I", self.data, self.offset_of(a))[0]


class Untranslatable(Refusal):
    """A word this build does not translate yet; a game unit leaves the function out."""


@dataclass
class Function:
    entry: int
    addrs: list                     # instruction addresses, ascending
    insns: dict = field(default_factory=dict)
    labels: set = field(default_factory=set)      # block starts (entry included)
    tables: dict = field(default_factory=dict)    # jr address -> its jump-table targets
    untranslated: str = ""          # why the function is left out, when it is
    speculative: bool = False       # found only as an address built in code (may be data)
    name: str = ""

    @property
    def start(self): return self.addrs[0]
    @property
    def end(self): return self.addrs[-1] + 4

    def contains(self, a): return a in self.insns

    def continuation_points(self):
        return sorted(a for a in self.labels if a != self.entry)


# ---------------------------------------------------------------------------------------------
# Jump tables: bounds check, table base from LUI/ADDIU, scaled index, LW, JR.

def _find_def(image, at, reg):
    """The closest instruction before `at` (linearly) that writes reg, or None."""
    a = at - 4
    for _ in range(DEF_WINDOW):
        if not image.contains(a):
            return None
        i = decode(a, image.word(a))
        if reg in i.writes():
            return i
        a -= 4
    return None


def _const(image, at, reg, depth=0):
    if reg == 0:
        return 0
    if depth > 4:
        return None
    d = _find_def(image, at, reg)
    if d is None:
        return None
    if d.name == "lui":
        return (d.imm << 16) & 0xFFFFFFFF
    if d.name == "addiu":
        base = _const(image, d.addr, d.rs, depth + 1)
        return None if base is None else (base + d.simm) & 0xFFFFFFFF
    if d.name == "ori":
        base = _const(image, d.addr, d.rs, depth + 1)
        return None if base is None else base | d.imm
    return None


def _scaled(image, at, reg):
    """(index register, address of the shift) when reg = index << 2."""
    d = _find_def(image, at, reg)
    if d is not None and d.name == "sll" and d.sa == 2 and d.rt != 0:
        return d.rt, d.addr
    return None


def _bound(image, at, reg):
    """N of the bounds check `sltiu c, reg, N` before `at`, while reg keeps its value."""
    a = at - 4
    for _ in range(DEF_WINDOW):
        if not image.contains(a):
            return None
        i = decode(a, image.word(a))
        if i.name == "sltiu" and i.rs == reg and i.rt != reg:
            return i.imm if i.imm & 0x8000 == 0 else None
        if reg in i.writes():
            return None
        a -= 4
    return None


def _table_load(image, jr):
    """For `lw r, off(base)` / `jr r` (or `jalr r`) with base = constant + index << 2: the table
    address, the index register and the address of the shift; else None."""
    load = _find_def(image, jr.addr, jr.rs)
    if load is None or load.name != "lw":
        return None
    base = _find_def(image, load.addr, load.rs)
    if base is None or base.name != "addu":
        return None
    for c_reg, s_reg in ((base.rs, base.rt), (base.rt, base.rs)):
        c = _const(image, base.addr, c_reg)
        s = _scaled(image, base.addr, s_reg)
        if c is not None and s is not None:
            return (c + load.simm) & 0xFFFFFFFF, s[0], s[1]
    return None


def resolve_jump_table(image, jr):
    """The targets of a JR through a compiler jump table, or None when the idiom is not there."""
    found = _table_load(image, jr)
    if found is None:
        return None
    table, index, shift_at = found
    n = _bound(image, shift_at, index)
    if not n or n > MAX_TABLE_ENTRIES:
        return None
    targets = []
    for k in range(n):
        a = table + 4 * k
        if not image.contains(a):
            return None
        t = image.word(a)
        if t & 3 or not image.contains(t):
            return None
        targets.append(t)
    return targets


def scan_pointer_table(image, jx):
    """Code pointers in a table read without a bounds check (a call or jump through a table of
    function pointers, as system-call dispatchers do): the consecutive words from the table's
    start that are addresses where a function can start, at most 256."""
    found = _table_load(image, jx)
    if found is None:
        return []
    out = []
    a = found[0]
    while len(out) < 256 and image.contains(a):
        t = image.word(a)
        if t & 3 or not image.contains(t) or not plausible_start(image, t):
            break
        out.append(t)
        a += 4
    return out


def const_call_target(image, jalr):
    """The target of a JALR whose register was built from LUI + ADDIU/ORI just before."""
    t = _const(image, jalr.addr, jalr.rs)
    return t if t is not None and t & 3 == 0 and image.contains(t) else None


# ---------------------------------------------------------------------------------------------
# Function boundaries.

def functions_from_symbols(image, symbols, code_ranges, in_scope):
    """Functions from (address, size) pairs: a symbol's size, or up to the next symbol or the
    end of its code range."""
    entries = sorted({a for a, _s in symbols if in_scope(a)})
    sizes = {}
    for a, s in symbols:
        sizes[a] = max(sizes.get(a, 0), s)
    out = []
    for k, a in enumerate(entries):
        limit = None
        for lo, hi in code_ranges:
            if lo <= a < hi:
                limit = hi
        if limit is None:
            continue
        nxt = entries[k + 1] if k + 1 < len(entries) else limit
        end = min(a + sizes[a], limit) if sizes[a] else min(nxt, limit)
        end = min(end, nxt)
        addrs = [x for x in range(a, end & ~3, 4) if image.contains(x)]
        if addrs:
            out.append(Function(a, addrs))
    return out


def plausible_start(image, p):
    """A function starts where the code before it cannot run on: after an unconditional jump
    and its delay slot, possibly followed by padding NOPs, or where the image begins."""
    a = p - 4
    for _ in range(8):
        if not image.contains(a):
            return True
        if image.word(a) != 0:
            break
        a -= 4
    i = decode(a, image.word(a))
    if i.is_transfer and i.ends_flow():
        return True  # the NOP after it was its delay slot
    if not image.contains(a - 4):
        return False
    before = decode(a - 4, image.word(a - 4))
    return before.is_transfer and before.ends_flow()


def discover(image, entries, in_scope, maybe=()):
    """Functions reachable from the entries: branches, calls and fall-throughs are followed,
    call targets become functions of their own and jump tables add their targets. Code reached
    below an entry, or at another entry, is left by a jump out.

    Addresses built in code (LUI + ADDIU/ORI) may be function pointers: those that land where a
    function can start become (speculative) functions, as do the entries given in `maybe`. Code
    reached from two functions gets a function of its own at the start of every shared stretch,
    so that every address has one owner and one dispatch row."""
    ok = lambda a: in_scope(a) and image.contains(a) and a & 3 == 0
    known = {e for e in entries if ok(e)}
    certain = set(known)
    known |= {e for e in maybe if ok(e)}
    while True:
        found, pointers, reached_of = set(), set(), {}
        for e in sorted(known):
            reached_of[e] = _walk(image, e, known, found, pointers, in_scope)
        found = {a for a in found if ok(a)}
        pointers = {a for a in pointers if ok(a) and plausible_start(image, a)}
        certain |= found
        if not (found | pointers) <= known:
            known |= found | pointers
            continue
        owners = {}
        for addrs in reached_of.values():
            for a in addrs:
                owners[a] = owners.get(a, 0) + 1
        shared = {a for a, n in owners.items() if n > 1}
        starts = {a for a in shared if a - 4 not in shared} - known
        if not starts:
            break
        known |= starts
        certain |= starts
    return [Function(e, sorted(reached_of[e]), speculative=e not in certain) for e in sorted(known)]


def _successors(image, i):
    """Where execution goes on inside a function after the instruction i (with its delay slot,
    for a transfer): a branch's target and fall-through, a jump's target, a jump table's cases,
    the return address of a call; not the call's target, nor anything after a return."""
    a = i.addr
    if not i.valid or i.name == "break":
        return []
    if not i.is_transfer:
        return [a + 4]
    out = []
    if i.is_branch:
        if not i.is_call:
            out.append(i.branch_target())
        if i.is_call or not i.ends_flow():
            out.append(a + 8)
    elif i.name == "j":
        out.append(i.jump_target())
    elif i.name in ("jal", "jalr"):
        out.append(a + 8)
    elif i.name == "jr" and i.rs != 31:
        out += resolve_jump_table(image, i) or []
    return out


def window_seeds(image, entries, in_window):
    """Where the program's code enters the window: its code is followed from the entries through
    the whole image (calls, jumps, jump tables and function pointers, as discover does), and the
    seeds are the functions found inside the window and every address inside it that code
    outside it branches, jumps or falls through to. Returns (seeds, speculative seeds): the
    second set holds functions known only as addresses built in code."""
    everywhere = lambda a: image.contains(a)
    seeds, maybe = set(), set()
    for f in discover(image, entries, everywhere):
        if in_window(f.entry):
            (maybe if f.speculative else seeds).add(f.entry)
        insns = {a: decode(a, image.word(a)) for a in f.addrs}
        for a, i in insns.items():
            before = insns.get(a - 4)
            if in_window(a) or (before is not None and before.is_transfer):
                continue  # a delay slot goes on where its transfer says
            seeds.update(t for t in _successors(image, i) if t & 3 == 0 and in_window(t) and image.contains(t))
    return seeds, maybe - seeds


def _walk(image, e, known, found, pointers, in_scope):
    work, reached = [e], set()

    def visit(a):
        if a != e and a in known:
            return
        if a < e or not in_scope(a) or not image.contains(a):
            found.add(a)
            return
        work.append(a)

    while work:
        a = work.pop()
        if a in reached:
            continue
        reached.add(a)
        i = decode(a, image.word(a))
        if not i.valid or i.name == "break":
            continue
        if i.name in ("addiu", "ori") and i.rt != 0:
            # An address built with LUI + ADDIU/ORI that lands in code may be a function
            # pointer (stored, then called through a register).
            c = _const(image, a + 4, i.rt)
            if c is not None and c != a + 4:
                pointers.add(c)
        if i.is_transfer:
            if image.contains(a + 4) and in_scope(a + 4):
                reached.add(a + 4)
            if i.is_branch:
                if i.is_call:
                    found.add(i.branch_target())
                    visit(a + 8)
                else:
                    visit(i.branch_target())
                    if not i.ends_flow():
                        visit(a + 8)
            elif i.name == "j":
                visit(i.jump_target())
            elif i.name == "jal":
                found.add(i.jump_target())
                visit(a + 8)
            elif i.name == "jalr":
                t = const_call_target(image, i)
                if t is not None:
                    found.add(t)
                else:
                    pointers.update(scan_pointer_table(image, i))
                visit(a + 8)
            elif i.name == "jr" and i.rs != 31:
                targets = resolve_jump_table(image, i)
                if targets is None:
                    pointers.update(scan_pointer_table(image, i))
                for t in targets or []:
                    visit(t)
            continue
        visit(a + 4)
    return reached


# ---------------------------------------------------------------------------------------------
# Per-function analysis: decoding, refusals, hazards, block starts.

def analyse(image, f, guard_addrs=(), cop2=True):
    """Decodes f, refuses what cannot be translated faithfully and finds its block starts.
    Raises Refusal (a game unit leaves f to the interpreter, a BIOS build stops)."""
    f.insns = {a: decode(a, image.word(a)) for a in f.addrs}
    later = None
    for a in f.addrs:
        i = f.insns[a]
        if not i.valid:
            raise Refusal(a, i.word, i.why)
        if i.kind == COP2 and not cop2 and later is None:
            later = Untranslatable(a, i.word, "COP2 instruction (not translated yet)")
        if i.is_transfer:
            slot = f.insns.get(a + 4)
            if slot is None:
                raise Refusal(a, i.word, "delay slot outside the function")
            if slot.is_transfer:
                raise Refusal(a + 4, slot.word, f"branch or jump in the delay slot of 0x{a:08X}")
            if slot.name in ("syscall", "break"):
                raise Refusal(a + 4, slot.word, f"{slot.name.upper()} in the delay slot of 0x{a:08X}")
        # A load's target must not be read by the very next instruction: natively the value
        # is there at once, on the console one instruction later.
        if i.kind == LOAD or i.name in ("mfc0", "cfc0", "mfc2", "cfc2"):
            nxt = f.insns.get(a + 4)
            tgt = i.rt
            if nxt is not None and tgt != 0 and tgt in nxt.reads():
                pair = nxt.name in ("lwl", "lwr") and i.name in ("lwl", "lwr") and nxt.rt == tgt
                if not pair:
                    raise Refusal(a + 4, nxt.word, f"reads ${tgt} loaded by the instruction before (load delay hazard)")
        # MFHI/MFLO followed closely by MULT/DIV: the console's hazard there is not modelled by
        # the interpreter either. Both run the instructions in program order (the read waits for
        # the unit, then the next operation starts it again), and so does the translation.
    if later is not None:
        raise later

    labels = {f.entry}
    for a in f.addrs:
        i = f.insns[a]
        if i.is_transfer:
            if a + 8 in f.insns:
                labels.add(a + 8)
            if i.is_branch and not i.is_call and i.branch_target() in f.insns:
                labels.add(i.branch_target())
            if i.name == "j" and i.jump_target() in f.insns:
                labels.add(i.jump_target())
            if i.name == "jr" and i.rs != 31:
                t = resolve_jump_table(image, i)
                if t is not None:
                    f.tables[a] = t
                    labels.update(x for x in t if x in f.insns)
        elif i.name == "syscall" and a + 4 in f.insns:
            labels.add(a + 4)
    # Interpreted patch code falls back into native code where its range ends, so the end of a
    # guarded range is a block start. Guarded words themselves get no row: a guard that finds
    # its range written stops with pc at the word, and only a missing row sends that address
    # to the interpreter (a row there would run the same guard again, for ever).
    guarded = set(guard_addrs)
    labels.update(a + 4 for a in guarded if a + 4 not in guarded and a + 4 in f.insns)
    # A word reached only by a jump (after a gap in a discovered function) starts a block.
    prev = None
    for a in f.addrs:
        if prev is not None and a != prev + 4:
            labels.add(a)
        prev = a
    # A label on a delay slot runs the slot and goes on after the branch: that address starts
    # a block too.
    for a in list(labels):
        before = f.insns.get(a - 4)
        if before is not None and before.is_transfer and a + 4 in f.insns:
            labels.add(a + 4)
    f.labels = labels
    return f
