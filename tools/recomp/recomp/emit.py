"""Emission of translated functions, and the C++ files of the in-tree flavours: the built-in
BIOS unit and the game unit (the loadable module reuses the function emitter, emit_module.py).

Every guest instruction becomes its fetch, its interlock step, its operation and its hooks, in
program order (the steps of a run of register-only operations are placed together before them
and, in the usual pipeline states, applied at once with their effect worked out here; a block
with RAM loads and stores also gets a settled body, its whole timing worked out here, for the
usual entry state); blocks end with a batch flush and an interrupt check at the address where
execution continues; calls, jumps out and returns leave the function with `pc` set, and the
dispatcher re-enters the caller through a continuation (a stub and a table row in the BIOS
unit, a row carrying the resume address in the game unit).
"""
import hashlib
import re
import zlib

from . import analysis
from .mips import (ALU, SHIFT, LOAD, STORE, MULDIV, HILO, BRANCH, JUMP, SYSCALL, BREAK, COP0, COP2, disasm)

KSEG1 = 0xA0000000
PHYS = 0x1FFFFFFF


def h(v):
    return f"0x{v & 0xFFFFFFFF:08X}u"


def G(n):
    return f"cpu->gpr[{n}]"


class Unit:
    """One generated unit: its flavour, naming and the functions to emit."""

    def __init__(self, flavour, image, functions, prefix="", patch_ranges=(), untranslated=(), gather=True):
        self.flavour = flavour            # "bios", "module", "game" or "shard"
        self.gather = gather              # gathered interlock steps (off: one step per instruction)
        self.image = image
        self.functions = sorted(functions, key=lambda f: f.entry)
        self.prefix = prefix
        self.patch_ranges = sorted(patch_ranges)
        self.untranslated = sorted(untranslated, key=lambda f: f.entry)  # BIOS fixtures only
        self.by_entry = {f.entry: f for f in self.functions}
        self.restore_state = set()        # entries of the BIOS's context-restore routines
        for f in self.functions + self.untranslated:
            f.name = self.func_name(f.entry)

    # Naming ----------------------------------------------------------------------------------
    @property
    def bios(self):
        """BIOS naming, stubs and rows: the built-in unit and the loadable module."""
        return self.flavour in ("bios", "module")

    @property
    def outside(self):
        """Built outside the program (module, shard): reaches the runtime through tables."""
        return self.flavour in ("module", "shard")

    @property
    def linkage(self):
        # A module exports only its four entry points; everything else stays file-local. A
        # shard exports its functions by name.
        if self.flavour == "shard":
            return "QM_EXPORT void"
        return "static void" if self.flavour == "module" else 'extern "C" void'

    def rom_phys(self, a):
        return analysis.ROM_PHYS + self.image.offset_of(a)

    def naming_addr(self, a):
        """BIOS: kernel code by its RAM address, ROM and shell code by the ROM address."""
        r = self.image.region_of(a)
        if r.kind == "kernel":
            return a & PHYS
        return self.rom_phys(a)

    def resume_of(self, a):
        return (KSEG1 | self.rom_phys(a)) if self.bios else a

    def func_name(self, entry):
        if self.bios:
            return f"{self.prefix}_func_{self.naming_addr(entry):08X}"
        return f"func_{entry:08X}"

    def stub_name(self, f, a):
        return f"{f.name}_cont_{self.resume_of(a):08X}"

    def last_entry_value(self, f):
        return self.naming_addr(f.entry) if self.bios else f.entry

    def guard_ranges_for(self, a):
        return [k for k, (lo, hi) in enumerate(self.patch_ranges) if lo <= a < hi]

    # Function bodies -------------------------------------------------------------------------
    def emit_function(self, f):
        e = _FnEmitter(self, f)
        lines = e.run()
        if not e.live_ok:
            # A register read the liveness did not see: every reload takes all of them.
            lines = _FnEmitter(self, f, full_reload=True).run()
        return lines

    def emit_untranslated(self, f):
        return [f'{self.linkage} {f.name}(CPUState *cpu) {{',
                f"    psx_unknown_dispatch(cpu, {h(KSEG1 | self.rom_phys(f.entry))}, {h(self.naming_addr(f.entry))});",
                "}"]

    def stubs(self, f):
        out = []
        for a in f.continuation_points():
            out.append(f'{self.linkage} {self.stub_name(f, a)}(CPUState *cpu) {{ cpu->pc = {h(self.resume_of(a))}; '
                       f"{f.name}(cpu); }}")
        return out


