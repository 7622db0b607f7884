"""R3000A (MIPS I) instruction decoding and the register-role table.

Every word is decoded into an Insn with its mnemonic, fields and the roles of its register
fields. The roles give the interlock mask of the per-instruction step: bit n is set for every
register n the instruction reads or writes (register 0 never counts). The runtime's
interpreter keeps the same table; the two must agree.
"""
from dataclasses import dataclass

# Role flags.
RS = 1    # reads rs
RT = 2    # reads rt
WT = 4    # writes rt
WD = 8    # writes rd
WRA = 16  # writes ra (r31)

# Kinds of instruction, for the emitter and the flow analysis.
ALU, SHIFT, LOAD, STORE, MULDIV, HILO, BRANCH, JUMP, SYSCALL, BREAK, COP0, COP2 = (
    "alu", "shift", "load", "store", "muldiv", "hilo", "branch", "jump", "syscall", "break", "cop0", "cop2")

SPECIAL = {
    0x00: ("sll", SHIFT, RT | WD), 0x02: ("srl", SHIFT, RT | WD), 0x03: ("sra", SHIFT, RT | WD),
    0x04: ("sllv", SHIFT, RS | RT | WD), 0x06: ("srlv", SHIFT, RS | RT | WD), 0x07: ("srav", SHIFT, RS | RT | WD),
    0x08: ("jr", JUMP, RS), 0x09: ("jalr", JUMP, RS | WD),
    0x0C: ("syscall", SYSCALL, 0), 0x0D: ("break", BREAK, 0),
    0x10: ("mfhi", HILO, WD), 0x11: ("mthi", HILO, RS), 0x12: ("mflo", HILO, WD), 0x13: ("mtlo", HILO, RS),
    0x18: ("mult", MULDIV, RS | RT), 0x19: ("multu", MULDIV, RS | RT),
    0x1A: ("div", MULDIV, RS | RT), 0x1B: ("divu", MULDIV, RS | RT),
    0x20: ("add", ALU, RS | RT | WD), 0x21: ("addu", ALU, RS | RT | WD), 0x22: ("sub", ALU, RS | RT | WD),
    0x23: ("subu", ALU, RS | RT | WD), 0x24: ("and", ALU, RS | RT | WD), 0x25: ("or", ALU, RS | RT | WD),
    0x26: ("xor", ALU, RS | RT | WD), 0x27: ("nor", ALU, RS | RT | WD),
    0x2A: ("slt", ALU, RS | RT | WD), 0x2B: ("sltu", ALU, RS | RT | WD),
}

REGIMM = {0x00: ("bltz", BRANCH, RS), 0x01: ("bgez", BRANCH, RS),
          0x10: ("bltzal", BRANCH, RS | WRA), 0x11: ("bgezal", BRANCH, RS | WRA)}

PRIMARY = {
    0x02: ("j", JUMP, 0), 0x03: ("jal", JUMP, WRA),
    0x04: ("beq", BRANCH, RS | RT), 0x05: ("bne", BRANCH, RS | RT),
    0x06: ("blez", BRANCH, RS), 0x07: ("bgtz", BRANCH, RS),
    0x08: ("addi", ALU, RS | WT), 0x09: ("addiu", ALU, RS | WT), 0x0A: ("slti", ALU, RS | WT),
    0x0B: ("sltiu", ALU, RS | WT), 0x0C: ("andi", ALU, RS | WT), 0x0D: ("ori", ALU, RS | WT),
    0x0E: ("xori", ALU, RS | WT), 0x0F: ("lui", ALU, WT),
    0x20: ("lb", LOAD, RS | WT), 0x21: ("lh", LOAD, RS | WT), 0x22: ("lwl", LOAD, RS | RT | WT),
    0x23: ("lw", LOAD, RS | WT), 0x24: ("lbu", LOAD, RS | WT), 0x25: ("lhu", LOAD, RS | WT),
    0x26: ("lwr", LOAD, RS | RT | WT),
    0x28: ("sb", STORE, RS | RT), 0x29: ("sh", STORE, RS | RT), 0x2A: ("swl", STORE, RS | RT),
    0x2B: ("sw", STORE, RS | RT), 0x2E: ("swr", STORE, RS | RT),
    0x32: ("lwc2", COP2, RS), 0x3A: ("swc2", COP2, RS),
}

