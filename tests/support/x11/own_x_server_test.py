"""own_x_server.py's wait for its server: an Xvfb that never names its display ends the wrapper
with a line saying so, instead of holding the test until ctest's time limit ends it without one."""
import contextlib
import importlib.util
import io
import os
import sys
import tempfile
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))


def load_wrapper():
    spec = importlib.util.spec_from_file_location("own_x_server", os.path.join(HERE, "own_x_server.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class XvfbThatNeverNamesItsDisplay(unittest.TestCase):
    def test_the_wrapper_gives_up_with_a_line(self):
        wrapper = load_wrapper()
        wrapper.XVFB_START_S = 1.0
        with tempfile.TemporaryDirectory() as folder:
            fake = os.path.join(folder, "Xvfb")
            with open(fake, "w") as f:
                f.write("#!/bin/sh\nexec sleep 600\n")
            os.chmod(fake, 0o755)
            env = {"PATH": folder + os.pathsep + os.environ.get("PATH", ""), "DISPLAY": ":99"}
            err = io.StringIO()
            with mock.patch.dict(os.environ, env), mock.patch.object(sys, "argv", ["own_x_server.py", "/bin/true"]), \
                    contextlib.redirect_stderr(err):
                code = wrapper.main()
        self.assertEqual(code, 1)
        self.assertIn("own_x_server: Xvfb named no display within 1 s; it was killed.", err.getvalue())


if __name__ == "__main__":
    unittest.main()