class _FnEmitter:
    def __init__(self, unit, f, full_reload=False):
        self.u, self.f = unit, f
        self.lines = []
        self.slots = {a + 4 for a in f.addrs if f.insns[a].is_transfer}
        self.order = [a for a in f.addrs if a not in self.slots]
        self.cached = (f.entry & 0xE0000000) != KSEG1
        # A long function (a shard's stays whole: its registers live in locals of one function) is
        # emitted compact and in parts, so that the compiler's time stays proportional to its
        # length: see part_starts.
        self.long = unit.flavour != "shard" and self.is_long(f)
        # Interlock steps are gathered into runs (see _StepRun) in the in-tree units and shards; a
        # module keeps one step per instruction, and uncached code misses on every fetch anyway. A
        # unit translated without runs is the reference the gathered ones must match cycle for
        # cycle, and a long function takes its steps one by one too.
        self.gather = unit.gather and unit.flavour != "module" and self.cached and not self.long
        self.run_open = None
        self.after_load = None  # target register of a load emitted just before, if any
        # The precision hooks: a loadable BIOS module calls its table's hooks as it always did;
        # the other flavours call a shim that tests whether precision geometry is on first.
        self.pg = "psx_pgxp_" if unit.flavour == "module" else "rc_pgxp_"
        # Register-only operations test the precision switch through the local `pg`, read once
        # per stretch of them: nothing in a stretch calls out of the function, so nothing can
        # change the switch there (the hooks test it again themselves). Any call out, label or
        # gathered step ends the stretch. A module calls its hooks as it always did.
        self.pg_cached = unit.flavour != "module"
        self.pg_valid = False
        # Byte loads: the in-tree units read RAM directly where they may (outside units define
        # psx_cyc_load_byte themselves).
        self.lb = "psx_cyc_load_byte" if unit.outside else "psx_gen_load_byte"
        # The in-tree units charge and load through the inline paths of generated code; outside
        # units define the general names themselves.
        self.lw = "psx_cyc_load_word" if unit.outside else "psx_gen_load_word"
        self.lh = "psx_cyc_load_half" if unit.outside else "psx_gen_load_half"
        self.step_fn = "psx_cyc_step" if unit.outside else "psx_gen_step"
        # A long function of an in-tree unit calls the same paths through the unit's out-of-line
        # copies (rc_call_*): one call per fetch, step, load, store and block end instead of
        # their inline bodies.
        self.compact = self.long and not unit.outside
        if self.compact:
            self.lb, self.lw, self.lh = "rc_call_load_byte", "rc_call_load_word", "rc_call_load_half"
            self.step_fn = "rc_call_step"
        # The count of guest instructions run natively (a shard keeps a pointer to it).
        self.native_count = "*s_native_insns" if unit.flavour == "shard" else "g_psx_native_insns"
        self.count_at = set()
        # A shard keeps the guest registers it uses in locals: read from there, written to both
        # the local and the context (so the context is always current and nothing needs writing
        # back at an exit or a call), and read again from the context after every call out of
        # the function (those still live there, see liveness; with them the shard's view of the
        # runtime's switches, RcFast). Between calls nothing else can change them, so the
        # compiler keeps them in host registers across stores to guest RAM.
        self.locals = unit.flavour == "shard"
        # The registers the function reads get locals; one only written goes to the context.
        self.used = sorted({r for a in f.addrs for r in f.insns[a].reads()}) if self.locals else []
        self.cur = None          # the instruction being emitted
        self.reads_at = set()    # (instruction, register) of every local read
        self.live_ok = True
        self.full_reload = full_reload
        if self.locals:
            self.live_in, self.live_out = self.liveness()
        # Settled blocks: a block of register operations, RAM loads and stores that ends in a
        # transfer (a shard's: a branch inside the function) gets a second body for the usual
        # entry state, with its timing worked out here (see _Pipe); it leaves that body for the
        # block's general one where anything unusual happens (exit labels X_).
        self.fast = None          # while the settled body is emitted: its state
        self.settled = {}         # block start -> the block's addresses
        self.exit_labels = set()  # instructions the settled bodies may leave to
        self.settled_end = {}     # the transfer ending a settled block -> its fall-through label
        self.settled_checks = set()  # transfers whose block end's check a settled body comes on to

    def R(self, n):
        """A guest register's value."""
        if n in self.used:
            self.reads_at.add((self.cur, n))
            return f"r{n}"
        return G(n)

    # Guest registers in locals ------------------------------------------------------------------
    def successors(self, a):
        """Where execution goes on inside this activation after the instruction at a (a call
        or a jump out ends it: a continuation starts a new one, which reads every local)."""
        f = self.f
        i = f.insns[a]
        out = set()
        owner = f.insns.get(a - 4)
        if owner is not None and owner.is_transfer and a in self.slots:
            n = owner.name
            if owner.is_branch:
                if not owner.is_call and owner.branch_target() in f.insns:
                    out.add(owner.branch_target())
                if not owner.always_taken():
                    out.add(a + 4)
            elif n == "j" and owner.jump_target() in f.insns:
                out.add(owner.jump_target())
            elif n in ("jr", "jalr"):
                out |= {x for x in f.tables.get(a - 4, ()) if x in f.insns}
            if a in f.labels:
                out.add(a + 4)  # entered as a branch target: it goes on after itself
        elif i.is_transfer:
            out.add(a + 4)
        elif i.name != "break":
            out.add(a + 4)
        return {x for x in out if x in f.insns}

    def liveness(self):
        f = self.f
        succ = {a: self.successors(a) for a in f.addrs}
        live_in = {a: set() for a in f.addrs}
        live_out = {a: set() for a in f.addrs}
        changed = True
        while changed:
            changed = False
            for a in reversed(f.addrs):
                i = f.insns[a]
                out = set().union(*(live_in[x] for x in succ[a])) if succ[a] else set()
                inn = i.reads() | (out - i.writes())
                if out != live_out[a] or inn != live_in[a]:
                    live_out[a], live_in[a] = out, inn
                    changed = True
        return live_in, live_out

    def reload(self, regs):
        """Reading the registers and the switches again after a call out."""
        if self.full_reload:
            regs = self.used
        loads = "".join(f"r{n} = cpu->gpr[{n}]; " for n in sorted(regs) if n in self.used)
        return f" {{ {loads}fs = rc_fresh(cpu); }}"

    @property
    def rl(self):
        """The reload after a call out inside the current instruction: what it still reads
        and what is live after it."""
        if not self.locals:
            return ""
        a = self.cur
        return self.reload(self.live_in[a] | self.live_out[a]) if a is not None else self.reload(self.used)

    def o(self, s):
        """A line that may touch timing, the cache, memory or control flow: the gathered
        steps are placed before it."""
        self.flush()
        self.after_load = None
        self.pg_valid = False
        self.lines.append("    " + s)

    def p(self, s):
        """A line that only computes on registers: it may follow steps hoisted over it."""
        if self.fast is not None:
            self.fast.lines.append("        " + s)
            return
        out = self.run_open.ops if self.run_open is not None else self.lines
        if "if (pg)" in s and not self.pg_valid:
            out.append("    pg = rc_pgxp_flag();")
            self.pg_valid = True
        out.append("    " + s)

    def hook_alu(self, args):
        """The precision hook of a register-only operation, behind the stretch's switch."""
        if self.fast is not None:
            return ""  # a settled body runs only while the hooks are off
        if self.locals:
            return f"if (QM_UNLIKELY(fs.pg)) rc_pgxp_alu(cpu, {args});"
        if self.pg_cached:
            return f"if (pg) rc_pgxp_alu(cpu, {args});"
        return f"{self.pg}alu(cpu, {args});"

    def label(self, a):
        self.flush()
        self.after_load = None
        self.pg_valid = False
        self.lines.append(f"L_{a:08X}:")

    def step(self, mask):
        if self.fast is not None:
            self.fast.pipe.step(mask)
            return
        if not self.gather:
            self.o(f"{self.step_fn}(cpu, {h(mask)});")
            return
        if self.run_open is None:
            self.run_open = _StepRun(self.after_load, self)
            self.after_load = None
            self.pg_valid = False  # the run's steps are placed before its operations
        self.run_open.add_step(mask)

    def fetch_line(self, a):
        if self.compact:
            return f"rc_call_fetch(cpu, {h(a)});"
        if self.locals:
            return f"if (QM_UNLIKELY(!rc_fetch_hit(&fs, {h(a)}))) {{ rt.icache_fetch(cpu, {h(a)});{self.rl} }}"
        return f"psx_icache_fetch(cpu, {h(a)});"

    def fetch(self, a):
        if self.run_open is not None:
            self.run_open.add_fetch(a)
        else:
            self.flush()
            self.pg_valid = False
            self.lines.append("    " + self.fetch_line(a))

    def flush(self):
        r, self.run_open = self.run_open, None
        if r is not None:
            self.lines += r.emit()
            self.pg_valid = False

    def run(self):
        u, f = self.u, self.f
        self.lines.append(f'{u.linkage} {f.name}(CPUState *cpu) {{')
        self.o("++g_psx_cyc_bb_defer;")
        if u.bios:
            self.o(f"g_psx_last_fn_entry = {h(u.last_entry_value(f))};")
        self.o("u32 t = 0;")
        self.o("int c = 0;")
        self.o("(void)t;")
        self.o("(void)c;")
        if self.pg_cached:
            self.o("int pg = 0;")
            self.o("(void)pg;")
        if self.locals:
            if self.used:
                self.o("u32 " + ", ".join(f"r{n} = cpu->gpr[{n}]" for n in self.used) + ";")
            self.o("RcFast fs = rc_fresh(cpu);")
        conts = f.continuation_points()
        # Where a count of the instructions run natively starts: the entry, every label, and
        # where execution goes on after a branch or a system call.
        self.count_at = {f.entry} | set(f.labels)
        for a in f.addrs:
            ins = f.insns[a]
            if ins.is_transfer:
                self.count_at.add(a + 8)
            elif ins.name == "syscall":
                self.count_at.add(a + 4)
        self.o("{")
        self.o("    const u32 r = cpu->pc;")
        self.o("    cpu->pc = 0;")
        if u.flavour == "shard":
            # The loader enters at the entry (pc 0 or the entry in any segment) or resumes at
            # a continuation; any other address is reported and left to the interpreter.
            self.o(f"    if (r != 0 && (r & 0x1FFFFFFFu) != {h(f.entry & PHYS)}) {{")
            self.o("        switch (r & 0x1FFFFFFFu) {")
            for a in conts:
                self.o(f"        case {h(a & PHYS)}: goto L_{a:08X};")
            self.o(f"        default: psx_bad_entry(cpu, {h(f.entry)}, r); goto out;")
            self.o("        }")
            self.o("    }")
        elif conts:
            self.o("    switch (r) {")
            for a in conts:
                self.o(f"    case {h(u.resume_of(a))}: goto L_{a:08X};")
            self.o("    default: break;")
            self.o("    }")
        else:
            self.o("    (void)r;")
        self.o("}")
        if not u.bios:
            self.o(f"g_psx_last_fn_entry = {h(f.entry)};")
        if self.gather:
            for a in self.order:
                if a in f.labels or (a - 4 in self.slots and f.insns[a - 8].is_transfer):
                    blk = self.settled_block(a)
                    if blk is not None:
                        self.settled[a] = blk
                        self.exit_labels |= {x for x in blk if f.insns[x].kind in (LOAD, STORE)}
        cuts = self.part_starts()
        self.body_start = len(self.lines)
        self.cut_at = []
        for k, a in enumerate(self.order):
            if a in cuts:
                self.flush()
                self.cut_at.append(len(self.lines))
                self.pg_valid = False  # a part reads the precision switch afresh
                self.after_load = None
            self.instruction(a, block_start=a in f.labels)
            if a in self.settled_end:
                self.flush()
                self.lines.append(f"{self.settled_end[a]}:")
            i = f.insns[a]
            if self.falls_through(i):
                succ = a + 8 if i.is_transfer else a + 4
                nxt = self.order[k + 1] if k + 1 < len(self.order) else None
                if succ == nxt and nxt not in cuts:
                    continue
                if succ in f.insns:
                    self.o(f"goto L_{succ:08X};")
                else:
                    self.fall_off(succ, ended=i.is_transfer)
        # Branch targets that are another branch's delay slot: run the slot, go on after it.
        for a in sorted(f.labels & self.slots):
            self.instruction(a, block_start=True)
            succ = a + 4
            if succ in f.insns:
                self.o(f"goto L_{succ:08X};")
            else:
                self.fall_off(succ, ended=False)
        self.flush()
        self.body_end = len(self.lines)
        self.lines.append("out:")
        self.o("rc_exit();")
        if f.entry in u.restore_state:
            # A routine that restores a saved register context: inside an exception the
            # delivery frame continues the guest at `pc` (the frames below are done).
            self.o("if (cpu->pc != 0) psx_restore_state_escape();")
        self.lines.append("}")
        if self.locals:
            # Every local read is of a register its instruction reads by the liveness.
            self.live_ok = all(a is not None and n in self.live_in[a] for a, n in self.reads_at)
        lines = self.split(cuts) if cuts else self.lines
        # Drop the labels nothing jumps to.
        used = set(re.findall(r"goto (L_[0-9A-F]{8})", "\n".join(lines)))
        return [ln for ln in lines if not (ln.startswith("L_") and ln[:-1] not in used)]

    # Long functions in parts ------------------------------------------------------------------
    # The compiler's time grows much faster than the length of one C++ function with hundreds of
    # labels, all reachable from its resume switch. A long guest function is therefore emitted
    # as several C++ functions, its parts, cut at block starts: the function itself keeps the
    # entry and exit work and the resume switch, and runs the part holding the address to go on
    # at until one answers 0 (the exit). A jump from one part to a block of another returns that
    # block's address. Nothing else changes: the blocks' code is the same.
    LONG_INSNS = 768
    PART_INSNS = 128

    @classmethod
    def is_long(cls, f):
        """More instructions outside delay slots than LONG_INSNS."""
        slots = sum(1 for a in f.addrs if f.insns[a].is_transfer)
        return len(f.addrs) - slots > cls.LONG_INSNS

    def part_starts(self):
        """Where the parts of a long function begin: at a block start once a part holds
        PART_INSNS instructions, or anywhere (between two instructions that only run on) once it
        holds twice as many. A long function has no gathered steps or settled bodies that such a
        cut could divide."""
        f = self.f
        if not self.long:
            return set()
        cuts, n = set(), 0
        for a in self.order:
            if n >= 2 * self.PART_INSNS or (n >= self.PART_INSNS and a in f.labels):
                cuts.add(a)
                n = 0
            n += 1
        return cuts

    def split(self, cuts):
        """The lines of the function as a driver and its parts."""
        u, f = self.u, self.f
        bounds = [self.body_start] + self.cut_at + [self.body_end]
        bodies = [self.lines[lo:hi] for lo, hi in zip(bounds, bounds[1:])]
        owner = {}
        for k, body in enumerate(bodies):
            for ln in body:
                m = re.match(r"^L_([0-9A-F]{8}):$", ln)
                if m:
                    owner[int(m.group(1), 16)] = k
        first = [self.order[0]] + sorted(cuts)  # where each part starts without a switch
        for k, a in enumerate(first):
            owner[a] = k
        entries = [set() for _ in bodies]
        for a in [f.entry] + f.continuation_points():
            entries[owner[a]].add(a)
        out_of = []
        for k, body in enumerate(bodies):
            text = []
            for ln in body:
                ln = ln.replace("goto out;", "return 0;")

                def away(m):
                    a = int(m.group(1), 16)
                    if owner[a] == k:
                        return m.group(0)
                    entries[owner[a]].add(a)
                    return f"return {h(a)};"
                text.append(re.sub(r"goto L_([0-9A-F]{8});", away, ln))
            out_of.append(text)
        part = lambda k: f"{f.name}_part{k}"
        lines = []
        for k, text in enumerate(out_of):
            lines += [f"static __attribute__((noinline)) u32 {part(k)}(CPUState *cpu, u32 at) {{",
                      "    u32 t = 0;", "    int c = 0;", "    (void)t;", "    (void)c;"]
            if self.pg_cached:
                lines += ["    int pg = 0;", "    (void)pg;"]
            lines.append("    switch (at) {")
            lines += [f"    case {h(a)}: goto L_{a:08X};" for a in sorted(entries[k] - {first[k]})]
            lines += ["    default: break;", "    }"] + text + ["    return 0;", "}"]
        lines += [f'{u.linkage} {f.name}(CPUState *cpu) {{', "    ++g_psx_cyc_bb_defer;"]
        if u.bios:
            lines.append(f"    g_psx_last_fn_entry = {h(u.last_entry_value(f))};")
        lines += [f"    u32 at = {h(f.entry)};", "    {", "        const u32 r = cpu->pc;", "        cpu->pc = 0;",
                  "        switch (r) {"]
        lines += [f"        case {h(u.resume_of(a))}: at = {h(a)}; break;" for a in f.continuation_points()]
        lines.append("        default:" + ("" if u.bios else f" g_psx_last_fn_entry = {h(f.entry)};") + " break;")
        lines += ["        }", "    }", "    while (at != 0) {", "        switch (at) {"]
        for k in range(len(bodies)):
            cases = " ".join(f"case {h(a)}:" for a in sorted(entries[k] | {first[k]}))
            lines.append(f"        {cases} at = {part(k)}(cpu, at); break;")
        lines += ["        default: at = 0; break;", "        }", "    }"]
        return lines + self.lines[self.body_end + 1:]

    @staticmethod
    def falls_through(i):
        if i.name in ("j", "jr", "jal", "jalr", "break"):
            return False
        if i.is_branch and i.always_taken():
            return False
        return True

    @staticmethod
    def link_of(i):
        """The register a transfer links (writes its return address to), or 0."""
        if i.is_branch:
            return 31 if i.is_call else 0
        if i.name == "jal":
            return 31
        return i.rd if i.name == "jalr" else 0

    def end(self, t, transfer=None):
        """The block end's interrupt check, execution continuing at t (after the transfer at
        `transfer`, whose settled body comes on here)."""
        if transfer in self.settled_checks:
            self.flush()
            self.lines.append(f"E_{transfer:08X}:")
        if self.locals:
            # The block's last instruction is done: what is live after it.
            rl = self.reload(self.live_out[self.cur])
            self.o(f"if (QM_UNLIKELY(!rc_end_quiet(&fs))) {{ psx_cyc_batch_flush(); psx_check_interrupts_at(cpu, {t});{rl} }}")
        else:
            self.o(f"{'rc_call_end' if self.compact else 'rc_end'}(cpu, {t});")

    def fall_off(self, nxt, ended):
        u = self.u
        if u.bios or u.flavour == "shard":
            if not ended:
                self.end(h(nxt))
            self.o(f"cpu->pc = {h(nxt)};")
        else:
            g = u.by_entry.get(nxt)
            if g is not None:
                self.o(f"if (psx_game_text_native_ok({h(nxt)})) {g.name}(cpu);")
                self.o(f"else cpu->pc = {h(nxt)};")
            else:
                self.o(f"cpu->pc = {h(nxt)};")
        self.o("goto out;")

    def block_length(self, a):
        f, n = self.f, 0
        while a in f.insns:
            i = f.insns[a]
            n += 1
            if i.is_transfer:
                return n + 1
            if i.name == "syscall" or (a + 4) in f.labels:
                return n
            a += 4
        return n

    # Settled blocks -------------------------------------------------------------------------------
    SETTLED_SIMPLE = {ALU: lambda i: i.name not in ("add", "addi", "sub"), SHIFT: lambda i: True,
                      LOAD: lambda i: i.name in ("lw", "lh", "lhu", "lb", "lbu"),
                      STORE: lambda i: i.name in ("sw", "sh", "sb")}

    def settled_ok(self, i):
        ok = self.SETTLED_SIMPLE.get(i.kind)
        return ok is not None and ok(i) and not self.u.guard_ranges_for(i.addr)

    def settled_block(self, a):
        """The addresses of the block starting at a when it can have a settled body: register
        operations, RAM loads and stores, ending in a transfer whose delay slot is such an
        operation too. A shard's body ends in its own jump (a branch or jump to a place inside
        the function, not a call); the in-tree units' ends where the general body makes the
        block end's check (E_), so there any transfer will do. Else None."""
        f, out, x = self.f, [], a
        while x in f.insns:
            i = f.insns[x]
            if x != a and x in f.labels:
                return None
            if i.is_transfer:
                slot = f.insns.get(x + 4)
                if slot is None or x + 4 in f.labels or not self.settled_ok(slot) or self.u.guard_ranges_for(x):
                    return None
                if self.locals:
                    if i.is_call:
                        return None
                    if i.is_branch:
                        t = i.branch_target()
                    elif i.name == "j":
                        t = i.jump_target()
                    else:
                        return None
                    if t not in f.insns or t in self.slots:
                        return None
                blk = out + [x, x + 4]
                if not any(f.insns[y].kind in (LOAD, STORE) for y in blk):
                    return None  # register operations alone: their gathered steps do as well
                return blk
            if not self.settled_ok(i):
                return None
            out.append(x)
            x += 4
        return None

    def settled_leave(self, x):
        """Leaving the settled body before instruction x: the state as the general body has it
        there, then on in the general body."""
        return "{ " + " ".join(self.fast.state_at_start + [f"goto X_{x:08X};"]) + " }"

    def settled_load(self, i):
        st = self.fast
        n = i.name
        width, signed = {"lw": (4, ""), "lh": (2, "s16"), "lhu": (2, ""), "lb": (1, "s8"), "lbu": (1, "")}[n]
        if self.locals:
            read = {4: "*(const u32 *)rc_ram_at(&fs, addr)", 2: "*(const u16 *)rc_ram_at(&fs, addr)",
                    1: "*rc_ram_at(&fs, addr)"}[width]
        else:
            read = f"rc_ram_get<{ {4: 'u32', 2: 'u16', 1: 'u8'}[width] }>(addr)"

        align = f"(addr & {width - 1}u) != 0 || " if width > 1 else ""
        v = f"static_cast<u32>(static_cast<s32>(static_cast<{signed}>(m)))" if signed else "m"
        set_v = self.set_reg(i.rt, "v") if i.rt else ""
        self.p(f"{{ const u32 addr = {self.addr_expr(i)}; if (QM_UNLIKELY({align}addr >= 0xC0000000u || "
               f"(addr & 0x1FFFFFFFu) >= 0x800000u)) {self.settled_leave(i.addr)} "
               f"{{ const u32 m = {read}; const u32 v = {v}; {set_v}(void)v; }} }}")
        st.pipe.load(i.rs, i.rt)

    def settled_store(self, i):
        st = self.fast
        width, ty, mask = {"sw": (4, "u32", ""), "sh": (2, "u16", " & 0xFFFFu"), "sb": (1, "u8", " & 0xFFu")}[i.name]
        st.widths |= width
        self.step(i.mask())
        align = f"if (QM_UNLIKELY((addr & {width - 1}u) != 0)) {self.settled_leave(i.addr)} " if width > 1 else ""
        if self.locals:
            self.p(f"{{ const u32 addr = {self.addr_expr(i)}; {align}{{ u8 *p = rc_ram_store_at(&fs, addr, {width}); "
                   f"if (QM_UNLIKELY(p == NULL)) {self.settled_leave(i.addr)} *({ty} *)p = ({ty})({self.R(i.rt)}{mask}); }} }}")
        else:
            # The in-tree units: the store switches were tested once at the body's entry.
            self.p(f"{{ const u32 addr = {self.addr_expr(i)}; {align}{{ u8 *p = psx_store_ram_at(addr); "
                   f"if (QM_UNLIKELY(p == nullptr)) {self.settled_leave(i.addr)} rc_ram_put<{ty}>(p, {self.R(i.rt)}); }} }}")
        st.last_store = i.addr

    def settled_body(self, a):
        """The block's settled body: taken when the pipeline is in its usual state (no load
        pending, no free window, RAM latency), every line of the block is in the instruction
        cache, the batch stays below the devices' deadline and the block-end check would find
        nothing, the precision hooks are off; then the block's cycles and its pipeline state
        are constants."""
        f = self.f
        blk = self.settled[a]
        self.flush()
        cur = self.cur
        st = self.fast = _Settled()
        tr = f.insns[blk[-2]]
        link = self.link_of(tr)
        for x in blk:
            self.cur = x
            st.state_at_start = st.state(self)
            i = f.insns[x]
            if i.is_transfer:
                # As transfer() writes it: the condition or the target read, the link written
                # when the jump executes (and again after the delay slot, below).
                self.step(i.mask())
                if i.is_branch:
                    self.p(f"c = {self.branch_cond(i)};")
                if i.name in ("jr", "jalr"):
                    self.p(f"t = {self.R(i.rs)};")
                if link:
                    self.p(self.set_reg(link, h(tr.addr + 8)).strip())
            else:
                self.simple(i)
        self.cur = blk[-1]
        if link:
            self.p(self.set_reg(link, h(tr.addr + 8)).strip())
        end = st.state(self)
        self.fast = None
        self.cur = cur
        fetches = [x for x in blk if x == a or x % 16 == 0]
        pipe = ["cpu->load_pending == 32", f"cpu->load_latency == {_StepRun.RAM_LATENCY}u",
                "cpu->load_countdown[cpu->load_slot] == 0"]
        pipe += [f"cpu->load_countdown[{r}] == 0" for r in sorted(st.pipe.assumed)]
        if self.locals:
            test = ["fs.blk"] + pipe + [f"(u64)s_batch + {st.pipe.batch}u < fs.blim"]
            if st.widths:
                test.append(f"(fs.st & {st.widths}u) == {st.widths}u")
            test += [f"fs.tags[{(x & 0xFFC) >> 2}] == {h(x)}" for x in fetches]
        else:
            # The in-tree units read the switches from the runtime's globals here, once per
            # block instead of at every step, load and store.
            test = pipe + [f"rc_settled_ok({st.pipe.batch}u)"]
            if st.widths:
                test.append(f"psx_store_fast_allowed(cpu, {st.widths}u)")
            test += [f"g_psx_icache_tv[{(x & 0xFFC) >> 2}] == {h(x)}" for x in fetches]
        out = [f"    if (QM_LIKELY({' && '.join(test)})) {{"]
        if not self.locals:
            # On where the general body makes the block end's check, with the same batch,
            # condition and target.
            self.settled_checks.add(tr.addr)
            out += st.lines + ["        " + x for x in end] + [f"        goto E_{tr.addr:08X};", "    }"]
            self.lines += out
            return
        target = tr.branch_target() if tr.is_branch else tr.jump_target()
        # A loop of this one block whose end state meets its own entry test again: the next
        # pass tests only the batch (nothing it runs changes the cache lines or the switches).
        again = target == a and st.pipe.closes()
        if again:
            out.append(f"    Y_{a:08X}:")
        out += st.lines
        out.append("        ++*fs.skip;")
        out += ["        " + x for x in end]
        take = f"goto L_{target:08X};"
        if again:
            take = (f"{{ if (QM_LIKELY((u64)s_batch + {st.pipe.batch}u < fs.blim)) {{ {self.native_count} += "
                    f"{self.block_length(a)}u; goto Y_{a:08X}; }} goto L_{target:08X}; }}")
        if tr.is_branch:
            label = f"N_{tr.addr:08X}"
            self.settled_end[tr.addr] = label
            out.append(f"        if (c) {take}")
            out.append(f"        goto {label};")
        else:
            out.append(f"        {take}")
        out.append("    }")
        self.lines += out

    # One instruction (with its delay slot for a transfer) --------------------------------------
    def instruction(self, a, block_start, in_slot=False):
        u, f = self.u, self.f
        i = f.insns[a]
        self.cur = a
        if block_start:
            self.label(a)
            for k in u.guard_ranges_for(a):
                self.o(f"if (rc_patched_{k}(cpu)) {{ psx_cyc_batch_flush(); psx_check_interrupts_at(cpu, {h(a)}); "
                       f"cpu->pc = {h(a)}; goto out; }}")
            if u.flavour == "shard":
                # Shards offer their blocks through the callback table, as the game unit calls
                # the slicer directly; the registers and the view are read again after the offer
                # (the pending cycles went to the runtime with it).
                self.o(f"if (QM_UNLIKELY(rc_slice_on())) {{ if (rc_slice_block(cpu, {h(a)}, {self.block_length(a)}u) != 0) "
                       f"goto out;{self.rl} }}")
            elif not u.bios:
                self.o(f"if (g_psx_precise_slice != 0 && psx_slice_block_impl(cpu, {h(a)}, {self.block_length(a)}, 0) != 0) "
                       "goto out;")
        elif u.guard_ranges_for(a):
            for k in u.guard_ranges_for(a):
                self.o(f"if (rc_patched_{k}(cpu)) {{ psx_cyc_batch_flush(); psx_check_interrupts_at(cpu, {h(a)}); "
                       f"cpu->pc = {h(a)}; goto out; }}")
        if not in_slot and u.flavour != "module" and (block_start or a in self.count_at):
            self.o(f"{self.native_count} += {self.block_length(a)}u;")
        if not in_slot and a in self.settled:
            self.settled_body(a)
        if a in self.exit_labels:
            self.flush()
            self.lines.append(f"X_{a:08X}:")
        self.p(f"// {a:08X}: {disasm(i)}")
        if not self.cached or block_start or a % 16 == 0:
            self.fetch(a)
        if i.is_transfer and not in_slot:
            self.transfer(i)
        else:
            self.simple(i)

    def simple(self, i):
        k = i.kind
        if k == ALU:
            self.alu(i)
        elif k == SHIFT:
            self.shift(i)
        elif k == LOAD:
            self.load(i)
        elif k == STORE:
            self.store(i)
        elif k == MULDIV:
            self.muldiv(i)
        elif k == HILO:
            self.hilo(i)
        elif k == SYSCALL:
            # Both units, game text included: the call needs the SYSCALL's own address in `pc`
            # (it becomes EPC, and the handler returns to EPC + 4; `pc` is 0 while a body runs),
            # and a non-zero answer means a nested dispatch has already run the handler and the
            # code after the SYSCALL, so this body must leave rather than run it a second time.
            self.step(0)
            self.o(f"cpu->pc = {h(i.addr)};")
            arg = self.R(2) if self.u.bios else "0"
            self.o(f"if (psx_syscall(cpu, {arg}) != 0) goto out;{self.rl}")
        elif k == BREAK:
            self.step(0)
            self.o(f"psx_break(cpu, 0x{i.code20:X}u, {h(i.addr)});")
            self.o("goto out;")
        elif k == COP0:
            self.step(i.mask())
            if i.name in ("mfc0", "cfc0"):
                if i.rt:
                    self.o(self.set_reg(i.rt, f"cpu->cop0[{i.rd}]").strip())
            elif i.name in ("mtc0", "ctc0"):
                self.o(f"cpu->cop0[{i.rd}] = {self.R(i.rt)};{self.rl}")
            else:  # rfe
                self.o("cpu->cop0[12] = (cpu->cop0[12] & ~0xFu) | ((cpu->cop0[12] >> 2) & 0xFu);")
                self.o(f"psx_rfe_mark_escape();{self.rl}")
        elif k == COP2:
            self.cop2(i)
        else:
            raise AssertionError(f"no emitter for {i.name}")

    def cop2(self, i):
        """The geometry coprocessor, as the interpreter runs it: transfers wait for or read
        through the GTE's busy window, commands run whole, LWC2/SWC2 check no alignment."""
        n, w, pc = i.name, h(i.word), h(i.addr)
        self.step(i.mask())
        if n in ("mfc2", "cfc2"):
            read = "gte_read_data" if n == "mfc2" else "gte_read_ctrl"
            self.o(f"psx_gte_read(cpu, {i.rt});{self.rl}")
            self.o(f"{{ const u32 v = {read}(cpu, {i.rd}); {self.set_reg(i.rt, 'v')}{self.pg}cop2(cpu, {w}, v, 0); }}")
        elif n in ("mtc2", "ctc2"):
            write = "gte_write_data" if n == "mtc2" else "gte_write_ctrl"
            self.o(f"psx_gte_stall(cpu);{self.rl}")
            self.o(f"{{ const u32 v = {self.R(i.rt)}; {write}(cpu, {i.rd}, v); {self.pg}cop2(cpu, {w}, v, 0); }}")
        elif n == "cop2":
            self.o(f"gte_execute(cpu, {h(i.word & 0x1FFFFFF)});{self.rl}")
        elif n == "lwc2":
            self.o(f"psx_gte_stall(cpu);{self.rl}")
            self.o(f"{{ const u32 addr = {self.addr_expr(i)}; const u32 v = psx_cyc_lwc2_read(cpu, addr); "
                   f"gte_write_data(cpu, {i.rt}, v); {self.pg}cop2(cpu, {w}, v, addr); }}{self.rl}")
        else:  # swc2
            self.o(f"psx_gte_stall(cpu);{self.rl}")
            if self.u.outside:
                self.o(f"QM_STORE_SYNC();{self.rl}")
            self.o(f"{{ const u32 addr = {self.addr_expr(i)}; g_debug_last_store_pc = {pc}; "
                   f"const u32 v = gte_read_data(cpu, {i.rt}); cpu->write_word(addr, v); "
                   f"gte_precision_store_word(addr, {i.rt}); {self.pg}cop2(cpu, {w}, v, addr); }}{self.rl}")

    def set_reg(self, n, v):
        if not n:
            return ""
        if self.fast is not None and n in self.used:
            # The context is written once, where the settled body ends or leaves.
            self.fast.dirty[n] = True
            return f"r{n} = {v}; "
        if n in self.used:
            return f"r{n} = {v}; cpu->gpr[{n}] = r{n}; "
        return f"{G(n)} = {v}; "

    def alu(self, i):
        n, w = i.name, h(i.word)
        self.step(i.mask())
        if i.op == 0:
            expr = {"addu": "a + b", "subu": "a - b", "and": "a & b", "or": "a | b", "xor": "a ^ b",
                    "nor": "~(a | b)", "slt": "static_cast<s32>(a) < static_cast<s32>(b) ? 1u : 0u",
                    "sltu": "a < b ? 1u : 0u", "add": "a + b", "sub": "a - b"}[n]
            trap = ""
            if n == "add":
                trap = self.overflow_trap(i, "((a ^ v) & (b ^ v)) >> 31")
            elif n == "sub":
                trap = self.overflow_trap(i, "((a ^ b) & (a ^ v)) >> 31")
            hook = f"{self.pg}alu(cpu, {w}, v, a, b);" if trap else self.hook_alu(f"{w}, v, a, b")
            (self.o if trap else self.p)(f"{{ const u32 a = {self.R(i.rs)}, b = {self.R(i.rt)}; const u32 v = {expr}; {trap}"
                                         f"{self.set_reg(i.rd, 'v')}{hook} }}")
            return
        se = h(i.simm)
        ze = h(i.imm)
        if n == "lui":
            v = h(i.imm << 16)
            self.p(f"{self.set_reg(i.rt, v)}{self.hook_alu(f'{w}, {v}, 0, 0')}")
            return
        # Nothing is unsigned-below 0: a plain 0 keeps -Wtype-limits quiet on `sltiu rd, rs, 0`.
        sltiu = f"a < {se} ? 1u : 0u" if i.simm else "0u"
        expr = {"addiu": f"a + {se}", "addi": f"a + {se}",
                "slti": f"static_cast<s32>(a) < {i.simm} ? 1u : 0u", "sltiu": sltiu,
                "andi": f"a & {ze}", "ori": f"a | {ze}", "xori": f"a ^ {ze}"}[n]
        trap = ""
        if n == "addi":
            trap = self.overflow_trap(i, f"((a ^ v) & ({se} ^ v)) >> 31")
        hook = f"{self.pg}alu(cpu, {w}, v, a, {ze});" if trap else self.hook_alu(f"{w}, v, a, {ze}")
        (self.o if trap else self.p)(f"{{ const u32 a = {self.R(i.rs)}; const u32 v = {expr}; {trap}"
                                     f"{self.set_reg(i.rt, 'v')}{hook} }}")

    @staticmethod
    def overflow_trap(i, test):
        # `pc` names the trapping instruction before the trap is reported, so that the report
        # (and an exception, should the trap ever return) sees the right address; the target
        # register keeps its value.
        return f"if ({test}) {{ cpu->pc = {h(i.addr)}; psx_arith_overflow(cpu); goto out; }} "

    def shift(self, i):
        self.step(i.mask())
        if i.word == 0:
            return  # nop
        n, w = i.name, h(i.word)
        if n in ("sll", "srl", "sra"):
            s = str(i.sa) + "u"
            opnd = h(i.sa)
        else:
            s = "(a & 31u)"
            opnd = "a"
        expr = {"sll": f"b << {s}", "sllv": f"b << {s}", "srl": f"b >> {s}", "srlv": f"b >> {s}",
                "sra": f"static_cast<u32>(static_cast<s32>(b) >> {s})",
                "srav": f"static_cast<u32>(static_cast<s32>(b) >> {s})"}[n]
        a_decl = f"const u32 a = {self.R(i.rs)}; " if n.endswith("v") else ""
        self.p(f"{{ {a_decl}const u32 b = {self.R(i.rt)}; const u32 v = {expr}; {self.set_reg(i.rd, 'v')}"
               f"{self.hook_alu(f'{w}, v, b, {opnd}')} }}")

    def addr_expr(self, i):
        return f"{self.R(i.rs)} + {h(i.simm)}"

    def load(self, i):
        if self.fast is not None:
            self.settled_load(i)
            return
        n, w = i.name, h(i.word)
        base_mask = h((1 << i.rs) & ~1)
        pc = h(i.addr)
        lines = [f"const u32 addr = {self.addr_expr(i)};"]
        align = {"lw": 3, "lh": 1, "lhu": 1}.get(n)
        if align:
            lines.append(self.unaligned(align, pc))
        if self.locals:
            # The shard's RAM path written out: its timing with the registers it reads known
            # here, the devices served first when they are due, the read; anything else goes
            # through the runtime.
            width, signed = {"lw": (4, ""), "lh": (2, "s16"), "lhu": (2, ""), "lb": (1, "s8"), "lbu": (1, ""),
                             "lwl": (4, ""), "lwr": (4, "")}[n]
            at = "addr & ~3u" if n in ("lwl", "lwr") else "addr"
            slow = {4: "load_word_slow", 2: "load_half_slow", 1: "load_byte"}[width]
            clears = f"cpu->load_countdown[{i.rs}] = 0;" if i.rs else ""
            read = {4: "*(const u32 *)p", 2: "*(const u16 *)p", 1: "*p"}[width]
            lines.append(f"u32 m; if (QM_LIKELY(rc_ram_read_ok(&fs, {at}))) {{ const u8 *p = rc_ram_at(&fs, {at}); "
                         f"if (fs.ld) {{ rc_load_issue(cpu); {clears} rc_load_settle(cpu, {i.rt}); }} "
                         f"if (QM_UNLIKELY(!rc_quiet(&fs))) {{ psx_cyc_batch_flush();{self.rl} }} m = {read}; }} "
                         f"else {{ psx_cyc_batch_flush(); m = rt.{slow}(cpu, {at}, {i.rt}, {base_mask});{self.rl} }}")
            if n in ("lwl", "lwr"):
                pass
            elif signed:
                lines.append(f"const u32 v = static_cast<u32>(static_cast<s32>(static_cast<{signed}>(m)));")
            else:
                lines.append("const u32 v = m;")
        if self.locals and n not in ("lwl", "lwr"):
            pass
        elif n == "lw":
            lines.append(f"const u32 v = {self.lw}(cpu, addr, {i.rt}, {base_mask});")
        elif n == "lh":
            lines.append(f"const u32 v = static_cast<u32>(static_cast<s32>(static_cast<s16>("
                         f"{self.lh}(cpu, addr, {i.rt}, {base_mask}))));")
        elif n == "lhu":
            lines.append(f"const u32 v = {self.lh}(cpu, addr, {i.rt}, {base_mask});")
        elif n == "lb":
            lines.append(f"const u32 v = static_cast<u32>(static_cast<s32>(static_cast<s8>("
                         f"{self.lb}(cpu, addr, {i.rt}, {base_mask}))));")
        elif n == "lbu":
            lines.append(f"const u32 v = {self.lb}(cpu, addr, {i.rt}, {base_mask});")
        else:
            if not self.locals:
                lines.append(f"const u32 m = {self.lw}(cpu, addr & ~3u, {i.rt}, {base_mask});")
            lines.append("const u32 sh = (addr & 3u) * 8u;")
            if n == "lwl":
                lines.append(f"const u32 v = ({self.R(i.rt)} & (0x00FFFFFFu >> sh)) | (m << (24u - sh));")
            else:
                lines.append(f"const u32 v = ({self.R(i.rt)} & ~(0xFFFFFFFFu >> sh)) | (m >> sh);")
        if i.rt:
            lines.append(self.set_reg(i.rt, "v").strip())
        lines.append(f"if (QM_UNLIKELY(fs.pg)) rc_pgxp_load(cpu, {w}, addr, v);" if self.locals else
                     f"{self.pg}load(cpu, {w}, addr, v);")
        self.o("{ " + " ".join(lines) + " }")
        self.after_load = i.rt or None

    def unaligned(self, align, pc):
        """A misaligned access is reported and leaves; in the in-tree units it is marked
        unlikely, so that the compiler keeps the report out of the straight-line path."""
        test = f"addr & {align}u" if self.u.outside else f"QM_UNLIKELY((addr & {align}u) != 0)"
        return f"if ({test}) {{ psx_unaligned_access(cpu, addr, {pc}); goto out; }}"

    def store(self, i):
        if self.fast is not None:
            self.settled_store(i)
            return
        n, w, pc = i.name, h(i.word), h(i.addr)
        self.step(i.mask())
        # A module hands its batch over before every store; a shard does that only when the
        # devices are due or the store is not a plain RAM write (store_call).
        if self.u.flavour == "module" or (self.u.outside and n in ("swl", "swr")):
            self.o(f"QM_STORE_SYNC();{self.rl}")
        lines = [f"const u32 addr = {self.addr_expr(i)};"]
        align = {"sw": 3, "sh": 1}.get(n)
        if align:
            lines.append(self.unaligned(align, pc))
        if n in ("sw", "sh", "sb"):
            width, mask = {"sw": (4, ""), "sh": (2, " & 0xFFFFu"), "sb": (1, " & 0xFFu")}[n]
            lines += [f"const u32 v = {self.R(i.rt)}{mask};", f"g_debug_last_store_pc = {pc};", self.store_call(width)]
        else:
            lines += ["const u32 m = cpu->read_word(addr & ~3u);", "const u32 sh = (addr & 3u) * 8u;"]
            if n == "swl":
                lines.append(f"const u32 v = (m & ~(0xFFFFFFFFu >> (24u - sh))) | ({self.R(i.rt)} >> (24u - sh));")
            else:
                lines.append(f"const u32 v = (m & ~(0xFFFFFFFFu << sh)) | ({self.R(i.rt)} << sh);")
            lines += [f"g_debug_last_store_pc = {pc};", "cpu->write_word(addr & ~3u, v);"]
        lines.append(f"if (QM_UNLIKELY(fs.pg)) rc_pgxp_store(cpu, {w}, addr, v);" if self.locals else
                     f"{self.pg}store(cpu, {w}, addr, v);")
        self.o("{ " + " ".join(lines) + " }" + (self.rl if n in ("swl", "swr") else ""))

    def store_call(self, width):
        """The store of v at addr: a module through the context's callbacks, a shard and the
        in-tree units through their fast path for RAM."""
        if self.u.flavour == "module":
            return {4: "cpu->write_word(addr, v);", 2: "cpu->write_half(addr, v);", 1: "cpu->write_byte(addr, v);"}[width]
        if self.u.flavour == "shard":
            # The devices served first when they are due; then RAM nothing observes is written
            # directly, anything else goes through the context's callback.
            ty = {4: "u32", 2: "u16", 1: "u8"}[width]
            cb = {4: "write_word", 2: "write_half", 1: "write_byte"}[width]
            return (f"if (QM_UNLIKELY(fs.fast && !rc_quiet(&fs))) {{ psx_cyc_batch_flush();{self.rl} }} "
                    f"{{ u8 *p = rc_ram_store_at(&fs, addr, {width}); if (QM_LIKELY(p != NULL)) *({ty} *)p = ({ty})v; "
                    f"else {{ const u32 held = s_batch; psx_cyc_batch_flush(); cpu->{cb}(addr, v); "
                    f"if (!rc_noted_store(&fs, addr, {width}, held)){self.rl} }} }}")
        return f"{'rc_call_store' if self.compact else 'psx_store'}<{width}>(cpu, addr, v);"

    def muldiv(self, i):
        n, w = i.name, h(i.word)
        self.step(i.mask())
        head = f"const u32 a = {self.R(i.rs)}, b = {self.R(i.rt)};"
        if n == "mult":
            body = ("const u64 p = static_cast<u64>(static_cast<s64>(static_cast<s32>(a)) * static_cast<s32>(b)); "
                    "cpu->hi = static_cast<u32>(p >> 32); cpu->lo = static_cast<u32>(p); "
                    "psx_muldiv_set(cpu, psx_mult_latency_s(static_cast<s32>(a)));")
        elif n == "multu":
            body = ("const u64 p = static_cast<u64>(a) * b; cpu->hi = static_cast<u32>(p >> 32); "
                    "cpu->lo = static_cast<u32>(p); psx_muldiv_set(cpu, psx_mult_latency_u(a));")
        elif n == "div":
            # The console's results for division by zero and for 0x80000000 / -1; C must not
            # divide those.
            body = ("if (b == 0) { cpu->lo = static_cast<s32>(a) >= 0 ? 0xFFFFFFFFu : 1u; cpu->hi = a; } "
                    "else if (a == 0x80000000u && b == 0xFFFFFFFFu) { cpu->lo = 0x80000000u; cpu->hi = 0; } "
                    "else { cpu->lo = static_cast<u32>(static_cast<s32>(a) / static_cast<s32>(b)); "
                    "cpu->hi = static_cast<u32>(static_cast<s32>(a) % static_cast<s32>(b)); } "
                    "psx_muldiv_set(cpu, 37);")
        else:
            body = ("if (b == 0) { cpu->lo = 0xFFFFFFFFu; cpu->hi = a; } else { cpu->lo = a / b; cpu->hi = a % b; } "
                    "psx_muldiv_set(cpu, 37);")
        self.o(f"{{ {head} {body} {self.pg}muldiv(cpu, {w}, cpu->hi, cpu->lo, a, b); }}{self.rl}")

    def hilo(self, i):
        n, w = i.name, h(i.word)
        if n in ("mfhi", "mflo"):
            src = "cpu->hi" if n == "mfhi" else "cpu->lo"
            # The instruction's own cycle comes first, then the wait for the unit: a result
            # one cycle away is ready by then and costs nothing more (the interpreter's order).
            self.step(i.mask())
            self.o(f"psx_muldiv_stall(cpu);{self.rl}")
            self.o(f"{{ const u32 v = {src}; {self.set_reg(i.rd, 'v')}{self.pg}alu(cpu, {w}, v, v, 0); }}")
        else:
            dst = "cpu->hi" if n == "mthi" else "cpu->lo"
            self.step(i.mask())
            self.p(f"{{ const u32 v = {self.R(i.rs)}; {dst} = v; {self.hook_alu(f'{w}, v, v, 0')} }}")

    def branch_cond(self, i):
        if i.always_taken():
            return "1"
        return {"beq": f"{self.R(i.rs)} == {self.R(i.rt)}", "bne": f"{self.R(i.rs)} != {self.R(i.rt)}",
                "blez": f"static_cast<s32>({self.R(i.rs)}) <= 0", "bgtz": f"static_cast<s32>({self.R(i.rs)}) > 0",
                "bltz": f"static_cast<s32>({self.R(i.rs)}) < 0", "bgez": f"static_cast<s32>({self.R(i.rs)}) >= 0",
                "bltzal": f"static_cast<s32>({self.R(i.rs)}) < 0", "bgezal": f"static_cast<s32>({self.R(i.rs)}) >= 0"}[i.name]

    def transfer(self, i):
        f, a = self.f, i.addr
        ret = h(a + 8)
        self.step(i.mask())
        slot = lambda: self.instruction(a + 4, block_start=False, in_slot=True)
        n = i.name
        if i.kind == BRANCH:
            cond = self.branch_cond(i)
            self.p(f"c = {cond};")
            if i.is_call:
                self.p(self.set_reg(31, ret).strip())
            slot()
            if i.is_call:
                self.p(self.set_reg(31, ret).strip())
            t = i.branch_target()
            self.end(f"c ? {h(t)} : {ret}", a)
            if not i.is_call and t in f.insns:
                self.o(f"if (c) goto L_{t:08X};")
            else:
                self.o(f"if (c) {{ cpu->pc = {h(t)}; goto out; }}")
            return
        if n in ("j", "jal"):
            t = i.jump_target()
            if n == "jal":
                self.p(self.set_reg(31, ret).strip())
            slot()
            if n == "jal":
                self.p(self.set_reg(31, ret).strip())
            self.end(h(t), a)
            if n == "j" and t in f.insns:
                self.o(f"goto L_{t:08X};")
            else:
                self.o(f"cpu->pc = {h(t)};")
                self.o("goto out;")
            return
        # jr / jalr: the target is the register's value read at the jump.
        self.p(f"t = {self.R(i.rs)};")
        link = n == "jalr" and i.rd != 0
        if link:
            self.p(self.set_reg(i.rd, ret).strip())
        slot()
        if link:
            self.p(self.set_reg(i.rd, ret).strip())
        self.end("t", a)
        targets = f.tables.get(a)
        if targets:
            inside = sorted({x for x in targets if x in f.insns})
            if inside:
                self.o("switch (t) {")
                for x in inside:
                    self.o(f"case {h(x)}: goto L_{x:08X};")
                self.o("default: break;")
                self.o("}")
        self.o("cpu->pc = t;")
        self.o("goto out;")


