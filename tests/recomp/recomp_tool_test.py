"""The translator as the build runs it: identical output on every run, and a stop with the
address and the word for code it cannot translate faithfully."""
import hashlib
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

BUILD = os.environ.get("QM_BUILD_DIR", "")
GUEST = os.path.join(BUILD, "guest")
LOAD = 0x800120B0


def recomp(*args, cwd=None):
    env = dict(os.environ, PYTHONPATH=os.path.abspath(os.environ.get("PYTHONPATH", ".")))
    return subprocess.run([sys.executable, "-m", "recomp", *args], capture_output=True, text=True, cwd=cwd, env=env)


def tree(path):
    out = {}
    for name in sorted(os.listdir(path)):
        with open(os.path.join(path, name), "rb") as fh:
            out[name] = fh.read()
    return out


class Determinism(unittest.TestCase):
    CASES = [
        ("game from symbols", ["game", "--elf", f"{GUEST}/recomp_game_jt.elf", "--split", "3"]),
        ("game discovered", ["game", "--exe", f"{GUEST}/recomp_game_jt.exe", "--discover"]),
        ("BIOS unit", ["bios", "--image", f"{GUEST}/recomp_rom.bin", "--elf", f"{GUEST}/recomp_rom.elf",
                       "--prefix", "Twice", "--split", "2"]),
        ("BIOS module", ["module", "--image", f"{GUEST}/recomp_rom.bin", "--elf", f"{GUEST}/recomp_rom.elf"]),
    ]

    def test_translating_twice_gives_identical_files(self):
        for what, args in self.CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
                out = ["--out", "module.c"] if args[0] == "module" else ["--out-dir", "."]
                ra = recomp(*args, *out, cwd=a)
                rb = recomp(*args, *out, cwd=b)
                self.assertEqual(ra.returncode, 0, ra.stderr)
                self.assertEqual(rb.returncode, 0, rb.stderr)
                self.assertEqual(ra.stdout, rb.stdout)
                ta, tb = tree(a), tree(b)
                self.assertTrue(any(n.endswith((".cpp", ".c")) for n in ta))
                self.assertEqual(ta, tb)


class Discovery(unittest.TestCase):
    def test_the_jump_tables_of_a_bare_exe_are_recognised(self):
        with tempfile.TemporaryDirectory() as d:
            r = recomp("game", "--exe", f"{GUEST}/recomp_game_jt.exe", "--discover", "--out-dir", d)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("2 jump tables, 0 unresolved indirect jumps", r.stdout)

    def test_an_entry_outside_the_window_finds_the_functions_its_code_reaches_inside(self):
        sys.path.insert(0, os.environ.get("PYTHONPATH", ""))
        from recomp.elf import Elf
        elf = Elf(f"{GUEST}/recomp_outside.elf")
        self.assertLess(elf.entry, 0x80012000)
        with tempfile.TemporaryDirectory() as d:
            r = recomp("game", "--exe", f"{GUEST}/recomp_outside.exe", "--discover", "--out-dir", d)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(os.path.join(d, "game.h")) as fh:
                header = fh.read()
        # Reached by a call, a call through a pointer stored outside the window, a jump, and
        # calls from inside the window; load_use is refused and left to the interpreter.
        for name in ("mix", "fib", "thrice", "around_refused", "window_tail", "hilo_hazards", "load_use"):
            with self.subTest(name):
                declared = f"void func_{elf.symbol(name):08X}(CPUState *cpu);" in header
                self.assertEqual(declared, name != "load_use")
        a = elf.symbol("load_use")
        self.assertIn(f"recomp: warning: function 0x{a:08X} left to the interpreter: 0x{a + 4:08X}: word 0x01051021: "
                      "reads $8 loaded by the instruction before", r.stdout)
        self.assertIn("game unit: 6 functions", r.stdout)

    def test_a_program_that_never_reaches_the_window_says_so_in_one_line(self):
        with tempfile.TemporaryDirectory() as d:
            r = recomp("game", "--exe", f"{GUEST}/crc.exe", "--discover", "--out-dir", d)
            self.assertEqual(r.returncode, 0, r.stderr)
            warnings = [ln for ln in r.stdout.splitlines() if ln.startswith("recomp: warning:")]
            self.assertEqual(warnings, ["recomp: warning: no code in the text window 0x80012000-0x80014000 is reached "
                                        "from 0x80098000: the unit has no functions"])
            self.assertIn("game unit: 0 functions", r.stdout)


