#!/usr/bin/env python3
"""Writes a random MIPS-I guest program (GNU assembler source) for the differential run of the
translator against the interpreter, and for measuring how long translated code takes to compile.
The same seed and options always give the same program.

The program lives in the game text window. `main` saves what the start-up code needs, fills a
scratch buffer, gives every free register a value, then calls several block functions. Each
block function is random straight-line code with forward branches of every kind, calls to
small leaf functions (JAL, JALR, BLTZAL, BGEZAL), multiply and divide with HI/LO read at
varying distances (and issued again right after such a read), and loads and stores of every width into the scratch buffer. At the end
`main` stores every register and HI/LO to the result block and returns; each block function
leaves a snapshot of the registers before it returns, and one register accumulates results
throughout. Now and then a branch targets the delay slot of a later branch, and every other
block function runs off its end into a function of its own that finishes it. Every access
stays inside the scratch buffer, but for a few short loops that load or store the scratchpad
(outside RAM) besides it.

What is never generated, because the translator refuses it or the two sides model it
differently on purpose: a transfer in a delay slot, a load's target read by the next executed
instruction (except an LWL/LWR pair), an address error, an overflow trap, SYSCALL and BREAK.
"""
import argparse
import random

SCRATCH = 0x80080000   # gp: the scratch buffer, then the save area and the result block
SCRATCH_SIZE = 0x400
SAVE = 0x800
RESULT = 0x1000
SNAPSHOTS = 0x1100  # each block function's registers at its end
DONE = 0x600DC0DE

POOL = list(range(1, 26))                 # registers random code may write
ACC = 30                                  # folds results in, so that few go unseen
READ = [0] + POOL + [28, 29, 30, 31]      # registers random code may read
GP, SP, RA = 28, 29, 31

ALU3 = ["addu", "subu", "and", "or", "xor", "nor", "slt", "sltu"]
ALUI = ["addiu", "slti", "sltiu", "andi", "ori", "xori"]
LOADS = ["lb", "lbu", "lh", "lhu", "lw", "lwl", "lwr"]
STORES = ["sb", "sh", "sw", "swl", "swr"]
ALIGN = {"lh": 2, "lhu": 2, "sh": 2, "lw": 4, "sw": 4}


class State:
    """What the next executed instruction may do: registers loaded by the instruction before
    (not to be read), and registers known to hold a scratch-buffer address (register -> offset
    from gp)."""

    def __init__(self, hazard=(), bases=None):
        self.hazard = set(hazard)
        self.bases = dict(bases or {})

    def copy(self):
        return State(self.hazard, self.bases)

    def merge(self, other):
        self.hazard |= other.hazard
        self.bases = {r: o for r, o in self.bases.items() if other.bases.get(r) == o}


