#!/usr/bin/env python3
"""Runs a test program on an X server of its own.

Tests that read back what a window shows, or look the window up by its title, cannot share a
screen with another test's windows: one window may cover the other. Instead of taking turns on
the one screen xvfb-run gives the whole test run, each such test starts its own Xvfb, which
picks a free display number itself (-displayfd), so any number of them run side by side.

Without a display (DISPLAY unset: the tests skip) or without Xvfb the program runs as it is.
Listing a program's tests opens no window and runs as it is too.
"""
import ctypes
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# Xvfb names its display as soon as it listens; one that has not within this many seconds (a
# server stuck on a lock) never will, and the test would only end at ctest's time limit.
XVFB_START_S = 60.0


def ended_with_parent(signo: int):
    """For a child's start (preexec_fn): the kernel sends it signo when this wrapper dies, however
    it dies (ctest kills a test that overran its time outright); a wrapper already gone by then
    ends the child at once."""
    parent = os.getpid()

    def arm() -> None:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(1, signo)  # PR_SET_PDEATHSIG
        if os.getppid() != parent:
            os._exit(125)
    return arm


def main() -> int:
    cmd = sys.argv[1:]
    if not cmd:
        print("usage: own_x_server.py PROGRAM [ARGS...]", file=sys.stderr)
        return 2
    xvfb = shutil.which("Xvfb")
    if not os.environ.get("DISPLAY") or not xvfb or "--gtest_list_tests" in cmd:
        os.execvp(cmd[0], cmd)
    # ctest ends a test that overran its time with a signal: the test and the server end too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    read_fd, write_fd = os.pipe()
    log = tempfile.TemporaryFile()  # the server's chatter, shown only when it fails to start
    server = subprocess.Popen(
        [xvfb, "-displayfd", str(write_fd), "-screen", "0", "1920x1200x24", "-nolisten", "tcp"],
        pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log,
        preexec_fn=ended_with_parent(signal.SIGTERM))
    os.close(write_fd)
    number = b""
    deadline = time.monotonic() + XVFB_START_S
    with os.fdopen(read_fd, "rb", buffering=0) as r:
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([r], [], [], left)[0]:
                break
            chunk = r.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip().isdigit():
        late = server.poll() is None
        server.kill()
        server.wait()
        log.seek(0)
        err = log.read().decode(errors="replace")
        if late:
            print(f"own_x_server: Xvfb named no display within {XVFB_START_S:g} s; it was killed. "
                  f"Its output: {err.strip()}", file=sys.stderr)
        else:
            print(f"own_x_server: Xvfb did not start: {err.strip()}", file=sys.stderr)
        return 1
    env = dict(os.environ, DISPLAY=":" + number.strip().decode())
    try:
        # The test program, and through the same request in its own starter every program it
        # starts, ends with this wrapper too.
        return subprocess.run(cmd, env=env, preexec_fn=ended_with_parent(signal.SIGKILL)).returncode
    finally:
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


if __name__ == "__main__":
    sys.exit(main())