class _Pipe:
    """The load interlock of a settled block, worked out at translation time from its entry
    state: no load pending (32), no free window in the current slot, the RAM latency. The slot
    stays the unknown entry one until the first load; countdowns the block reads before writing
    them are assumed 0 (the body's entry test checks them). Mirrors psx_cyc_step and the shard's
    timed RAM load (rc_load_issue, rc_load_settle) exactly."""

    LAT = 5

    def __init__(self):
        self.pending = 32
        self.slot = None      # None: the entry slot, whose countdown is 0
        self.prev = None      # None: not written
        self.cd = {}          # countdowns written: index -> value
        self.assumed = set()  # countdowns read before written, assumed 0 at entry
        self.batch = 0

    def copy(self):
        c = _Pipe()
        c.pending, c.slot, c.prev, c.cd, c.assumed, c.batch = (self.pending, self.slot, self.prev, dict(self.cd),
                                                               self.assumed, self.batch)
        return c

    def instr_cycle(self):
        if self.slot is None:
            self.batch += 1
            return
        if self.slot in self.cd:
            left = self.cd[self.slot]
        else:
            self.assumed.add(self.slot)
            left = 0
        if left:
            self.cd[self.slot] = left - 1
        else:
            self.batch += 1

    def step(self, mask):
        self.instr_cycle()
        for r in range(1, 32):
            if mask >> r & 1:
                self.cd[r] = 0
        p = self.pending
        self.cd[p] = self.LAT
        self.prev = p
        if p & 0x1F:
            assert self.slot is not None, "a pending load with the entry slot"
            self.slot |= p & 0x1F
        self.pending = 32

    def closes(self):
        """Does the state reached meet the entry state the block assumed?"""
        if self.pending != 32:
            return False
        if self.slot is not None and self.cd.get(self.slot, 0 if self.slot in self.assumed else 1) != 0:
            return False
        return all(self.cd.get(r, 0) == 0 for r in self.assumed)

    def load(self, rs, rt):
        self.instr_cycle()
        if rs:
            self.cd[rs] = 0
        p = 0 if self.pending == rt else self.pending
        self.cd[p] = self.LAT
        self.prev = p
        if self.slot is None:
            assert not p & 0x1F, "a pending load with the entry slot"
        else:
            self.cd[self.slot | (p & 0x1F)] = 0
        self.slot = 0
        self.batch += self.LAT + (2 if p & 0x20 else 0)
        self.pending = rt