class Fn:
    def __init__(self, gen, name, leaf):
        self.g, self.rng, self.name, self.leaf = gen, gen.rng, name, leaf
        self.lines = []
        self.st = State()
        self.pending = []   # [label, units left, state on the branch edge]
        self.count = 0      # instructions
        self.labels = 0
        self.hilo_due = None  # instructions until the planned MFHI/MFLO
        self.recent = []      # registers written lately, newest last

    # Emission -------------------------------------------------------------------------------
    def ins(self, text, reads=(), writes=(), load=None, pair=False):
        reads = {r for r in reads if r}
        bad = reads & self.st.hazard
        assert not bad or pair, f"{self.name}: {text} reads a register loaded just before"
        self.lines.append("    " + text)
        self.count += 1
        self.st.hazard = {load} - {0} if load is not None else set()
        for r in list(writes) + ([load] if load is not None else []):
            self.st.bases.pop(r, None)
            if r:
                self.recent = (self.recent + [r])[-6:]

    def end_unit(self):
        """Places the labels whose distance has run out (never between a branch and its slot)."""
        keep = []
        for p in self.pending:
            p[1] -= 1
            if p[1] <= 0:
                self.place(p)
            else:
                keep.append(p)
        self.pending = keep

    def place(self, p):
        self.lines.append(f"{p[0]}:")
        self.st.merge(p[2])

    def new_label(self):
        self.labels += 1
        return f".L{self.name}_{self.labels}"

    # Operand choice -------------------------------------------------------------------------
    def src(self, exclude=()):
        # Mostly a register written lately, so that results feed later ones instead of
        # being overwritten unused.
        recent = [r for r in self.recent if r not in self.st.hazard and r not in exclude]
        if recent and self.rng.random() < 0.6:
            return self.rng.choice(recent)
        ok = [r for r in READ if r not in self.st.hazard and r not in exclude]
        return self.rng.choice(ok)

    def dst(self):
        return 0 if self.rng.random() < 0.04 else self.rng.choice(POOL)

    def simm(self):
        r = self.rng.random()
        if r < 0.15:
            return self.rng.choice([0, 1, -1, 0x7FFF, -0x8000, 0x100, -0x100])
        return self.rng.randint(-0x8000, 0x7FFF)

    # Instruction kinds ------------------------------------------------------------------------
    def alu(self):
        k = self.rng.random()
        if k < 0.4:
            op, d, s, t = self.rng.choice(ALU3), self.dst(), self.src(), self.src()
            self.ins(f"{op} ${d}, ${s}, ${t}", reads=(s, t), writes=(d,))
        elif k < 0.75:
            op, d, s = self.rng.choice(ALUI), self.dst(), self.src()
            imm = self.simm() if op in ("addiu", "slti", "sltiu") else self.rng.randint(0, 0xFFFF)
            if op == "sltiu" and imm == 0:
                imm = 1  # never true: the compiler would warn about the translated comparison
            self.ins(f"{op} ${d}, ${s}, {imm}", reads=(s,), writes=(d,))
        elif k < 0.85:
            d = self.dst()
            self.ins(f"lui ${d}, 0x{self.rng.randint(0, 0xFFFF):X}", writes=(d,))
        else:
            self.trapping_alu()

    def trapping_alu(self):
        """ADD, ADDI and SUB on operands shifted right first, so that they never overflow."""
        op = self.rng.choice(["add", "addi", "sub"])
        a, b = self.rng.sample(POOL, 2)
        s = self.src()
        self.ins(f"sra ${a}, ${s}, 2", reads=(s,), writes=(a,))
        if op == "addi":
            d = self.dst()
            self.ins(f"addi ${d}, ${a}, {self.simm()}", reads=(a,), writes=(d,))
            return
        s = self.src()
        self.ins(f"sra ${b}, ${s}, 2", reads=(s,), writes=(b,))
        d = self.dst()
        self.ins(f"{op} ${d}, ${a}, ${b}", reads=(a, b), writes=(d,))

    def shift(self):
        d, t = self.dst(), self.src()
        if self.rng.random() < 0.5:
            op = self.rng.choice(["sll", "srl", "sra"])
            self.ins(f"{op} ${d}, ${t}, {self.rng.randint(0, 31)}", reads=(t,), writes=(d,))
        else:
            op, s = self.rng.choice(["sllv", "srlv", "srav"]), self.src()
            self.ins(f"{op} ${d}, ${t}, ${s}", reads=(s, t), writes=(d,))

    def base_for(self, align):
        """(base register, offset) addressing scratch bytes [o, o + width) with o aligned."""
        o = self.rng.randrange(0, SCRATCH_SIZE - 4, align)
        bases = [(r, b) for r, b in self.st.bases.items() if r not in self.st.hazard]
        if bases and self.rng.random() < 0.5:
            r, b = self.rng.choice(bases)
            return r, o - b
        return GP, o

    def derive_base(self):
        r = self.rng.choice(POOL)
        b = self.rng.randint(-0x200, 0x600)
        self.ins(f"addiu ${r}, $gp, {b}", reads=(GP,), writes=(r,))
        self.st.bases[r] = b

    def load(self, op=None, rt=None):
        op = op or self.rng.choice(LOADS)
        align = ALIGN.get(op, 1)
        base, off = self.base_for(align)
        rt = self.dst() if rt is None else rt
        if op in ("lwl", "lwr") and rt in self.st.hazard:
            op = "lbu"  # a merge would read the register loaded just before
        reads = (base, rt) if op in ("lwl", "lwr") else (base,)
        self.ins(f"{op} ${rt}, {off}(${base})", reads=reads, load=rt)
        return rt

    def unaligned_pair(self):
        """LWL/LWR of one register at one unaligned word: the second reads the first's result."""
        rt = self.rng.choice([r for r in POOL if r not in self.st.hazard])
        base, off = self.base_for(1)
        first, second = ("lwl", "lwr") if self.rng.random() < 0.5 else ("lwr", "lwl")
        o = {"lwl": off + 3, "lwr": off}
        self.ins(f"{first} ${rt}, {o[first]}(${base})", reads=(base, rt), load=rt)
        self.ins(f"{second} ${rt}, {o[second]}(${base})", reads=(base, rt), load=rt, pair=True)

    def load_use(self):
        """A load and a use of its target at distance 1 (a write only) or 2 (a read)."""
        rt = self.load(rt=self.rng.choice(POOL))
        if self.rng.random() < 0.35:
            s = self.src(exclude=(rt,))
            self.ins(f"addiu ${rt}, ${s}, {self.simm()}", reads=(s,), writes=(rt,))
            return
        self.filler(avoid_read=rt)
        d, s = self.dst(), self.src()
        self.ins(f"addu ${d}, ${rt}, ${s}", reads=(rt, s), writes=(d,))

    def filler(self, avoid_read):
        k = self.rng.random()
        if k < 0.3:
            self.load(rt=self.rng.choice([r for r in POOL if r != avoid_read]))
        elif k < 0.5:
            self.store(avoid=avoid_read)
        else:
            d = self.rng.choice([r for r in POOL if r != avoid_read])
            s = self.src(exclude=(avoid_read,))
            self.ins(f"xori ${d}, ${s}, {self.rng.randint(0, 0xFFFF)}", reads=(s,), writes=(d,))

    def store(self, avoid=None):
        op = self.rng.choice(STORES)
        base, off = self.base_for(ALIGN.get(op, 1))
        t = self.src(exclude=(avoid,) if avoid else ())
        if self.recent and self.recent[-1] not in self.st.hazard | {avoid} and self.rng.random() < 0.6:
            t = self.recent[-1]  # the latest result goes to memory
        self.ins(f"{op} ${t}, {off}(${base})", reads=(base, t))

    def scratchpad(self):
        """A loop of three passes over a block of its own that loads or stores the scratchpad
        (outside RAM) and stores to RAM: translated code that runs such a block on a fast path
        for RAM (with its lines cached, from the second pass) leaves it for the general one at
        the scratchpad access."""
        c, r = self.rng.sample(POOL, 2)
        self.ins(f"addiu ${c}, $0, 3", writes=(c,))
        top = self.new_label()
        self.lines.append(f"{top}:")
        self.ins(f"lui ${r}, 0x1F80", writes=(r,))
        op = self.rng.choice(["lw", "lhu", "lb", "sw", "sh", "sb"])
        width = {"w": 4, "h": 2, "b": 1}[op[1]]
        off = self.rng.randrange(0, 0x400, width)
        if op.startswith("l"):
            rt = self.rng.choice([x for x in POOL if x not in (r, c)])
            self.ins(f"{op} ${rt}, {off}(${r})", reads=(r,), load=rt)
        else:
            t = self.src()
            self.ins(f"{op} ${t}, {off}(${r})", reads=(r, t))
        op = self.rng.choice(["sw", "sh", "sb"])
        base, off = self.base_for(ALIGN.get(op, 1))
        t = self.src(exclude=tuple(self.st.hazard))
        self.ins(f"{op} ${t}, {off}(${base})", reads=(base, t))
        self.ins(f"addiu ${c}, ${c}, -1", reads=(c,), writes=(c,))
        self.ins(f"bne ${c}, $0, {top}", reads=(c,))
        self.ins("nop")

    def muldiv(self):
        op = self.rng.choice(["mult", "multu", "div", "divu"])
        k = self.rng.random()
        if op.startswith("div") and k < 0.25:
            s = self.src()
            self.ins(f"{op} $0, ${s}, $0", reads=(s,))   # divide by zero
        elif op == "div" and k < 0.4:
            a, b = self.rng.sample(POOL, 2)
            self.ins(f"lui ${a}, 0x8000", writes=(a,))
            self.ins(f"addiu ${b}, $0, -1", writes=(b,))
            self.ins(f"div $0, ${a}, ${b}", reads=(a, b))
        else:
            s = self.src()
            shape = self.rng.random()
            if op.startswith("mult") and shape < 0.5:
                # Operands of every multiply latency: magnitudes below 2^11, 2^20 and above.
                a = self.rng.choice(POOL)
                form = self.rng.choice(["andi ${a}, ${s}, 0x7FF", "andi ${a}, ${s}, 0xFFFF", "sra ${a}, ${s}, 21",
                                        "sra ${a}, ${s}, 12", "addiu ${a}, $0, -2048", "addiu ${a}, $0, -2049"])
                self.ins(form.replace("{a}", str(a)).replace("{s}", str(s)), reads=(s,), writes=(a,))
                s = a
            t = self.src()
            self.ins(f"{op} {self.raw(op)}${s}, ${t}", reads=(s, t))
        self.hilo_due = self.rng.choice([0, 0, 1, 2, 3, 5, 8, 12, 20, 30, 40])

    @staticmethod
    def raw(op):
        # The assembler expands a two-operand DIV/DIVU into a checked sequence; with $0 as
        # the destination it emits the bare instruction.
        return "$0, " if op.startswith("div") else ""

    def hilo_read(self):
        op = self.rng.choice(["mfhi", "mflo"])
        d = self.dst()
        self.ins(f"{op} ${d}", writes=(d,))
        if self.rng.random() < 0.4:
            d = self.dst()
            self.ins(f"{'mflo' if op == 'mfhi' else 'mfhi'} ${d}", writes=(d,))
        if self.rng.random() < 0.3:
            self.muldiv()  # the next multiply or divide at once, or one instruction on

    def mix(self):
        s = self.recent[-1] if self.recent and self.recent[-1] not in self.st.hazard else self.src()
        op = self.rng.choice(["addu", "xor", "subu"])
        self.ins(f"{op} ${ACC}, ${ACC}, ${s}", reads=(ACC, s))

    def hilo_write(self):
        s = self.src()
        self.ins(f"{self.rng.choice(['mthi', 'mtlo'])} ${s}", reads=(s,))

    def slot(self, plain=False):
        """A delay slot: any simple instruction; calls and returns get an ALU one only."""
        k = self.rng.random()
        if plain or k < 0.45:
            d, s = self.dst(), self.src()
            self.ins(f"addiu ${d}, ${s}, {self.simm()}", reads=(s,), writes=(d,))
        elif k < 0.55:
            self.ins("nop")
        elif k < 0.75:
            self.load(op=self.rng.choice(["lw", "lb", "lhu", "lwl", "lwr"]))
        elif k < 0.9:
            self.store()
        elif self.hilo_due is None:
            s, t = self.src(), self.src()
            op = self.rng.choice(["mult", "divu"])
            self.ins(f"{op} {self.raw(op)}${s}, ${t}", reads=(s, t))
            self.hilo_due = self.rng.choice([1, 4, 9])
        else:
            self.shift()

    def branch_insn(self, label):
        kind = self.rng.choice(["beq", "bne", "blez", "bgtz", "bltz", "bgez", "b", "j"])
        s = self.src()
        if kind in ("beq", "bne"):
            t = s if self.rng.random() < 0.15 else self.src()
            self.ins(f"{kind} ${s}, ${t}, {label}", reads=(s, t))
        elif kind == "b":
            self.ins(f"beq $0, $0, {label}")
        elif kind == "j":
            self.ins(f"j {label}")
        else:
            self.ins(f"{kind} ${s}, {label}", reads=(s,))

    def branch(self):
        label = self.new_label()
        self.branch_insn(label)
        self.slot()
        self.pending.append([label, self.rng.randint(1, 10), self.st.copy()])

    def branch_into_slot(self):
        """A branch to the delay slot of a later branch: the slot then runs as an ordinary
        instruction and execution goes on after it."""
        x = self.new_label()
        self.branch_insn(x)
        self.slot()
        edge = self.st.copy()
        for _ in range(self.rng.randint(0, 3)):
            self.rng.choice([self.alu, self.shift, self.load, self.store])()
            self.end_unit()
        y = self.new_label()
        self.branch_insn(y)
        self.st.merge(edge)
        self.lines.append(f"{x}:")
        self.slot()
        self.pending.append([y, self.rng.randint(1, 10), self.st.copy()])

    def call(self):
        leaf = self.rng.choice(self.g.leaves)
        kind = self.rng.choice(["jal", "jal", "jalr", "jalr_ptr", "bltzal", "bgezal"])
        if kind == "jal":
            self.ins(f"jal {leaf}")
        elif kind == "jalr":
            r = self.rng.choice(POOL)
            self.ins(f"lui ${r}, %hi({leaf})", writes=(r,))
            self.ins(f"addiu ${r}, ${r}, %lo({leaf})", reads=(r,), writes=(r,))
            self.ins(f"jalr ${r}", reads=(r,))
        elif kind == "jalr_ptr":
            # Through a function pointer kept in memory.
            r = self.rng.choice(POOL)
            self.ins(f"lui ${r}, %hi({leaf})", writes=(r,))
            self.ins(f"addiu ${r}, ${r}, %lo({leaf})", reads=(r,), writes=(r,))
            self.ins(f"sw ${r}, {SCRATCH_SIZE}($gp)", reads=(r, GP))
            p = self.rng.choice(POOL)
            self.ins(f"lw ${p}, {SCRATCH_SIZE}($gp)", reads=(GP,), load=p)
            self.ins("nop")
            self.ins(f"jalr ${p}", reads=(p,))
        else:
            s = self.src(exclude=(RA,))
            self.ins(f"{kind} ${s}, {leaf}", reads=(s,))
        if self.rng.random() < 0.3:
            d = self.rng.choice(POOL)  # the link register, as written before the delay slot
            self.ins(f"addiu ${d}, $ra, {self.simm()}", reads=(RA,), writes=(d,))
        else:
            self.slot(plain=True)
        # The callee may have changed any free register.
        self.st.bases = {}

    # Bodies ---------------------------------------------------------------------------------
    def unit(self):
        if self.hilo_due is not None:
            if self.hilo_due <= 0:
                self.hilo_due = None
                self.hilo_read()
                return
            self.hilo_due -= 1
        k = self.rng.random()
        calls = 0.0 if self.leaf else 0.06
        table = [(0.22, self.alu), (0.08, self.shift), (0.14, self.load), (0.05, self.unaligned_pair),
                 (0.07, self.load_use), (0.12, self.store), (0.04, self.derive_base), (0.03, self.hilo_write), (0.1, self.mix)]
        if not self.g.straight:
            table += [(0.12, self.branch), (0.015, self.branch_into_slot), (calls, self.call), (0.02, self.scratchpad)]
        if self.hilo_due is None:
            table.append((0.07, self.muldiv))
        total = sum(w for w, _ in table)
        k *= total
        for w, f in table:
            if k < w:
                f()
                break
            k -= w
        else:
            self.alu()

    def body(self, size):
        while self.count < size:
            self.unit()
            self.end_unit()
        if self.hilo_due is not None:
            self.hilo_due = None
            self.hilo_read()
        for p in self.pending:
            self.place(p)
        self.pending = []

    def text(self):
        return [f"    .type {self.name}, @function", f"{self.name}:"] + self.lines + [f"    .size {self.name}, . - {self.name}", ""]