class BiosDiscovery(unittest.TestCase):
    def test_code_named_only_by_a_table_of_function_pointers_is_found(self):
        sys.path.insert(0, os.environ.get("PYTHONPATH", ""))
        from recomp.elf import Elf
        elf = Elf(f"{GUEST}/recomp_rom.elf")
        with tempfile.TemporaryDirectory() as d:
            # The ELF gives the layout (kernel and shell copies); the functions are discovered.
            r = recomp("bios", "--image", f"{GUEST}/recomp_rom.bin", "--elf", f"{GUEST}/recomp_rom.elf", "--discover",
                       "--prefix", "D", "--out-dir", d)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(os.path.join(d, "d.h")) as fh:
                header = fh.read()
            for name in ("kernel_cube", "kernel_twice", "kernel_call", "kernel_sum_squares", "shell_mix", "rom_main"):
                with self.subTest(name):
                    a = elf.symbol(name)
                    naming = a & 0x1FFFFFFF if a < 0x10000 else None
                    if naming is None:  # ROM and shell functions are named by their ROM address
                        sec = next(x for x in elf.sections if x.loaded and x.vma <= a < x.vma + x.size)
                        naming = (sec.lma + a - sec.vma) & 0x1FFFFFFF
                    self.assertIn(f"void D_func_{naming:08X}(CPUState *cpu);", header)


# Small images at the text window: (what, words, refused address, refused word). A BIOS build
# stops at them; a game unit leaves the function to the interpreter.
NOP, JR_RA = 0x00000000, 0x03E00008
REFUSED = [
    ("jump in a delay slot", [0x10000003, 0x08004830, NOP, JR_RA, NOP], LOAD + 4, 0x08004830),
    ("branch in a delay slot", [JR_RA, 0x1000FFFF, NOP], LOAD + 4, 0x1000FFFF),
    ("branch-likely BEQL", [NOP, 0x50000002, NOP, JR_RA, NOP], LOAD + 4, 0x50000002),
    ("branch-likely BGEZL", [0x04230002, NOP, JR_RA, NOP], LOAD, 0x04230002),
    ("SPECIAL2 MUL", [0x70851002, JR_RA, NOP], LOAD, 0x70851002),
    ("SPECIAL2 CLZ", [NOP, 0x70801020, JR_RA, NOP], LOAD + 4, 0x70801020),
    ("SYSCALL in a delay slot", [JR_RA, 0x0000000C], LOAD + 4, 0x0000000C),
    ("load read by the next instruction", [0x8C820000, 0x00431021, JR_RA, NOP], LOAD + 4, 0x00431021),
]