class _Settled:
    """A settled body being emitted: its lines, interlock, registers still to write to the
    context, stores' widths and the last store's address."""

    def __init__(self):
        self.lines = []
        self.pipe = _Pipe()
        self.dirty = {}
        self.widths = 0
        self.last_store = None
        self.state_at_start = []

    def state(self, fn):
        """The statements that leave the context as the general body has it here."""
        p = self.pipe
        batch = "s_batch" if fn.locals else "g_psx_cyc_batch"
        out = [f"{batch} += {p.batch}u;"] if p.batch else []
        out += [f"cpu->load_countdown[{r}] = {v};" for r, v in sorted(p.cd.items())]
        if p.prev is not None:
            out.append(f"cpu->load_prev = {p.prev};")
        if p.slot is not None:
            out.append(f"cpu->load_slot = {p.slot};")
        if p.pending != 32:
            out.append(f"cpu->load_pending = {p.pending};")
        out += [f"cpu->gpr[{n}] = r{n};" for n in self.dirty]
        if self.last_store is not None:
            out.append(f"g_debug_last_store_pc = {h(self.last_store)};")
        return out


class _StepRun:
    """The interlock steps of consecutive instructions whose operations only compute on
    registers (the last one may be any instruction that steps before its operation). Their
    steps and fetches are placed together before the operations, which cannot observe them.

    For the two states a run usually starts in, the whole run's effect is known at translation
    time and is applied at once when the cycle charge is a plain add to the batch and every
    later fetch of the run hits the cache: no load pending and no free window running (each
    step charges its cycle), or the load just before the run left its target pending with the
    RAM latency (the first step charges, then the window runs). Any other state takes the
    steps one by one, as written.
    """

    RAM_LATENCY = 5

    def __init__(self, after_load, fn=None):
        self.after_load = after_load  # the preceding load's target register, or None
        self.locals = fn is not None and fn.locals  # a shard's function: its fetch and reload
        # The reload after the steps taken one by one: the registers the run's operations
        # read and what is live after them, all live at its first instruction.
        self.reload = fn.reload(fn.live_in[fn.cur]) if self.locals else ""
        self.fetch_line = fn.fetch_line if fn is not None else (lambda a: f"psx_icache_fetch(cpu, {h(a)});")
        self.step_fn = fn.step_fn if fn is not None else "psx_cyc_step"
        self.members = []  # (fetch address or None, mask)
        self.fetch_next = None
        self.ops = []

    def add_fetch(self, a):
        assert self.fetch_next is None, "two fetches without a step between them"
        self.fetch_next = a

    def add_step(self, mask):
        self.members.append((self.fetch_next, mask & ~1))
        self.fetch_next = None

    def effect(self):
        """The run's effect from its known entry state: (condition on the state, cycles
        charged, countdown writes {index: value, None standing for the load latency}, other
        field assignments {field: value})."""
        masks = [m for _a, m in self.members]
        regs = lambda m: [r for r in range(1, 32) if m >> r & 1]
        p = self.after_load
        writes = {}
        if p is None:
            for m in masks:
                for r in regs(m):
                    writes[r] = 0
            writes[32] = None
            cond = "cpu->load_pending == 32 && cpu->load_countdown[cpu->load_slot] == 0"
            return cond, len(masks), writes, {"load_prev": 32}
        lat = self.RAM_LATENCY
        charged = 1
        writes = {r: 0 for r in regs(masks[0])}
        left = lat
        prev = p
        for m in masks[1:]:
            if left > 0:
                left -= 1
            else:
                charged += 1
            for r in regs(m):
                writes[r] = 0
                if r == p:
                    left = 0
            writes[32] = lat
            prev = 32
        writes[p] = left
        cond = (f"cpu->load_pending == {p} && cpu->load_slot == 0 && cpu->load_countdown[0] == 0 && "
                f"cpu->load_latency == {lat}u")
        return cond, charged, writes, {"load_prev": prev, "load_slot": p, "load_pending": 32}

    def emit(self):
        cond, charged, writes, fields = self.effect()
        hits = [f"g_psx_icache_tv[{(a & 0xFFC) >> 2}] == {h(a)}" for a, _m in self.members if a is not None]
        # rc_batch_ok before the cache tags: a shard reads the tags only once it may.
        test = " && ".join([cond, f"rc_batch_ok({charged}u)"] + hits)
        if self.locals:
            test = f"QM_LIKELY({test})"
        fast = [f"g_psx_cyc_batch += {charged}u;"]
        fast += [f"cpu->load_countdown[{r}] = {'static_cast<u8>(cpu->load_latency)' if v is None else v};"
                 for r, v in sorted(writes.items())]
        fast += [f"cpu->{k} = {v};" for k, v in fields.items()]
        slow = []
        for a, m in self.members:
            if a is not None:
                slow.append(f"if (!rc_fetch_hit(&fs, {h(a)})) rt.icache_fetch(cpu, {h(a)});" if self.locals
                            else f"psx_icache_fetch(cpu, {h(a)});")
            slow.append(f"{self.step_fn}(cpu, {h(m)});")
        if self.locals:
            slow.append(self.reload.strip())
        out = [f"    if ({test}) {{", *("        " + x for x in fast), "    } else {",
               *("        " + x for x in slow), "    }"]
        out += self.ops
        if self.fetch_next is not None:
            out.append("    " + self.fetch_line(self.fetch_next))
        return out


