"""Requests of other web pages, as a browser sends them, against the real
binary: refused with 403 and without effect. The page's own requests and
those of scripts on this machine (no browser headers) keep working."""

import os
import time
import unittest

from fault_support import FaultTestCase, downloader_pids
from orvane_e2e import encode_form

OWN = {"Origin": "http://127.0.0.1:5000", "Sec-Fetch-Site": "same-origin"}
FOREIGN_FORM = {"Origin": "http://evil.example", "Sec-Fetch-Site": "cross-site",
                "Sec-Fetch-Mode": "navigate", "Sec-Fetch-Dest": "document"}


class ForeignPageTest(FaultTestCase):

    def download_form(self, folder):
        return encode_form({"url": self.page("audio-nothumb.html"), "save_path": folder,
                            "format": "mp3", "embed_art": "no", "quality": "720"}, True)

    def test_foreign_requests_are_refused_without_effect(self):
        folder = self.app.new_folder()
        form, form_type = self.download_form(folder)
        site_only = {"Sec-Fetch-Site": "same-site", "Sec-Fetch-Mode": "no-cors"}
        cases = (
            # (what, method, path, headers, body)
            ("exit from a form elsewhere", "POST", "/shutdown-server",
             {**FOREIGN_FORM, "Content-Type": "text/plain"}, b"x=1"),
            ("exit from a page on another port", "POST", "/shutdown-server",
             {**site_only, "Origin": "http://127.0.0.1:8000"}, b""),
            ("download from a form elsewhere", "POST", "/submit",
             {**FOREIGN_FORM, "Content-Type": form_type}, form),
            ("cancel from a form elsewhere", "POST", "/cancel",
             {**FOREIGN_FORM, "Content-Type": "text/plain"}, b"x=1"),
            ("preview from a sandboxed frame", "POST", "/fetch-preview",
             {"Origin": "null", "Content-Type": form_type}, form),
            ("yt-dlp update from a form elsewhere", "POST", "/tools/update-ytdlp",
             {**FOREIGN_FORM, "Content-Type": "text/plain"}, b"x=1"),
            ("Get Deno from a form elsewhere", "POST", "/tools/get-deno",
             {**FOREIGN_FORM, "Content-Type": "text/plain"}, b"x=1"),
            ("settings changed from a form elsewhere", "POST", "/settings",
             {**FOREIGN_FORM, "Content-Type": "application/x-www-form-urlencoded"},
             b"ytdlp_channel=nightly&proxy=http%3A%2F%2F127.0.0.1%3A9"),
            ("settings read from another port", "GET", "/settings",
             {"Sec-Fetch-Site": "same-site", "Sec-Fetch-Mode": "cors",
              "Origin": "http://127.0.0.1:8000"}, None),
            ("tool status read from another port", "GET", "/tools",
             {"Sec-Fetch-Site": "same-site", "Sec-Fetch-Mode": "cors",
              "Origin": "http://127.0.0.1:8000"}, None),
            ("dialog from an image tag", "GET", "/select-folder",
             {"Sec-Fetch-Site": "cross-site", "Sec-Fetch-Mode": "no-cors",
              "Sec-Fetch-Dest": "image"}, None),
            ("stream from another port", "GET", "/progress-stream",
             {**site_only, "Sec-Fetch-Mode": "cors", "Origin": "http://127.0.0.1:8000"}, None),
            ("page under a rebound name", "GET", "/", {"Host": "rebound.example:5000"}, None),
            ("page framed elsewhere", "GET", "/",
             {"Sec-Fetch-Site": "cross-site", "Sec-Fetch-Mode": "navigate",
              "Sec-Fetch-Dest": "iframe"}, None),
        )
        for what, method, path, headers, body in cases:
            with self.subTest(what):
                status, answer_headers, answer = self.app.request(method, path, body=body,
                                                                  headers=headers, timeout=10)
                self.assertEqual((status, answer), (403, b"Forbidden"))
                self.assertFalse([h for h in answer_headers if h.startswith("access-control-")])
        time.sleep(0.3)
        self.assertIsNone(self.app.proc.poll(), "a foreign request ended orvane")
        self.assertFalse(downloader_pids(self.app))
        self.assertFalse(os.path.exists(self.app.path("config.json")))
        self.assertFalse(os.path.exists(folder))
        self.assert_idle()

    def test_own_page_and_local_scripts_keep_working(self):
        status, headers, body = self.app.request(
            "GET", "/", headers={"Sec-Fetch-Site": "none", "Sec-Fetch-Mode": "navigate",
                                 "Sec-Fetch-Dest": "document"}, timeout=10)
        self.assertEqual(status, 200)
        self.assertEqual(headers.get("x-frame-options"), "DENY")
        # A link from another site only shows the page (a GET navigation
        # carries no Origin).
        link = {k: v for k, v in FOREIGN_FORM.items() if k != "Origin"}
        status, _, _ = self.app.request("GET", "/", headers=link, timeout=10)
        self.assertEqual(status, 200)
        for headers in (OWN, {**OWN, "Origin": "http://localhost:5000", "Host": "localhost:5000"}, {}):
            with self.subTest(headers=headers):
                folder = self.app.new_folder()
                form, form_type = self.download_form(folder)
                status, _, body = self.app.request("POST", "/submit", body=form,
                                                   headers={**headers, "Content-Type": form_type})
                self.assertEqual(status, 200)
                self.assert_result(body.decode("utf-8"), folder, "Bare Song.mp3")
        # tearDownClass ends orvane with a bare POST /shutdown-server.


if __name__ == "__main__":
    unittest.main()