# Why a word is refused, by primary opcode (everything not decoded above).
_REFUSED_PRIMARY = {
    0x11: "COP1 (no FPU on the R3000A)", 0x13: "COP3",
    0x14: "branch-likely (BEQL)", 0x15: "branch-likely (BNEL)", 0x16: "branch-likely (BLEZL)",
    0x17: "branch-likely (BGTZL)", 0x1C: "SPECIAL2 (MIPS32: MUL/CLZ/MADD)", 0x1F: "SPECIAL3 (MIPS32r2)",
    0x2F: "CACHE (opcode 0x2F)", 0x30: "LL", 0x31: "LWC1", 0x33: "LWC3", 0x35: "LDC1", 0x38: "SC",
    0x39: "SWC1", 0x3B: "SWC3", 0x3D: "SDC1",
}


class Refusal(Exception):
    """A word the translator cannot translate faithfully, with its address and the word."""

    def __init__(self, addr, word, why):
        super().__init__(f"0x{addr:08X}: word 0x{word:08X}: {why}")
        self.addr, self.word, self.why = addr, word, why


@dataclass(frozen=True)
class Insn:
    addr: int
    word: int
    name: str      # mnemonic; "" for a word that does not decode
    kind: str
    roles: int
    why: str = ""  # for a word that does not decode: the reason

    @property
    def op(self): return self.word >> 26
    @property
    def rs(self): return (self.word >> 21) & 31
    @property
    def rt(self): return (self.word >> 16) & 31
    @property
    def rd(self): return (self.word >> 11) & 31
    @property
    def sa(self): return (self.word >> 6) & 31
    @property
    def funct(self): return self.word & 0x3F
    @property
    def imm(self): return self.word & 0xFFFF
    @property
    def simm(self): return self.imm - 0x10000 if self.imm & 0x8000 else self.imm
    @property
    def code20(self): return (self.word >> 6) & 0xFFFFF

    @property
    def valid(self): return self.name != ""

    def mask(self):
        """Interlock mask of the per-instruction step, from the step's role table (the one the
        interpreter keeps): bit n for every register the instruction reads or writes."""
        r = step_roles(self.word)
        m = 0
        if r & 1: m |= 1 << self.rs
        if r & 2: m |= 1 << self.rt
        if r & 4: m |= 1 << self.rd
        if r & 8: m |= 1 << 31
        return m & ~1

    def writes(self):
        """Registers (other than 0) the instruction writes."""
        w = set()
        if self.roles & WT: w.add(self.rt)
        if self.roles & WD: w.add(self.rd)
        if self.roles & WRA: w.add(31)
        w.discard(0)
        return w

    def reads(self):
        r = set()
        if self.roles & RS: r.add(self.rs)
        if self.roles & RT: r.add(self.rt)
        r.discard(0)
        return r

    # Control flow.
    @property
    def is_branch(self): return self.kind == BRANCH
    @property
    def is_jump(self): return self.kind == JUMP
    @property
    def is_transfer(self): return self.kind in (BRANCH, JUMP)
    @property
    def is_call(self): return self.name in ("jal", "jalr", "bltzal", "bgezal")

    def branch_target(self):
        return (self.addr + 4 + (self.simm << 2)) & 0xFFFFFFFF

    def jump_target(self):
        return ((self.addr + 4) & 0xF0000000) | ((self.word & 0x03FFFFFF) << 2)

    def always_taken(self):
        """A branch whose condition is constant true (b, bal)."""
        if self.name == "beq": return self.rs == self.rt
        if self.name in ("bgez", "bgezal", "blez"): return self.rs == 0
        return False

    def ends_flow(self):
        """No fall-through past this instruction (after its delay slot, for transfers)."""
        if self.name in ("j", "jr"): return True
        if self.name == "break": return True
        if self.is_branch and self.always_taken() and not self.is_call: return True
        return False


def _step_code(roles):
    return (1 if roles & RS else 0) | (2 if roles & (RT | WT) else 0) | (4 if roles & WD else 0) | \
        (8 if roles & WRA else 0)


# The step's role tables, by primary opcode and by SPECIAL function, in the interpreter's
# encoding (bit 0 rs, bit 1 rt, bit 2 rd, bit 3 ra). Loads name only their base register (the
# timed loads take that mask), the coprocessor transfers none, and REGIMM's link is added per
# instruction.
STEP_PRIMARY = [0] * 64
STEP_SPECIAL = [0] * 64
for _op, (_n, _k, _r) in PRIMARY.items():
    if _k == COP2:
        continue
    STEP_PRIMARY[_op] = 1 if _k == LOAD else _step_code(_r)
STEP_PRIMARY[1] = 1
for _fn, (_n, _k, _r) in SPECIAL.items():
    STEP_SPECIAL[_fn] = _step_code(_r)
# JR names rd as the JALR form does (rd is 0, which never counts).
STEP_SPECIAL[0x08] = STEP_SPECIAL[0x09]


