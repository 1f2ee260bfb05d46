"""The real program where no desktop can be reached: no display at all, or
a display that names no running X server. The page is still served, the
folder dialog fails with status 500 at once, and the shutdown route still
ends the process with status 0.
"""

import unittest

from desktop_session import Display, Orvane


class HeadlessTest(unittest.TestCase):
    def test_page_served_dialog_refused_shutdown_works(self):
        # A display number that was in use a moment ago and is free now.
        gone = Display()
        gone_name = gone.name
        gone.close()
        for label, env in [("no DISPLAY", {}), ("DISPLAY of no server", {"DISPLAY": gone_name})]:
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
