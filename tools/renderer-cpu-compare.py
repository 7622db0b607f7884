#!/usr/bin/env python3
"""Windowed CPU cost and peak memory of the OpenGL renderer against the software renderer.

Starts two X servers (Xvfb), runs the built `quillmere` on each at the same time, one with
`--renderer opengl` and one with `--renderer software`, lets both play the stand-in title for a
warm-up, then counts the host frames each presents over the measured span and the CPU seconds
its process (every thread) and its X server spent meanwhile. Prints CPU seconds per frame for
both and their ratio, each process's peak resident memory and their ratio, with the load
average before and after. The OpenGL run uses the GL the environment names (Mesa's llvmpipe
under the usual LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe LP_NUM_THREADS=2); both runs
get SDL_AUDIODRIVER=dummy unless it is set.

With --headless N, runs the built `psx-headless-run` instead, without a window or X server:
the stand-in title for N frames with `--renderer gl` and with `--renderer software`, one after
the other, and prints each run's CPU seconds per frame and peak resident memory, and the ratios.

    tools/renderer-cpu-compare.py [--build build] [--warmup 15] [--seconds 30] [--only opengl]
    tools/renderer-cpu-compare.py --headless 600 [--build build]

Exit status 0 when both runs were measured (the ratios are reported, not judged).
"""
import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User plus system CPU seconds of every thread of a live process."""
    with open(f"/proc/{pid}/stat", "rb") as f:
        text = f.read().decode()
    fields = text[text.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def peak_memory_kib(pid):
    """Peak resident memory of a live process (VmHWM), in KiB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def debug_request(port, command, timeout=20.0):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall((json.dumps({"id": 1, "cmd": command}) + "\n").encode())
        chunks = []
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            chunks.append(chunk)
    text = b"".join(chunks).decode("utf-8", "replace").replace("\n", "")
    return json.loads(text) if text.strip() else None


def start_xvfb():
    """An X server on a display number it picks itself; returns (process, display)."""
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1200x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number:
        proc.kill()
        raise RuntimeError("Xvfb did not start")
    return proc, ":" + number


