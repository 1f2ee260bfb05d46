"""MP3 downloads through POST /submit with the real yt-dlp and FFmpeg."""

import json
import os
import unittest

from orvane_e2e import OrvaneTestCase, clean_title, error_message, image_size, listing, pages, parse_result, probe


def audio_streams(info):
    return [s for s in info["streams"] if s["codec_type"] == "audio"]


def pictures(info):
    return [s for s in info["streams"] if s.get("disposition", {}).get("attached_pic") == 1]


class AudioDownloadTest(OrvaneTestCase):

    def assert_mp3(self, path):
        info = probe(path)
        audio = audio_streams(info)
        self.assertEqual([s["codec_name"] for s in audio], ["mp3"], path)
        self.assertAlmostEqual(int(audio[0]["bit_rate"]), 192000, delta=8000)
        return info

    def test_cover_art_is_cut_square_from_each_thumbnail_beside_the_tags(self):
        # (page, form encoding, artist): both encodings the handler accepts;
        # a music channel's uploader loses its " - Topic".
        for page_name, multipart, artist in (("audio.html", True, None),
                                             ("audio-portrait.html", False, None),
                                             ("audio-webp.html", True, None),
                                             ("tagged-song.html", True, "Night Band")):
            with self.subTest(page=page_name, multipart=multipart):
                page = pages.PAGES[page_name]
                folder = self.app.new_folder()
                seen = len(self.site.requests)
                body = self.app.submit(multipart=multipart, url=self.page(page_name),
                                       save_path=folder, format="mp3", embed_art="yes",
                                       quality="720")
                full = self.assert_result(body, folder, page.title + ".mp3")
                info = self.assert_mp3(full)
                covers = pictures(info)
                self.assertEqual(len(covers), 1, "expected one embedded cover picture")
                side = min(image_size(os.path.join(self.media, page.thumbnail)))
                self.assertEqual((covers[0]["width"], covers[0]["height"]), (side, side))
                tags = info["format"].get("tags", {})
                self.assertEqual({k: tags.get(k) for k in ("title", "artist", "date", "comment")},
                                 {"title": page.title, "artist": artist, "date": "2024-01-01",
                                  "comment": self.page(page_name)})
                # The thumbnail and the downloaded original are not left behind.
                self.assertEqual(listing(folder), [page.title + ".mp3"])
                media_requests = [r for r in self.site.requests[seen:] if r[1].endswith(".m4a")]
                self.assertTrue(media_requests, "yt-dlp never fetched the media file")

    def test_without_cover_art_no_picture_is_fetched_or_kept(self):
        folder = self.app.new_folder()
        seen = len(self.site.requests)
        body = self.app.submit(url=self.page("audio.html"), save_path=folder,
                               format="mp3", embed_art="no", quality="720")
        full = self.assert_result(body, folder, "Short Song.mp3")
        self.assertEqual(pictures(self.assert_mp3(full)), [])
        self.assertEqual(listing(folder), ["Short Song.mp3"])
        fetched = [r[1] for r in self.site.requests[seen:]]
        self.assertFalse([p for p in fetched if p.endswith(".jpg")],
                         f"the thumbnail was fetched: {fetched}")

    def test_folder_is_made_absolute_and_remembered(self):
        music = self.app.path("music")
        # A relative folder is taken against orvane's working directory.
        body = self.app.submit(url=self.page("audio-nothumb.html"), save_path=" music ",
                               format="mp3", embed_art="no")
        self.assert_result(body, music, "Bare Song.mp3")
        with open(self.app.path("config.json"), "rb") as f:
            self.assertEqual(f.read(), b'{"default_path": ' + json.dumps(music).encode() + b"}")

        # An empty folder field (spaces only) uses the remembered one.
        os.remove(os.path.join(music, "Bare Song.mp3"))
        body = self.app.submit(multipart=False, url=self.page("audio-nothumb.html"),
                               save_path="   ", format="mp3", embed_art="no")
        self.assert_result(body, music, "Bare Song.mp3")
        with open(self.app.path("config.json"), "rb") as f:
            self.assertEqual(json.loads(f.read()), {"default_path": music})

    def test_titles_with_awkward_characters_name_real_files(self):
        for page_name in ("title-colon.html", "title-amp.html", "title-newline.html"):
            with self.subTest(page=page_name):
                folder = self.app.new_folder()
                title = pages.PAGES[page_name].title
                body = self.app.submit(url=self.page(page_name), save_path=folder,
                                       format="mp3", embed_art="no")
                # assert_result reads the name back through the fragment's escaping.
                full = self.assert_result(body, folder, clean_title(title) + ".mp3")
                self.assert_mp3(full)
                self.assertEqual(listing(folder), [clean_title(title) + ".mp3"])
        self.assertEqual(clean_title(pages.PAGES["title-colon.html"].title), "Intro_ A_B test_")

    def test_title_too_long_for_a_file_name(self):
        # 305 bytes cannot name a file here: cut to 200 with the ending kept.
        folder = self.app.new_folder()
        body = self.app.submit(url=self.page("title-long.html"), save_path=folder,
                               format="mp3", embed_art="no")
        name = pages.LONG_TITLE[:196] + ".mp3"
        self.assert_mp3(self.assert_result(body, folder, name))
        self.assertEqual(listing(folder), [name])
        self.assert_idle()

if __name__ == "__main__":
    unittest.main()
