"""POST /fetch-preview and GET /get-preview-image with the real yt-dlp."""

import json
import os
import unittest

from orvane_e2e import OrvaneTestCase

PREVIEW_FILE = "download_preview_temp.jpg"


class PreviewTest(OrvaneTestCase):

    def fetch_preview(self, url, multipart=True):
        status, headers, body = self.app.post_form("/fetch-preview", {"url": url, "format": "mp3"},
                                                   multipart)
        self.assertEqual(status, 200)
        self.assertTrue(headers.get("content-type", "").startswith("application/json"), headers)
        return json.loads(body)

    def preview_image(self, query=""):
        status, headers, body = self.app.get("/get-preview-image" + query, timeout=10)
        return status, headers.get("content-type", ""), body

    def test_preview_follows_the_item(self):
        # Before any preview there is nothing to serve, whatever the query.
        for query in ("", "?t=1712345678901"):
            status, _, body = self.preview_image(query)
            self.assertEqual((status, body), (404, b""), query)

        # The thumbnail's bytes exactly, and always under the JPEG type.
        for page_name, thumbnail, multipart, title in (("audio.html", "thumb.jpg", True, "Short Song"),
                                                       ("audio-webp.html", "thumb.webp", False, "Webp Song")):
            with self.subTest(page=page_name):
                answer = self.fetch_preview(self.page(page_name), multipart)
                # The title, uploader and length the page shows beside the picture.
                self.assertEqual((answer["success"], answer["title"]), (True, title))
                self.assertIn("uploader", answer)
                self.assertIn("duration", answer)  # null where the site gives none, as here
                with open(os.path.join(self.media, thumbnail), "rb") as f:
                    expected = f.read()
                status, content_type, body = self.preview_image("?t=42")
                self.assertEqual((status, content_type), (200, "image/jpeg"))
                self.assertEqual(body, expected)

        # An item without a thumbnail, and a page without an item, clear the
        # preview of the one before.
        # yt-dlp's failure comes in the words of the download's error card.
        nomedia = self.page("nomedia.html")
        for page_name, answer in (
                ("audio-nothumb.html", {"success": False}),
                ("nomedia.html", {"success": False,
                                  "error": "This link is not one yt-dlp can download from. Check that it is "
                                           "the address of a video page.",
                                  "details": "Unsupported URL: " + nomedia, "action": None})):
            with self.subTest(page=page_name):
                self.assertTrue(self.fetch_preview(self.page("audio.html"))["success"])
                self.assertEqual(self.fetch_preview(self.page(page_name)), answer)
                self.assertFalse(os.path.exists(self.app.path(PREVIEW_FILE)))
                self.assertEqual(self.preview_image()[0], 404)

        # "&list=" and what follows are cut off before the downloader sees
        # the URL; uncut, the path would name no file.
        self.assertTrue(self.fetch_preview(self.page("audio.html") + "&list=PL123")["success"])

    def test_download_end_removes_the_preview(self):
        self.assertTrue(self.fetch_preview(self.page("audio.html"))["success"])
        self.assertTrue(os.path.isfile(self.app.path(PREVIEW_FILE)))
        folder = self.app.new_folder()
        body = self.app.submit(url=self.page("audio-nothumb.html"), save_path=folder,
                               format="mp3", embed_art="no")
        self.assert_result(body, folder, "Bare Song.mp3")
        self.assertFalse(os.path.exists(self.app.path(PREVIEW_FILE)))
        self.assertEqual(self.preview_image()[0], 404)


if __name__ == "__main__":
    unittest.main()