# ---------------------------------------------------------------------------------------------
# Files.

PRELUDE = """#ifndef QM_LIKELY
#define QM_LIKELY(x) __builtin_expect(!!(x), 1)
#define QM_UNLIKELY(x) __builtin_expect(!!(x), 0)
#endif
namespace {
[[gnu::always_inline, maybe_unused]] inline void rc_end(CPUState *cpu, u32 t) {
    psx_cyc_batch_flush();
    psx_check_interrupts_at(cpu, t);
}
// A settled block may run (its cycles and interlock worked out at translation): its n cycles
// go to the batch and leave it below the devices' deadline, so that no load of the block would
// have run a device; RAM reads and timed loads are direct (no lockstep, recording, read watch,
// DMA or poll-proof cycles, load delay on); no precision hooks and no precise slice run.
[[gnu::always_inline, maybe_unused]] inline bool rc_settled_ok(u32 n) {
    return psx_gen_batch_ok(n) && psx_cycle_count + g_psx_cyc_batch + n < psx_next_service_cycle && g_psx_load_delay > 0 &&
           (g_ls_mode | g_ls_replay_active | g_ds_recording | g_ram_read_watch_active | g_dma_exec_depth | g_psx_poll_proof |
            g_pgxp_active | g_psx_precise_slice) == 0;
}
// RAM at a guest address the settled body has checked (below KSEG2, inside the host's RAM).
template <typename T>
[[gnu::always_inline, maybe_unused]] inline u32 rc_ram_get(u32 addr) {
    T v;
    std::memcpy(&v, g_psx_ram + ((addr & PSX_PHYS_MASK) & g_psx_ram_mask), sizeof v);
    return v;
}
template <typename T>
[[gnu::always_inline, maybe_unused]] inline void rc_ram_put(u8 *p, u32 v) {
    const T x = static_cast<T>(v);
    std::memcpy(p, &x, sizeof x);
}
// Can `n` one-cycle charges be made as one add to the batch? Only inside a generated function
// in the plain mode: no scale, no exact mode or replay, no service running, no shard
// accumulator, and room in the batch.
[[gnu::always_inline, maybe_unused]] inline bool rc_batch_ok(u32 n) {
    return g_psx_gcs_recip_q16 == 0x10000u && (g_ls_replay_active | g_event_step_conservative | psx_in_device_service) == 0 &&
           g_psx_cyc_local_acc == nullptr && g_psx_cyc_bb_defer > 0 && g_psx_cyc_batch <= 0xFFFFFFFFu - n;
}
[[gnu::always_inline, maybe_unused]] inline void rc_exit() {
    if (g_psx_cyc_bb_defer > 0) --g_psx_cyc_bb_defer;
    if (g_psx_cyc_bb_defer == 0) psx_cyc_batch_flush();
}
// The precision hooks, through the CPU's seam and only while precision geometry runs (each
// returns at once otherwise): a test of one flag instead of a call for nearly every instruction.
[[gnu::always_inline, maybe_unused]] inline int rc_pgxp_flag() { return g_pgxp_active; }
[[gnu::always_inline, maybe_unused]] inline void rc_pgxp_alu(CPUState *cpu, u32 w, u32 v, u32 a, u32 b) {
    if (g_pgxp_active) [[unlikely]] g_psx_cpu_hooks.alu(cpu, w, v, a, b);
}
[[gnu::always_inline, maybe_unused]] inline void rc_pgxp_load(CPUState *cpu, u32 w, u32 a, u32 v) {
    if (g_pgxp_active) [[unlikely]] g_psx_cpu_hooks.load(cpu, w, a, v);
}
[[gnu::always_inline, maybe_unused]] inline void rc_pgxp_store(CPUState *cpu, u32 w, u32 a, u32 v) {
    if (g_pgxp_active) [[unlikely]] g_psx_cpu_hooks.store(cpu, w, a, v);
}
[[gnu::always_inline, maybe_unused]] inline void rc_pgxp_muldiv(CPUState *cpu, u32 w, u32 hi, u32 lo, u32 a, u32 b) {
    if (g_pgxp_active) [[unlikely]] g_psx_cpu_hooks.muldiv(cpu, w, hi, lo, a, b);
}
[[gnu::always_inline, maybe_unused]] inline void rc_pgxp_cop2(CPUState *cpu, u32 w, u32 v, u32 a) {
    if (g_pgxp_active) [[unlikely]] g_psx_cpu_hooks.cop2(cpu, w, v, a);
}
"""