class Refusals(unittest.TestCase):
    def translate(self, flavour, words):
        with tempfile.TemporaryDirectory() as d:
            data = b"".join(struct.pack("<I", w) for w in words)
            if flavour == "game":
                path = os.path.join(d, "code.bin")
                with open(path, "wb") as fh:
                    fh.write(data)
                return recomp("game", "--image", path, "--load-address", hex(LOAD), "--entry", hex(LOAD),
                              "--out-dir", os.path.join(d, "out")), LOAD
            path = os.path.join(d, "rom.bin")
            with open(path, "wb") as fh:
                fh.write(data + bytes(0x80000 - len(data)))
            return recomp("bios", "--image", path, "--prefix", "Refused", "--entry-only", "--entry", "0xBFC00000",
                          "--out-dir", os.path.join(d, "out")), 0xBFC00000

    def test_untranslatable_code_stops_a_bios_build_naming_address_and_word(self):
        for what, words, addr, word in REFUSED:
            with self.subTest(what):
                r, base = self.translate("bios", words)
                self.assertNotEqual(r.returncode, 0, r.stdout)
                self.assertIn(f"0x{addr - LOAD + base:08X}", r.stderr)
                self.assertIn(f"0x{word:08X}", r.stderr)

    def test_a_game_unit_leaves_an_untranslatable_function_to_the_interpreter(self):
        for what, words, addr, word in REFUSED:
            with self.subTest(what):
                r, _ = self.translate("game", words)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(f"recomp: warning: function 0x{LOAD:08X} left to the interpreter: 0x{addr:08X}: "
                              f"word 0x{word:08X}: ", r.stdout)
                self.assertIn("game unit: 0 functions", r.stdout)

    def test_the_same_words_without_the_fault_translate(self):
        r, _ = self.translate("game", [0x10000003, NOP, NOP, JR_RA, NOP])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("game unit: 1 functions", r.stdout)

    def test_a_multiply_or_divide_right_after_reading_hi_lo_translates(self):
        # As the interpreter runs it: the read waits for the unit, the next operation starts it.
        MFLO_V0, MFHI_V1 = 0x00001012, 0x00001810
        for what, words in [("MULT at once after MFLO", [MFLO_V0, 0x00450018, JR_RA, NOP]),
                            ("DIV one instruction after MFHI", [MFHI_V1, NOP, 0x0085001A, JR_RA, NOP])]:
            for flavour in ("game", "bios"):
                with self.subTest(what, flavour=flavour):
                    r, _ = self.translate(flavour, words)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertNotIn("warning", r.stdout)


class PatchRanges(unittest.TestCase):
    """A guarded kernel range may not hold an address the dispatcher enters translated code at:
    once written, the guard there would hand the dispatcher the same address for ever."""

    ROM = ["--image", f"{GUEST}/recomp_rom.bin", "--elf", f"{GUEST}/recomp_rom.elf"]

    def kernel_continuation(self):
        """A continuation point of a kernel function of the test ROM, and that function's entry."""
        import re
        with tempfile.TemporaryDirectory() as d:
            r = recomp("bios", *self.ROM, "--prefix", "P", "--out-dir", d)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(os.path.join(d, "p_tables.cpp")) as fh:
                rows = re.findall(r"\{0x([0-9A-F]{8})u, 0, P_func_([0-9A-F]{8})_cont_", fh.read())
        a, entry = next((int(a, 16), int(e, 16)) for a, e in rows if int(a, 16) < 0x10000)
        return a, entry

    def test_a_range_over_a_dispatch_address_is_refused_naming_range_and_function(self):
        cont, owner = self.kernel_continuation()
        cases = [
            # (range, what the error names)
            ((0x500, 0x510), ["0x00000500:0x00000510", "starts at the entry of", "kernel_square"]),
            ((0x4F0, 0x504), ["0x000004F0:0x00000504", "holds the entry of", "kernel_square"]),
            ((cont, cont + 4), [f"0x{cont:08X}:0x{cont + 4:08X}", "continuation point of", f"0x{owner:08X}"]),
        ]
        for (lo, hi), names in cases:
            rng = f"0x{lo:X}:0x{hi:X}"
            for flavour, out in (("bios", ["--prefix", "P", "--out-dir", "."]), ("module", ["--out", "m.c"])):
                with self.subTest(range=rng, flavour=flavour), tempfile.TemporaryDirectory() as d:
                    r = recomp(flavour, *self.ROM, "--patch-range", rng, *out, cwd=d)
                    self.assertNotEqual(r.returncode, 0, r.stdout)
                    for n in names:
                        self.assertIn(n, r.stderr)
                    self.assertEqual(os.listdir(d), [], "nothing written")

    def test_a_range_starting_after_the_entry_translates(self):
        with tempfile.TemporaryDirectory() as d:
            r = recomp("bios", *self.ROM, "--prefix", "P", "--patch-range", "0x504:0x510", "--out-dir", d)
            self.assertEqual(r.returncode, 0, r.stderr)


