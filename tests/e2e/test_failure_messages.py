"""Failures of the current yt-dlp against loopback sites: the error card
says in plain words what happened and what to do, with yt-dlp's own line
behind Details. A stream that is live right now is refused before anything
is downloaded."""

import json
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


if __name__ == "__main__":
    unittest.main()