# Emitted (inside the prelude's namespace) into the files that hold a long function.
COMPACT_PRELUDE = """// A long function's calls of the per-instruction paths: the same code as above and in the
// runtime's inline paths, out of line, so that the function's length stays what the compiler
// handles in time proportional to it.
[[gnu::noinline, maybe_unused]] void rc_call_step(CPUState *cpu, u32 mask) { psx_gen_step(cpu, mask); }
[[gnu::noinline, maybe_unused]] u32 rc_call_load_word(CPUState *cpu, u32 addr, u32 rt, u32 mask) {
    return psx_gen_load_word(cpu, addr, rt, mask);
}
[[gnu::noinline, maybe_unused]] u16 rc_call_load_half(CPUState *cpu, u32 addr, u32 rt, u32 mask) {
    return psx_gen_load_half(cpu, addr, rt, mask);
}
[[gnu::noinline, maybe_unused]] u8 rc_call_load_byte(CPUState *cpu, u32 addr, u32 rt, u32 mask) {
    return psx_gen_load_byte(cpu, addr, rt, mask);
}
template <u32 W>
[[gnu::noinline, maybe_unused]] void rc_call_store(CPUState *cpu, u32 addr, u32 v) {
    psx_store<W>(cpu, addr, v);
}
[[gnu::noinline, maybe_unused]] void rc_call_end(CPUState *cpu, u32 t) { rc_end(cpu, t); }
[[gnu::noinline, maybe_unused]] void rc_call_fetch(CPUState *cpu, u32 pc) { psx_icache_fetch(cpu, pc); }
"""