SOURCE = os.environ.get("QM_SOURCE_DIR", "")
SCRIPT = os.path.join(SOURCE, "tools", "recomp", "bios_module_build.py")


class StepRuns(unittest.TestCase):
    """A run of interlock steps applied at once must leave what the steps one by one leave."""

    @staticmethod
    def step(st, mask):
        # The per-instruction step as the pipeline model states it.
        cd = st["cd"]
        if cd[st["slot"]] > 0:
            cd[st["slot"]] -= 1
        else:
            st["charged"] += 1
        for r in range(1, 32):
            if mask >> r & 1:
                cd[r] = 0
        p = st["pending"]
        cd[p] = st["latency"] & 0xFF
        st["prev"] = p
        st["slot"] |= p & 0x1F
        st["pending"] = 32

    def test_a_run_applied_at_once_equals_its_steps(self):
        import random
        from recomp.emit import _StepRun
        rnd = random.Random(12)
        entries = [
            # (load just before the run, entry slot, latency): nothing pending, a window over...
            (None, 0, 5), (None, 7, 9),
            # ...or the load's target pending with the RAM latency.
            (2, 0, 5), (31, 0, 5),
        ]
        for after_load, slot, latency in entries:
            for n in list(range(1, 9)) * 40:
                masks = [rnd.choice([0, 1 << rnd.randrange(32), rnd.getrandbits(32),
                                     (1 << (after_load or 1)) | (1 << rnd.randrange(32))]) for _ in range(n)]
                with self.subTest(after_load=after_load, masks=[hex(m) for m in masks]):
                    cd = [rnd.randrange(1, 9) for _ in range(33)]  # stale countdowns stay unless written
                    cd[slot] = 0
                    start = {"cd": cd, "slot": slot, "prev": 17, "latency": latency, "charged": 0,
                             "pending": 32 if after_load is None else after_load}
                    want = {k: (list(v) if k == "cd" else v) for k, v in start.items()}
                    for m in masks:
                        self.step(want, m)
                    run = _StepRun(after_load)
                    for m in masks:
                        run.add_step(m)
                    _cond, charged, writes, fields = run.effect()
                    got = {k: (list(v) if k == "cd" else v) for k, v in start.items()}
                    for r, v in writes.items():
                        got["cd"][r] = latency if v is None else v
                    for k, v in fields.items():
                        got[{"load_prev": "prev", "load_slot": "slot", "load_pending": "pending"}[k]] = v
                    got["charged"] = charged
                    self.assertEqual(got, want)


class StepRunSwitch(unittest.TestCase):
    def test_without_step_runs_every_step_is_taken_on_its_own(self):
        import re
        for flavour, args in (("BIOS", ["bios", "--image", f"{GUEST}/recomp_rom.bin", "--elf",
                                         f"{GUEST}/recomp_rom.elf", "--prefix", "S"]),
                              ("game", ["game", "--elf", f"{GUEST}/recomp_game_jt.elf"])):
            counts = []
            for extra in ([], ["--no-step-runs"]):
                with self.subTest(flavour, extra=extra), tempfile.TemporaryDirectory() as d:
                    r = recomp(*args, *extra, "--out-dir", d)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    text = "".join(v.decode() for n, v in tree(d).items() if re.search(r"_\d\d\.cpp$", n))
                    counts.append(text.count("g_psx_cyc_batch += "))
            self.assertGreater(counts[0], 0)
            self.assertEqual(counts[1], 0)


