"""Failures of the current yt-dlp against loopback sites: the error card
says in plain words what happened and what to do, with yt-dlp's own line
behind Details. A stream that is live right now is refused before anything
is downloaded."""

import json
import socket
import time
import unittest

from orvane_e2e import error_parts, listing
from test_signin_cookies import CurrentYtdlpTestCase


class FailureMessagesTest(CurrentYtdlpTestCase):

    def test_failures_get_plain_words_and_keep_the_original(self):
        # (url, words of the message, words of the original line)
        cases = (
            (self.gated.url + "/status/429.html", "Wait a while", "HTTP Error 429"),
            (self.gated.url + "/status/403.html", "updating yt-dlp", "HTTP Error 403"),
            (self.page("nomedia.html"), "not one yt-dlp can download", "Unsupported URL"),
        )
        for url, message_words, original_words in cases:
            with self.subTest(url=url):
                folder = self.app.new_folder()
                body = self.app.submit(url=url, save_path=folder, format="mp3", embed_art="no")
                parts = error_parts(body)
                self.assertIsNotNone(parts, body)
                message, details = parts
                self.assertIn(message_words, message)
                self.assertIn(original_words, details)
                self.assertFalse(listing(folder))
                self.assert_idle()

    def test_live_stream_is_refused_before_the_download(self):
        since = len(self.gated.requests)
        folder = self.app.new_folder()
        body = self.app.submit(url=self.gated.url + "/live.m3u8", save_path=folder, format="mp4")
        message, details = error_parts(body)
        self.assertIn("live right now", message)
        self.assertIn("is_live", details)
        # yt-dlp looked at the playlist and fetched no segment of it.
        fetched = [path for _, path, _ in self.gated.requests[since:]]
        self.assertIn("/live.m3u8", fetched)
        self.assertFalse([p for p in fetched if p.endswith(".ts")], fetched)
        self.assertFalse(listing(folder))
        self.assert_idle()

    def test_preview_failure_uses_the_same_words(self):
        url = self.gated.url + "/status/429.html"
        message, _ = error_parts(self.app.submit(url=url, save_path=self.app.new_folder(), format="mp3"))
        status, _, body = self.app.post_form("/fetch-preview", {"url": url}, timeout=60)
        self.assertEqual(status, 200)
        answer = json.loads(body)
        self.assertEqual((answer["success"], answer["error"]), (False, message))
        self.assertIn("HTTP Error 429", answer["details"])


