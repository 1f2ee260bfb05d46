"""The queue, playlists and the history with the real yt-dlp and FFmpeg."""

import json
import os
import time
import unittest

from orvane_e2e import Orvane, SiteTestCase, listing  # first: it finds the fixtures' modules
import pages  # noqa: E402
from orvane_process import wait_for  # noqa: E402
from test_signin_cookies import current_ytdlp_folder  # noqa: E402

FINISHED = ("done", "failed", "cancelled")


class QueueCase(SiteTestCase):
    """A fresh Orvane for each test, with the fixture site of the class."""

    def make_app(self):
        return Orvane()

    def setUp(self):
        self.app = self.make_app().start()

    def tearDown(self):
        try:
            code = self.app.shutdown()
            self.assertEqual(code, 0, self.app.log_text())
        finally:
            self.app.cleanup()

    def page(self, name):
        return self.site.url + "/" + name

    def post_json(self, path, fields):
        status, _, body = self.app.post_form(path, fields, timeout=60)
        return status, json.loads(body)

    def queue(self, url, folder, fmt="mp3"):
        status, answer = self.post_json("/queue", {"url": url, "save_path": folder, "format": fmt,
                                                   "embed_art": "no", "quality": "720"})
        self.assertEqual(status, 200, answer)
        return answer

    def items(self):
        return json.loads(self.app.get("/queue", timeout=10)[2])["items"]

    def history(self):
        return json.loads(self.app.get("/history", timeout=10)[2])["entries"]

    def wait_until_finished(self, count, timeout=60):
        wait_for(lambda: len(self.items()) == count and all(i["state"] in FINISHED for i in self.items()),
                 timeout, "every queued item to finish")
        return self.items()

    def page_reads(self, name):
        return sum(1 for method, path, _ in self.site.requests if method == "GET" and path == "/" + name)

    def check_three_links_finish_in_order_reading_each_page_once(self):
        folder = self.app.new_folder()
        names = ("audio.html", "audio-webp.html", "audio-portrait.html")
        reads_before = {name: self.page_reads(name) for name in names}  # the site serves every test
        ids = [self.queue(self.page(name), folder)["id"] for name in names]
        items = self.wait_until_finished(3)
        self.assertEqual([i["id"] for i in items], ids)
        for item, name in zip(items, names):
            title = pages.PAGES[name].title
            self.assertEqual((item["state"], item["title"]), ("done", title), item)
            self.assertEqual(item["file"], os.path.join(folder, title + ".mp3"))
            self.assertEqual(item["size"], os.path.getsize(item["file"]))
            # The lookup read the page; the download took its information.
            self.assertEqual(self.page_reads(name) - reads_before[name], 1, name)
        self.assertEqual(sorted(listing(folder)), sorted(pages.PAGES[n].title + ".mp3" for n in names))
        # Newest first: finished in the order they were queued.
        self.assertEqual([e["id"] for e in self.history()], ids[::-1])
        # Files get the time they were written, not the server's.
        self.assertGreater(os.path.getmtime(items[0]["file"]), time.time() - 600)


class QueueTest(QueueCase):

    def test_three_links_queued_at_once_finish_in_order_reading_each_page_once(self):
        self.check_three_links_finish_in_order_reading_each_page_once()

    def test_a_playlist_with_a_broken_entry_queues_the_rest(self):
        status, listing_answer = self.post_json("/playlist", {"url": self.page(pages.PLAYLIST_FEED)})
        self.assertEqual(status, 200, listing_answer)
        self.assertEqual(listing_answer["playlist"], True)
        self.assertEqual(listing_answer["title"], pages.PLAYLIST_TITLE)
        self.assertEqual([(e["title"], e["url"]) for e in listing_answer["entries"]],
                         [(title, self.page(name)) for title, name in pages.PLAYLIST_ENTRIES])
        folder = self.app.new_folder()
        for entry in listing_answer["entries"]:
            self.queue(entry["url"], folder)
        items = self.wait_until_finished(3)
        self.assertEqual([i["state"] for i in items], ["done", "failed", "done"], items)
        self.assertIn("no page at this address", items[1]["error"])
        self.assertIn("404", items[1]["details"])
        self.assertEqual(sorted(listing(folder)), ["Short Song.mp3", "Webp Song.mp3"])
        # A single video is no playlist.
        status, single = self.post_json("/playlist", {"url": self.page("audio.html")})
        self.assertEqual((status, single["playlist"], single["entries"]), (200, False, []), single)
        # What cannot be listed says why.
        status, failed = self.post_json("/playlist", {"url": self.page("not-found.html")})
        self.assertEqual(status, 502, failed)
        self.assertIn("no page at this address", failed["error"])
        self.assertIn("404", failed["details"])

    def test_the_queue_and_the_history_survive_a_restart(self):
        folder = self.app.new_folder()
        done = self.queue(self.page("audio.html"), folder)["id"]
        self.wait_until_finished(1)
        # A slow one is cut short by the end of the program; one waits behind it.
        interrupted = self.queue(self.site.url + "/slow/audio-webp.html", folder)["id"]
        waiting = self.queue(self.page("audio-portrait.html"), folder)["id"]
        wait_for(lambda: self.items()[1]["state"] == "downloading", 30, "the slow download to start")
        self.app.kill()
        self.app.log.close()

        self.app.start()
        self.assertEqual([i["id"] for i in self.items()], [interrupted, waiting])
        items = self.wait_until_finished(2)
        self.assertEqual([i["state"] for i in items], ["done", "done"], items)
        entries = self.history()
        self.assertEqual([e["id"] for e in entries], [waiting, interrupted, done])
        self.assertTrue(all(e["exists"] and e["outcome"] == "done" for e in entries), entries)
        # The killed run's own work folder may stay behind (hidden); nothing else does.
        saved = [name for name in listing(folder) if not name.startswith(".orvane-download-")]
        self.assertEqual(saved, ["Portrait Song.mp3", "Short Song.mp3", "Webp Song.mp3"])


class CurrentYtdlpQueueTest(QueueCase):
    """The kept information with the current yt-dlp release too."""

    def make_app(self):
        app = Orvane()
        folder = current_ytdlp_folder(app.root)
        app.env["PATH"] = os.pathsep.join([app.env["PATH"].split(os.pathsep)[0], folder,
                                           *os.environ.get("PATH", "").split(os.pathsep)])
        return app

    def test_three_links_queued_at_once_finish_in_order_reading_each_page_once(self):
        self.check_three_links_finish_in_order_reading_each_page_once()


if __name__ == "__main__":
    unittest.main()