class PrecisionSwitch(unittest.TestCase):
    """Register-only operations test the precision switch through a local read once per stretch:
    every such test must follow a read with nothing in between that could call out of the
    function (a call, a label, a jump)."""

    PURE_CALLS = re.compile(r"\b(static_cast|if|rc_pgxp_flag)\s*\(|<u\d+>\(|\(\(u\d+\)\(")

    def calls_out(self, line):
        rest = self.PURE_CALLS.sub("", line.replace("if (pg) rc_pgxp_alu(", ""))
        return re.search(r"\b[A-Za-z_]\w*\s*\(", rest) is not None or "goto " in line

    def check(self, text):
        tested = 0
        for fn in re.split(r"\n(?=\S.*\(CPUState \*cpu\) \{)", text):
            valid = False
            for line in fn.splitlines():
                s = line.strip()
                if s.startswith("//") or not s:
                    continue
                if "pg = rc_pgxp_flag();" in s:
                    valid = True
                    continue
                if "if (pg)" in s:
                    self.assertTrue(valid, f"a stale switch tested at: {s}")
                    tested += 1
                    continue
                if re.match(r"^L_[0-9A-F]{8}:$", s) or self.calls_out(s) or s.startswith(("}", "} else")):
                    valid = False
        return tested

    def test_the_switch_is_read_after_every_call_out(self):
        bios = ["bios", "--image", f"{GUEST}/recomp_rom.bin", "--elf", f"{GUEST}/recomp_rom.elf", "--prefix", "S"]
        game = ["game", "--elf", f"{GUEST}/recomp_game_jt.elf"]
        # Without step runs every step is a call of its own between the operations.
        for flavour, args in (("BIOS", bios), ("game", game), ("game, one step each", game + ["--no-step-runs"])):
            with self.subTest(flavour), tempfile.TemporaryDirectory() as d:
                r = recomp(*args, "--out-dir", d)
                self.assertEqual(r.returncode, 0, r.stderr)
                text = "".join(v.decode() for n, v in tree(d).items() if re.search(r"_\d\d\.cpp$", n))
                self.assertGreater(self.check(text), 0)


class ShardRegisterReloads(unittest.TestCase):
    """A shard function keeps guest registers in locals and reads them again after a call out of
    it: every register the rest of the activation may read before writing it must be read again
    there (a stale one is a wrong result), and only those."""

    BASE = 0x80100000
    WORDS = [
        # f1: a loop over v0, v1, t3 and t5 (t6 written before it is read), then s0 and ra.
        0x240B000A, 0x004D1021, 0x256E0003, 0x01C31821, 0x256BFFFF, 0x1560FFFB, 0x00000000,  # li t3; loop; bnez
        0x00501021, 0x03E00008, 0x00000000,                                                  # v0 += s0; jr ra
        # f2: a1 and ra on the fall-through path, a2 and a3 only where the branch goes; a call
        # ends the activation (its return is a continuation, which reads every local).
        0x10800004, 0x00000000, 0x00A01021, 0x03E00008, 0x00000000,                          # beqz a0; v0 = a1; jr ra
        0x00C01021, 0x0C040000, 0x00E02021, 0x03E00008, 0x00000000,                          # v0 = a2; jal; a0 = a3
    ]
    # (the block end's check, as the function hands it the address where execution goes on;
    # registers that must be read again there; registers that need not be)
    CASES = [
        ("c ? 0x80100004u : 0x8010001Cu", {2, 3, 11, 13, 16, 31}, {14}),
        ("c ? 0x8010003Cu : 0x80100030u", {5, 6, 7, 31}, {4}),
        ("0x80100000u", set(), {2, 4, 5, 6, 7, 31}),
    ]

    def test_what_is_live_after_a_call_out_is_read_again_there(self):
        sys.path.insert(0, os.environ.get("PYTHONPATH", ""))
        from recomp import analysis, emit_shard
        data = b"".join(struct.pack("<I", w) for w in self.WORDS)
        image = analysis.Image(data, [analysis.Region("text", self.BASE, 0, len(data))])
        fns = list(analysis.discover(image, [self.BASE, self.BASE + 0x28], lambda a: self.BASE <= a < self.BASE + len(data)))
        for f in fns:
            analysis.analyse(image, f)
        text = emit_shard.emit_shard(image, [f for f in fns if not f.speculative])
        for where, live, dead in self.CASES:
            with self.subTest(where):
                line = next(ln for ln in text.splitlines() if f"psx_check_interrupts_at(cpu, {where});" in ln)
                reloaded = {int(n) for n in re.findall(r"r(\d+) = cpu->gpr\[\1\];", line)}
                self.assertIn("fs = rc_fresh(cpu);", line)
                self.assertLessEqual(live, reloaded, line)
                self.assertFalse(dead & reloaded, line)