class Run:
    def __init__(self, renderer, program, display, workdir):
        self.renderer = renderer
        env = dict(os.environ)
        env["DISPLAY"] = display
        env.pop("WAYLAND_DISPLAY", None)
        env["PSX_DEBUG_SERVER"] = "any"
        env.setdefault("SDL_AUDIODRIVER", "dummy")
        self.proc = subprocess.Popen([program, "--renderer", renderer], cwd=workdir, env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, errors="replace")
        self.port = None
        self.lines = []
        self.ready = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))
            m = re.search(r"LISTENING on 127\.0\.0\.1:(\d+)", line)
            if m and self.port is None:
                self.port = int(m.group(1))
                self.ready.set()
        self.ready.set()

    def sample(self, xvfb_pid):
        frame = debug_request(self.port, "frame")["frame"]
        return frame, cpu_seconds(self.proc.pid), cpu_seconds(xvfb_pid), peak_memory_kib(self.proc.pid)

    def stop(self):
        if self.proc.poll() is None and self.port is not None:
            try:
                debug_request(self.port, "quit", timeout=5.0)
            except OSError:
                pass
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def headless(args):
    """Both renderers through psx-headless-run over the same frames, one after the other."""
    build = os.path.abspath(args.build)
    program = os.path.join(build, "psx-headless-run")
    if not os.access(program, os.X_OK):
        print(f"no program at {program}", file=sys.stderr)
        return 2
    load_before = os.getloadavg()
    results = {}
    workdir = tempfile.mkdtemp(prefix="qm-cpu-compare-")
    try:
        for renderer in ["gl", "software"]:
            command = [program, "--bios", os.path.join(build, "quillbios.bin"), "--disc",
                       os.path.join(build, "title", "emberwatch.cue"), "--frames", str(args.headless),
                       "--renderer", renderer]
            proc = subprocess.Popen(command, cwd=workdir, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                    errors="replace")
            _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = os.waitstatus_to_exitcode(status)
            if proc.returncode != 0:
                print(f"{renderer}: psx-headless-run ended with {proc.returncode}", file=sys.stderr)
                print(proc.stderr.read()[-2000:], file=sys.stderr)
                return 1
            results[renderer] = ((usage.ru_utime + usage.ru_stime) / args.headless, usage.ru_maxrss)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    load_after = os.getloadavg()
    for renderer, (per, peak) in results.items():
        print(f"{renderer:9s} frames {args.headless:5d}  {per * 1000:7.3f} ms cpu/frame  peak memory {peak / 1024:7.1f} MiB")
    gl, sw = results["gl"], results["software"]
    print(f"gl/software cpu per frame: {gl[0] / sw[0]:.2f}x, peak memory: {gl[1] / sw[1]:.2f}x")
    print("load average before %.2f %.2f %.2f, after %.2f %.2f %.2f on %d cores" %
          (*load_before, *load_after, os.cpu_count()))
    return 0


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build"))
    ap.add_argument("--warmup", type=float, default=15.0, help="seconds before the measured span")
    ap.add_argument("--seconds", type=float, default=30.0, help="length of the measured span")
    ap.add_argument("--only", choices=["opengl", "software"], help="measure one renderer alone")
    ap.add_argument("--headless", type=int, metavar="FRAMES",
                    help="compare headless runs of this many frames through psx-headless-run instead")
    args = ap.parse_args(argv)
    if args.headless is not None:
        if args.headless <= 0:
            print("--headless needs a positive number of frames", file=sys.stderr)
            return 2
        return headless(args)
    program = os.path.abspath(os.path.join(args.build, "quillmere"))
    if not os.access(program, os.X_OK):
        print(f"no program at {program}", file=sys.stderr)
        return 2
    if not shutil.which("Xvfb"):
        print("Xvfb is not installed", file=sys.stderr)
        return 2
    renderers = [args.only] if args.only else ["opengl", "software"]
    servers, runs = [], []
    workdir = tempfile.mkdtemp(prefix="qm-cpu-compare-")
    load_before = os.getloadavg()
    try:
        for renderer in renderers:
            server, display = start_xvfb()
            servers.append(server)
            rundir = os.path.join(workdir, renderer)
            os.mkdir(rundir)
            runs.append(Run(renderer, program, display, rundir))
        for run in runs:
            if not run.ready.wait(60) or run.port is None:
                print(f"{run.renderer}: the debug server did not start", file=sys.stderr)
                print("\n".join(run.lines[-20:]), file=sys.stderr)
                return 1
        time.sleep(args.warmup)
        first = [run.sample(server.pid) for run, server in zip(runs, servers)]
        time.sleep(args.seconds)
        last = [run.sample(server.pid) for run, server in zip(runs, servers)]
    finally:
        for run in runs:
            run.stop()
        for server in servers:
            server.terminate()
            server.wait()
        shutil.rmtree(workdir, ignore_errors=True)
    load_after = os.getloadavg()
    costs, peaks = {}, {}
    for run, a, b in zip(runs, first, last):
        frames = b[0] - a[0]
        own, xserver = b[1] - a[1], b[2] - a[2]
        per = (own + xserver) / frames if frames > 0 else float("inf")
        costs[run.renderer] = per
        peaks[run.renderer] = b[3]
        print(f"{run.renderer:9s} frames {frames:5d} ({frames / args.seconds:5.1f}/s)  cpu {own:7.2f} s + X {xserver:5.2f} s"
              f"  = {per * 1000:7.3f} ms cpu/frame  peak memory {b[3] / 1024:7.1f} MiB")
    if len(costs) == 2 and costs["software"] > 0:
        print(f"opengl/software cpu per frame: {costs['opengl'] / costs['software']:.2f}x, peak memory: "
              f"{peaks['opengl'] / max(peaks['software'], 1):.2f}x")
    print("load average before %.2f %.2f %.2f, after %.2f %.2f %.2f on %d cores" %
          (*load_before, *load_after, os.cpu_count()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
