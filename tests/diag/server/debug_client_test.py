"""The standard-library debug client against psx-headless-run serving a running guest."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.environ["QM_SOURCE_DIR"], "tests", "support"))
import debug_client  # noqa: E402


class DebugClientTest(unittest.TestCase):
    def test_frame_registers_and_quit(self):
        build = os.environ["QM_BUILD_DIR"]
        env = dict(os.environ, PSX_DEBUG_SERVER="any")
        with tempfile.TemporaryDirectory() as work:
            proc = subprocess.Popen(
                [os.path.join(build, "psx-headless-run"), os.path.join(build, "guest", "spin.exe"),
                 "--frames", "100000000"],
                cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            try:
                port = None
                for line in proc.stdout:
                    m = re.search(r"LISTENING on 127\.0\.0\.1:(\d+)", line)
                    if m:
                        port = int(m.group(1))
                        break
                self.assertIsNotNone(port)
                self.assertEqual(debug_client.request(port, "frame", id=7)["id"], 7)
                regs = debug_client.request(port, "get_registers", id=8)
                self.assertEqual(len(regs["gpr"]), 32)
                self.assertEqual(debug_client.request(port, "segment_misses", id=9)["summary"], [])
                self.assertEqual(debug_client.request(port, "quit", id=10), {"id": 10, "ok": True})
                self.assertEqual(proc.wait(timeout=10), 0)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()


if __name__ == "__main__":
    unittest.main()