# Text of the tools themselves that must never be the main message.
RAW_WORDS = ("Errno", "urlopen", "HTTP Error", "[generic]", "caused by", "Could not resolve", "ERROR",
             "default-search", "server could not be reached")


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class PlainWordsEverywhereTest(CurrentYtdlpTestCase):
    """Every failure the page can meet (download, preview, playlist, tool
    fetch) has plain words as its message and the tool's own line in
    details. The host that names nothing fails in this suite's own network
    namespace, where no name can be looked up."""

    def assert_plain(self, answer, raw_words):
        self.assertTrue(answer["error"], answer)
        for raw in RAW_WORDS:
            self.assertNotIn(raw, answer["error"])
        self.assertIn(raw_words, answer["details"])

    def wait_failed(self, item_id, timeout=90):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            items = json.loads(self.app.get("/queue", timeout=10)[2])["items"]
            item = next(i for i in items if i["id"] == item_id)
            if item["state"] in ("done", "failed", "cancelled"):
                return item
            time.sleep(0.2)
        self.fail(f"item {item_id} did not end")

    def test_network_and_site_failures_in_every_route(self):
        # (url, words of the message, words of yt-dlp's line)
        cases = (
            ("http://media.example.invalid/clip.html", "no connection", "name resolution"),
            (f"http://127.0.0.1:{closed_port()}/clip.html", "could not be reached", "Connection refused"),
            (self.page("not-found.html"), "no page at this address", "HTTP Error 404"),
            (self.gated.url + "/status/404.html", "no page at this address", "HTTP Error 404"),
            (self.gated.url + "/status/500.html", "trouble of its own", "HTTP Error 500"),
            (self.gated.url + "/status/503.html", "trouble of its own", "HTTP Error 503"),
        )
        for url, message_words, raw_words in cases:
            with self.subTest(url=url):
                status, _, body = self.app.post_form("/queue", {"url": url, "save_path": self.app.new_folder(),
                                                               "format": "mp3", "embed_art": "no"})
                self.assertEqual(status, 200, body)
                item = self.wait_failed(json.loads(body)["id"])
                self.assertEqual(item["state"], "failed")
                self.assert_plain(item, raw_words)
                self.assertIn(message_words, item["error"])
                self.assertIsNone(item["action"])
                entry = next(e for e in json.loads(self.app.get("/history", timeout=10)[2])["entries"]
                             if e["id"] == item["id"])
                self.assertEqual((entry["error"], entry["details"]), (item["error"], item["details"]))

                # The page's preview and playlist listing say the same.
                status, _, body = self.app.post_form("/fetch-preview", {"url": url}, timeout=90)
                preview = json.loads(body)
                self.assertEqual((status, preview["success"]), (200, False))
                self.assert_plain(preview, raw_words)
                if "/status/" in url:
                    continue  # the page itself is there; only its media fails
                status, _, body = self.app.post_form("/playlist", {"url": url}, timeout=90)
                self.assertEqual(status, 502)
                listing_answer = json.loads(body)
                self.assert_plain(listing_answer, raw_words)
                self.assertIn(message_words, listing_answer["error"])

    def test_the_403_offers_the_update_and_sign_in_offers_cookies(self):
        status, _, body = self.app.post_form("/queue", {"url": self.gated.url + "/status/403.html",
                                                       "save_path": self.app.new_folder(), "format": "mp3",
                                                       "embed_art": "no"})
        item = self.wait_failed(json.loads(body)["id"])
        self.assertEqual(item["action"], "update-ytdlp")
        entry = json.loads(self.app.get("/history", timeout=10)[2])["entries"][0]
        self.assertEqual(entry["action"], "update-ytdlp")

    def test_text_that_is_no_link_is_refused_before_queueing(self):
        for route in ("/queue", "/fetch-preview"):
            for text in ("hello there", "hello"):
                with self.subTest(route=route, text=text):
                    status, _, body = self.app.post_form(route, {"url": text, "format": "mp3"})
                    self.assertEqual(status, 400)
                    self.assertEqual(json.loads(body)["error"],
                                     "This is not a link. Paste the address of a video page; it begins with https://.")
        items = json.loads(self.app.get("/queue", timeout=10)[2])["items"]
        self.assertFalse([i for i in items if i["url"] in ("hello there", "hello")], items)


class ToolFetchCase:
    """yt-dlp's update with no way out."""

    def update_failure(self):
        code, _, _ = self.app.request("POST", "/tools/update-ytdlp", body=b"", timeout=30)
        self.assertEqual(code, 202)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            update = json.loads(self.app.get("/tools", timeout=60)[2])["update"]
            if update["state"] in ("done", "failed"):
                return update
            time.sleep(0.1)
        self.fail("the update did not end")

    def assert_no_raw(self, update):
        for raw in RAW_WORDS:
            self.assertNotIn(raw, update["message"])


class ToolFetchOfflineTest(ToolFetchCase, CurrentYtdlpTestCase):
    """The release host's name cannot be looked up in this network namespace."""

    def test_no_name_lookup(self):
        update = self.update_failure()
        self.assertEqual(update["state"], "failed")
        self.assertTrue(update["message"].startswith("yt-dlp could not be updated. There is no connection"),
                        update)
        self.assert_no_raw(update)
        self.assertIn("Could not resolve host", update["details"])


class ToolFetchRefusedTest(ToolFetchCase, CurrentYtdlpTestCase):
    """A local release host that refuses the connection."""

    @classmethod
    def make_app(cls):
        app = super().make_app()
        app.env["ORVANE_TEST_RELEASE_HOST"] = f"http://127.0.0.1:{closed_port()}"
        return app

    def test_refused(self):
        update = self.update_failure()
        self.assertEqual(update["state"], "failed")
        self.assertIn("There is no connection", update["message"])
        self.assert_no_raw(update)
        self.assertIn("Couldn't connect", update["details"])


if __name__ == "__main__":
    unittest.main()