class Program:
    def __init__(self, seed, blocks, leaves, block_size, straight=False):
        self.rng = random.Random(seed)
        self.straight = straight
        self.leaves = [f"leaf{k}" for k in range(leaves)]
        self.blocks = [f"block{k}" for k in range(blocks)]
        self.block_size = block_size

    def leaf(self, name):
        f = Fn(self, name, leaf=True)
        f.body(self.rng.randint(4, 24))
        f.ins("jr $ra", reads=(RA,))
        f.slot(plain=True)
        return f.text()

    def block(self, k, name):
        f = Fn(self, name, leaf=False)
        f.ins(f"sw $ra, {SAVE + 0x10}($gp)", reads=(RA, GP))
        f.body(self.block_size)
        out = []
        if k % 2 == 1:
            # The block runs off its end into a function of its own that finishes it.
            out = f.text()
            tail = Fn(self, name + "_tail", leaf=False)
            tail.st, tail.recent = f.st, f.recent
            f = tail
        # A snapshot of the registers, so that values overwritten later still count.
        f.ins("nop")
        for n, r in enumerate(POOL + [ACC, RA]):
            f.ins(f"sw ${r}, {SNAPSHOTS + 0x80 * k + 4 * n}($gp)", reads=(r, GP))
        f.ins(f"lw $ra, {SAVE + 0x10}($gp)", reads=(GP,), load=RA)
        f.ins("nop")
        f.ins("jr $ra", reads=(RA,))
        f.ins("nop")
        return out + f.text()

    def main(self):
        r = self.rng
        out = ["    .type main, @function", "    .globl main", "main:",
               f"    lui $1, 0x{SCRATCH >> 16:X}",
               f"    sw $gp, {SAVE}($1)", f"    sw $ra, {SAVE + 4}($1)", f"    sw $s7, {SAVE + 8}($1)",
               f"    sw $sp, {SAVE + 12}($1)", "    move $gp, $1",
               # The scratch buffer: a xorshift sequence.
               f"    lui $8, 0x{r.randint(1, 0xFFFF):X}", f"    ori $8, $8, 0x{r.randint(0, 0xFFFF):X}",
               "    move $9, $gp", f"    addiu $10, $gp, {SCRATCH_SIZE + 4}",
               "1:  sll $11, $8, 13", "    xor $8, $8, $11", "    srl $11, $8, 17", "    xor $8, $8, $11",
               "    sll $11, $8, 5", "    xor $8, $8, $11", "    sw $8, 0($9)", "    addiu $9, $9, 4",
               "    bne $9, $10, 1b", "    nop"]
        special = [0, 1, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 0x7FF, 0xFFFFF800, 0x12345]
        for reg in POOL + [ACC]:
            v = r.choice(special) if r.random() < 0.2 else r.getrandbits(32)
            out += [f"    lui ${reg}, 0x{v >> 16:X}", f"    ori ${reg}, ${reg}, 0x{v & 0xFFFF:X}"]
        out += ["    mthi $2", "    mtlo $3"]
        for b in self.blocks:
            out += [f"    jal {b}", "    nop"]
        out += [f"    sw ${k}, {RESULT + 4 * k}($gp)" for k in range(32)]
        out += ["    mfhi $8", f"    sw $8, {RESULT + 128}($gp)", "    mflo $8", f"    sw $8, {RESULT + 132}($gp)",
                f"    lui $8, 0x{DONE >> 16:X}", f"    ori $8, $8, 0x{DONE & 0xFFFF:X}", f"    sw $8, {RESULT + 136}($gp)",
                f"    lw $s7, {SAVE + 8}($gp)", f"    lw $sp, {SAVE + 12}($gp)", f"    lw $ra, {SAVE + 4}($gp)",
                f"    lw $gp, {SAVE}($gp)", "    nop", "    jr $ra", "    nop", "    .size main, . - main", ""]
        return out

    def text(self, seed):
        out = [f"# Generated by random_program.py, seed {seed}: do not edit.",
               "    .set noreorder", "    .set noat", "    .text", ""]
        out += self.main()
        for k, b in enumerate(self.blocks):
            out += self.block(k, b)
        for name in self.leaves:
            out += self.leaf(name)
        return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--seed", type=int, required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--blocks", type=int, default=6)
    ap.add_argument("--leaves", type=int, default=6)
    ap.add_argument("--block-size", type=int, default=200)
    ap.add_argument("--straight", action="store_true", help="block functions of straight-line code: no branches, "
                                                            "calls or loops")
    a = ap.parse_args()
    text = Program(a.seed, a.blocks, a.leaves, a.block_size, a.straight).text(a.seed)
    with open(a.out, "w") as fh:
        fh.write(text)


if __name__ == "__main__":
    main()
