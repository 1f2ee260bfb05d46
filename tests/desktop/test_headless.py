"""The real program where no desktop can be reached: no display at all, or
a display that names no running X server. The page is still served, the
folder dialog fails with status 500 at once, and the shutdown route still
ends the process with status 0.
"""

import os
import unittest

from desktop_session import Orvane


def unused_display():
    """A display number no X server holds. Xvfb -displayfd takes the lowest
    free number, so a freed low one could soon belong to another suite's
    server (the socket folder is shared between network namespaces)."""
    for number in range(32000, 32100):
        if not any(os.path.exists(path) for path in
                   (f"/tmp/.X{number}-lock", f"/tmp/.X11-unix/X{number}")):
            return f":{number}"
    raise AssertionError("no unused display number in :32000 to :32099")


class HeadlessTest(unittest.TestCase):
    def test_page_served_dialog_refused_shutdown_works(self):
        for label, env in [("no DISPLAY", {}), ("DISPLAY of no server", {"DISPLAY": unused_display()})]:
            with self.subTest(label):
                orvane = Orvane(env)
                self.addCleanup(orvane.close)
                status, body = orvane.request("GET", "/")
                self.assertEqual(status, 200)
                self.assertIn(b"<html", body.lower())
                for _ in range(2):  # the failure is remembered, not a one-off
                    # A hanging dialog would run into the request's time-out.
                    status, _ = orvane.request("GET", "/select-folder", timeout=20)
                    self.assertEqual(status, 500)
                self.assertEqual(orvane.shutdown(), 0)


if __name__ == "__main__":
    unittest.main()