def step_roles(word):
    op = word >> 26
    r = STEP_SPECIAL[word & 0x3F] if op == 0 else STEP_PRIMARY[op]
    if op == 1 and ((word >> 16) & 0x1E) == 0x10:
        r |= 8
    return r


def decode(addr, word):
    op = word >> 26
    if op == 0:
        fn = word & 0x3F
        if fn in SPECIAL:
            name, kind, roles = SPECIAL[fn]
            return Insn(addr, word, name, kind, roles)
        why = "trap instruction (MIPS II)" if 0x30 <= fn <= 0x36 else f"SPECIAL function 0x{fn:02X} (not MIPS I)"
        return Insn(addr, word, "", "", 0, why)
    if op == 1:
        rt = (word >> 16) & 31
        if rt in REGIMM:
            name, kind, roles = REGIMM[rt]
            return Insn(addr, word, name, kind, roles)
        if rt in (0x02, 0x03, 0x12, 0x13):
            return Insn(addr, word, "", "", 0, "branch-likely (REGIMM)")
        return Insn(addr, word, "", "", 0, f"REGIMM rt 0x{rt:02X} (not MIPS I)")
    if op == 0x10:
        rs = (word >> 21) & 31
        if rs == 0: return Insn(addr, word, "mfc0", COP0, WT)
        if rs == 2: return Insn(addr, word, "cfc0", COP0, WT)
        if rs == 4: return Insn(addr, word, "mtc0", COP0, RT)
        if rs == 6: return Insn(addr, word, "ctc0", COP0, RT)
        if rs == 0x10 and (word & 0x3F) == 0x10: return Insn(addr, word, "rfe", COP0, 0)
        return Insn(addr, word, "", "", 0, "COP0 operation")
    if op == 0x12:
        rs = (word >> 21) & 31
        if rs == 0: return Insn(addr, word, "mfc2", COP2, WT)
        if rs == 2: return Insn(addr, word, "cfc2", COP2, WT)
        if rs == 4: return Insn(addr, word, "mtc2", COP2, RT)
        if rs == 6: return Insn(addr, word, "ctc2", COP2, RT)
        if rs >= 0x10: return Insn(addr, word, "cop2", COP2, 0)
        return Insn(addr, word, "", "", 0, "COP2 operation")
    if op in PRIMARY:
        name, kind, roles = PRIMARY[op]
        return Insn(addr, word, name, kind, roles)
    return Insn(addr, word, "", "", 0, _REFUSED_PRIMARY.get(op, f"primary opcode 0x{op:02X}"))


REG_NAMES = ["zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
             "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"]


def disasm(i):
    """A short listing of the instruction, for comments and messages."""
    if not i.valid: return f".word 0x{i.word:08X}"
    r = REG_NAMES
    n = i.name
    if i.word == 0: return "nop"
    if i.kind == SHIFT:
        if n in ("sll", "srl", "sra"): return f"{n} {r[i.rd]},{r[i.rt]},{i.sa}"
        return f"{n} {r[i.rd]},{r[i.rt]},{r[i.rs]}"
    if i.kind == ALU:
        if i.op == 0: return f"{n} {r[i.rd]},{r[i.rs]},{r[i.rt]}"
        if n == "lui": return f"lui {r[i.rt]},0x{i.imm:X}"
        return f"{n} {r[i.rt]},{r[i.rs]},{i.simm if n in ('addi', 'addiu', 'slti', 'sltiu') else hex(i.imm)}"
    if i.kind in (LOAD, STORE): return f"{n} {r[i.rt]},{i.simm}({r[i.rs]})"
    if n in ("lwc2", "swc2"): return f"{n} ${i.rt},{i.simm}({r[i.rs]})"
    if n in ("mfhi", "mflo"): return f"{n} {r[i.rd]}"
    if n in ("mthi", "mtlo"): return f"{n} {r[i.rs]}"
    if i.kind == MULDIV: return f"{n} {r[i.rs]},{r[i.rt]}"
    if n in ("j", "jal"): return f"{n} 0x{i.jump_target():08X}"
    if n == "jr": return f"jr {r[i.rs]}"
    if n == "jalr": return f"jalr {r[i.rd]},{r[i.rs]}"
    if n in ("beq", "bne"): return f"{n} {r[i.rs]},{r[i.rt]},0x{i.branch_target():08X}"
    if i.is_branch: return f"{n} {r[i.rs]},0x{i.branch_target():08X}"
    if n in ("mfc0", "mtc0", "cfc0", "ctc0", "mfc2", "mtc2", "cfc2", "ctc2"): return f"{n} {r[i.rt]},${i.rd}"
    if n == "cop2": return f"cop2 0x{i.word & 0x1FFFFFF:07X}"
    if n in ("syscall", "break"): return f"{n} 0x{i.code20:X}"
    return n