def _guards(unit, module=False):
    """The patch-range guards: does the range still hold the words it was compiled from? The
    reads are the runtime's own check, not guest accesses, so the lockstep log does not see
    them (a module has no lockstep recording)."""
    out = []
    for k, (lo, hi) in enumerate(unit.patch_ranges):
        checks = " || ".join(f"cpu->read_word({h(a)}) != {h(unit.image.word(a))}" for a in range(lo, hi, 4))
        if module:
            out.append(f"static inline int rc_patched_{k}(CPUState *cpu) {{ return {checks or '0'}; }}")
        else:
            out.append(f"inline bool rc_patched_{k}(CPUState *cpu) {{ ls_suppress_begin(); "
                       f"const bool patched = {checks or 'false'}; ls_suppress_end(); return patched; }}")
    return out


def _banner(unit, what):
    kind = "BIOS" if unit.bios else "game"
    return [f"// Generated by tools/recomp ({kind} unit{' ' + unit.prefix if unit.prefix else ''}): {what}.",
            "// Build output: do not edit, do not commit."]


def emit_files(unit, stem, split):
    """{file name: text} for the unit: a header, `split` function files, the tables and (BIOS)
    the registry seam."""
    files = {}
    decls = []
    for f in unit.functions + unit.untranslated:
        decls.append(f"void {f.name}(CPUState *cpu);")
    if unit.bios:
        for f in unit.functions:
            decls += [f"void {unit.stub_name(f, a)}(CPUState *cpu);" for a in f.continuation_points()]
        p = unit.prefix
        decls += [f"extern const PSXDispatchEntry {p}_dispatch_table[];", f"extern const u32 {p}_dispatch_table_rows;",
                  f"extern const PSXDispatchLayout {p}_layout;",
                  f"void {p}_psx_dispatch(CPUState *cpu, u32 target);",
                  f"void {p}_psx_dispatch_call(CPUState *cpu, u32 target, u32 return_pc);",
                  f"extern const PSXBiosImage {p}_psx_bios_image;",
                  f"extern const PSXBiosKernelBody {p}_psx_bios_kernel_bodies[];",
                  f"extern const u32 {p}_psx_bios_kernel_body_count;",
                  f"extern const PSXBiosKernelPatchRange {p}_psx_bios_kernel_patch_ranges[];",
                  f"extern const u32 {p}_psx_bios_kernel_patch_range_count;",
                  f"extern const PSXBiosBackend {p}_psx_bios_backend;"]
    files[f"{stem}.h"] = "\n".join(_banner(unit, "declarations") + ["#pragma once", '#include "core/generated_abi.h"', "",
                                                                    'extern "C" {'] + decls + ["}", ""])
    everything = [("fn", f) for f in unit.functions] + [("unknown", f) for f in unit.untranslated]
    everything.sort(key=lambda x: x[1].entry)
    per = max(1, -(-len(everything) // split)) if everything else 1
    for k in range(split):
        chunk = everything[k * per:(k + 1) * per]
        body = _banner(unit, f"functions, part {k + 1} of {split}") + [
            '#include "core/generated_abi.h"', f'#include "{stem}.h"', "", PRELUDE.rstrip("\n")]
        if any(kind == "fn" and _FnEmitter.is_long(f) for kind, f in chunk):
            body.append(COMPACT_PRELUDE.rstrip("\n"))
        body += _guards(unit)
        body += ["}  // namespace", ""]
        for kind, f in chunk:
            if kind == "fn":
                body += unit.emit_function(f)
                body += unit.stubs(f) if unit.bios else []
            else:
                body += unit.emit_untranslated(f)
            body.append("")
        files[f"{stem}_{k:02d}.cpp"] = "\n".join(body)
    files[f"{stem}_tables.cpp"] = "\n".join(_bios_tables(unit, stem) if unit.bios else _game_tables(unit, stem))
    if unit.bios:
        files[f"{stem}_registry.cpp"] = "\n".join(_banner(unit, "the built-in backend registry") + [
            '#include "core/bios/bios_backend.h"', f'#include "{stem}.h"', "", 'extern "C" {',
            f"const PSXBiosBackend *const psx_bios_builtin_registry[1] = {{&{unit.prefix}_psx_bios_backend}};",
            "const u32 psx_bios_builtin_registry_count = 1;", "}", ""])
    return files


def _c_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def _bios_tables(unit, stem):
    p, img = unit.prefix, unit.image
    rows = []
    for f in unit.functions + unit.untranslated:
        rows.append((unit.naming_addr(f.entry), f.name, f, f.entry))
        if f in unit.functions:
            rows += [(unit.naming_addr(a), unit.stub_name(f, a), f, a) for a in f.continuation_points()]
    rows.sort(key=lambda r: (r[0], r[1]))
    for x, y in zip(rows, rows[1:]):
        if x[0] == y[0]:
            raise analysis.Refusal(y[3], img.word(y[3]), f"two dispatch rows for 0x{x[0]:08X}")
    kernel = next((r for r in img.regions if r.kind == "kernel"), None)
    shell = next((r for r in img.regions if r.kind == "shell"), None)
    bodies = [(unit.naming_addr(a), f.start & PHYS, f.end & PHYS) for (_n, _name, f, a) in rows
              if img.region_of(a).kind == "kernel"]
    if len(bodies) > 4096:
        raise SystemExit("recomp: more than 4,096 kernel rows")
    data = img.data
    crc = zlib.crc32(data) & 0xFFFFFFFF
    wsum = sum(int.from_bytes(data[k:k + 4], "little") for k in range(0, len(data) - len(data) % 4, 4)) & 0xFFFFFFFF
    sha = hashlib.sha256(data).hexdigest()
    o = _banner(unit, "dispatch table, layout, image descriptor and backend") + [
        '#include "core/generated_abi.h"', f'#include "{stem}.h"', "", 'extern "C" {', "",
        f"const PSXDispatchEntry {p}_dispatch_table[] = {{"]
    o += [f"    {{{h(n)}, 0, {name}}}," for (n, name, _f, _a) in rows] or ["    {0, 0, nullptr},"]
    o += ["};", f"const u32 {p}_dispatch_table_rows = {len(rows)};", ""]
    k_rom, k_size, k_ram = ((analysis.ROM_PHYS + kernel.offset), kernel.size, kernel.run_base & PHYS) if kernel else (0, 0, 0)
    s_ram, s_size, s_rom = ((shell.run_base & PHYS), shell.size, analysis.ROM_PHYS + shell.offset) if shell else (0, 0, 0)
    o += [f"const PSXDispatchLayout {p}_layout = {{",
          f"    {p}_dispatch_table, {len(rows)},",
          f"    {h(k_rom)}, {h(k_size)}, {h(k_ram)},  // kernel: ROM copy, size, RAM base",
          f"    {h(s_ram)}, {h(s_size)}, {h(s_rom)},  // shell: RAM base, size, ROM image",
          "};", "",
          f"void {p}_psx_dispatch(CPUState *cpu, u32 target) {{ psx_dispatch_loop(&{p}_layout, cpu, target, 0); }}",
          f"void {p}_psx_dispatch_call(CPUState *cpu, u32 target, u32 return_pc) {{",
          f"    psx_dispatch_loop(&{p}_layout, cpu, target, return_pc);", "}"]
    if unit.builtin:
        o += ["void psx_dispatch_impl(CPUState *cpu, u32 target, u32 return_pc) {",
              f"    psx_dispatch_loop(&{p}_layout, cpu, target, return_pc);", "}"]
    o += ["", f"const PSXBiosImage {p}_psx_bios_image = {{",
          f"    {h(k_ram)}, {h(k_ram + k_size)}, {h(kernel.offset if kernel else 0)},  // kernel bless window, ROM offset",
          f"    {h(unit.shell_entry)}, {h(unit.deliver_event_ret)},  // shell entry, DeliverEvent return",
          f"    {h(len(data))}, {h(crc)}, {h(wsum)},  // size, CRC-32, word sum",
          f"    {_c_string(sha)},", f"    {_c_string(unit.image_id)},", f"    {1 if unit.bundled else 0},", "};", "",
          f"const PSXBiosKernelBody {p}_psx_bios_kernel_bodies[] = {{"]
    o += [f"    {{{h(d)}, {h(s)}, {h(e)}}}," for d, s, e in bodies] or ["    {0, 0, 0},"]
    o += ["};", f"const u32 {p}_psx_bios_kernel_body_count = {len(bodies)};", "",
          f"const PSXBiosKernelPatchRange {p}_psx_bios_kernel_patch_ranges[] = {{"]
    o += [f"    {{{h(lo & PHYS)}, {h(hi & PHYS)}}}," for lo, hi in unit.patch_ranges] or ["    {0, 0},"]
    o += ["};", f"const u32 {p}_psx_bios_kernel_patch_range_count = {len(unit.patch_ranges)};", "",
          f"const PSXBiosBackend {p}_psx_bios_backend = {{",
          f"    &{p}_psx_bios_image, {p}_psx_dispatch, {p}_psx_dispatch_call,",
          f"    {p}_psx_bios_kernel_bodies, {len(bodies)}, {p}_psx_bios_kernel_patch_ranges, {len(unit.patch_ranges)},",
          "};", "", "}  // extern \"C\"", "",
          "// The unit uses continuation passing: the mode is on before main runs.",
          "namespace {",
          "__attribute__((constructor)) void psx_cps_mark_bios_ctor() { g_psx_cps_mode = 1; }",
          "}  // namespace", ""]
    return o


def _game_tables(unit, stem):
    rows, ranges = [], []
    for k, f in enumerate(unit.functions):
        ranges.append((f.start, f.end - f.start))
        rows.append((f.entry, 0, k, f.name))
        rows += [(a, a, k, f.name) for a in f.continuation_points()]
    rows.sort()
    o = _banner(unit, "the game unit's tables") + ['#include "core/generated_abi.h"', f'#include "{stem}.h"', "",
                                                   'extern "C" {', "", "const PSXGameDispatchEntry k_psx_game_dispatch[] = {"]
    o += [f"    {{{h(pc)}, {h(res)}, {k}, 1, {name}}}," for pc, res, k, name in rows] or ["    {0, 0, 0, 0, nullptr},"]
    o += ["};", f"const u32 k_psx_game_dispatch_count = {len(rows)};", "",
          "const u32 k_psx_game_code_ranges[][2] = {"]
    o += [f"    {{{h(s)}, {h(n)}}}," for s, n in ranges] + ["    {0, 0},", "};",
                                                            f"const u32 k_psx_game_code_range_count = {len(ranges)};", ""]
    # What the unit was made from: the CRC-32 of its code ranges' bytes, in table order, so that
    # a loader can tell whether a program holds this code before it lets the unit run it.
    crc = 0
    for s, n in ranges:
        at = unit.image.offset_of(s)
        crc = zlib.crc32(unit.image.data[at:at + n], crc)
    o += ["extern const u32 k_psx_game_code_crc32;", f"const u32 k_psx_game_code_crc32 = {h(crc)};", ""]
    if unit.functions:
        base = min(f.entry for f in unit.functions)
        count = (max(f.end for f in unit.functions) - base) // 4
    else:
        base, count = 0, 0
    index = [0] * max(count, 1)
    for n, (pc, _r, _k, _name) in enumerate(rows):
        index[(pc - base) // 4] = n + 1
    o.append("const u16 k_psx_game_dispatch_index[] = {")
    for k in range(0, len(index), 16):
        o.append("    " + ", ".join(str(x) for x in index[k:k + 16]) + ",")
    o += ["};", f"const u32 k_psx_game_dispatch_index_count = {count};",
          f"const u32 k_psx_game_dispatch_index_base = {h(base)};", "", "}  // extern \"C\"", "",
          "// The unit uses continuation passing: the mode is on before main runs.",
          "namespace {",
          "__attribute__((constructor)) void psx_cps_mark_game_ctor() { g_psx_cps_mode = 1; }",
          "}  // namespace", ""]
    return o