class ModuleBuildScript(unittest.TestCase):
    """bios_module_build.py with the runtime's command line."""

    def run_script(self, dump, toolchain, out):
        return subprocess.run([sys.executable, SCRIPT, "--dump", dump, "--toolchain", toolchain, "--stem", "TESTROM",
                               "--out", out, "--flavor", "2", "--arch-abi", "linux-x64", "--compiler", "gcc"],
                              capture_output=True, text=True)

    def toolchain(self, d, abi=None):
        """A toolchain folder holding the module header, with another interface number when abi is given."""
        inc = os.path.join(d, "tc", "include")
        os.makedirs(inc)
        with open(os.path.join(SOURCE, "src", "core", "bios", "bios_module_abi.h")) as src:
            text = src.read()
        if abi is not None:
            text, n = re.subn(r"PSX_BIOS_MODULE_ABI = 0x[0-9A-F]{8}", f"PSX_BIOS_MODULE_ABI = 0x{abi:08X}", text)
            self.assertEqual(n, 1)
        with open(os.path.join(inc, "bios_module_abi.h"), "w") as dst:
            dst.write(text)
        return os.path.join(d, "tc")

    def test_a_build_reports_its_steps_in_order_and_publishes_the_module(self):
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "cache", "bios", "TESTROM_X.so")
            r = self.run_script(f"{GUEST}/recomp_rom.bin", self.toolchain(d), out)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            prefixes = ["dump:", "emit:", "compile:", "self-check:", "PSX_BIOS_MODULE_PUBLISHED"]
            seen = [p for line in r.stdout.splitlines() for p in prefixes if line.startswith(p)]
            self.assertEqual(sorted(set(seen), key=seen.index), prefixes)
            self.assertIn(f"PSX_BIOS_MODULE_PUBLISHED {out}", r.stdout)
            self.assertTrue(os.path.isfile(out))
            self.assertEqual(sorted(os.listdir(os.path.dirname(out))), ["TESTROM_X.so", "TESTROM_X.sum"],
                             "the module and its record, no temporary file")
            with open(out, "rb") as fh:
                module = fh.read()
            with open(os.path.join(os.path.dirname(out), "TESTROM_X.sum")) as fh:
                self.assertEqual(fh.read(), f"# quillmere module bytes={len(module)} "
                                            f"sha256={hashlib.sha256(module).hexdigest()}\n")

    def test_the_module_reports_the_number_of_the_header_it_was_built_against(self):
        # Another number than any release had: the module and the script's check both take it
        # from the header, so a header with a new number builds modules that report it.
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "M.so")
            r = self.run_script(f"{GUEST}/recomp_rom.bin", self.toolchain(d, abi=0x0002ABCD), out)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertIn("self-check: ABI 0002ABCD, codegen hash", r.stdout)
            self.assertTrue(os.path.isfile(out))

    def test_a_failed_build_exits_non_zero_and_leaves_no_module(self):
        with tempfile.TemporaryDirectory() as d:
            short = os.path.join(d, "short.bin")
            with open(short, "wb") as fh:
                fh.write(bytes(1000))
            cases = [("image of the wrong size", short, self.toolchain(d)),
                     ("no ABI header in the toolchain", f"{GUEST}/recomp_rom.bin", os.path.join(d, "empty"))]
            for what, dump, tc in cases:
                with self.subTest(what):
                    out = os.path.join(d, "out", "M.so")
                    r = self.run_script(dump, tc, out)
                    self.assertNotEqual(r.returncode, 0, r.stdout)
                    self.assertNotIn("PSX_BIOS_MODULE_PUBLISHED", r.stdout)
                    self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
