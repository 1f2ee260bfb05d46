"""A settings file that cannot be used: replaced by a folder, or made
unreadable. The page still loads with the fallback folder, downloads still
work, and the thing in the file's place is left as it was."""

import os
import re
import unittest

from fault_support import FaultTestCase, run_as_unprivileged
from orvane_e2e import Orvane, html_unescape

class SettingsFaultTest(FaultTestCase):

    def page_folder(self):
        status, _, body = self.app.get("/", timeout=10)
        self.assertEqual(status, 200)
        match = re.search(r'<input[^>]*id="save_path"[^>]*>', body.decode("utf-8"))
        self.assertIsNotNone(match, "no save_path field on the page")
        value = re.search(r'value="([^"]*)"', match.group(0))
        return html_unescape(value.group(1)) if value else None

    def download_works(self, save_path, expected_folder):
        body = self.app.submit(url=self.page("audio-nothumb.html"), save_path=save_path,
                               format="mp3", embed_art="no")
        self.assert_result(body, expected_folder, "Bare Song.mp3")
        self.assert_idle()


class SettingsFolderTest(SettingsFaultTest):

    def test_settings_file_replaced_by_a_folder(self):
        config = self.app.path("config.json")
        os.makedirs(config)
        inside = os.path.join(config, "inside.txt")
        with open(inside, "w", encoding="ascii") as f:
            f.write("mine\n")
        downloads = os.path.join(self.app.home, "Downloads")
        self.assertEqual(self.page_folder(), downloads)
        # An empty field means the remembered folder, which is the fallback.
        self.download_works("", downloads)
        chosen = self.app.new_folder()
        self.download_works(chosen, chosen)
        self.assertTrue(os.path.isdir(config))
        with open(inside, encoding="ascii") as f:
            self.assertEqual(f.read(), "mine\n")


class UnreadableSettingsTest(SettingsFaultTest):

    @classmethod
    def make_app(cls):
        app = Orvane()
        run_as_unprivileged(app)
        return app

    def test_unreadable_settings_file(self):
        config = self.app.path("config.json")
        # A folder that exists, so only the file's mode keeps it from the page.
        content = ('{"default_path": "' + self.app.root + '"}').encode()
        with open(config, "wb") as f:
            f.write(content)
        os.chmod(config, 0)
        try:
            downloads = os.path.join(self.app.home, "Downloads")
            self.assertEqual(self.page_folder(), downloads)
            self.download_works("", downloads)
        finally:
            os.chmod(config, 0o600)
        with open(config, "rb") as f:
            self.assertEqual(f.read(), content, "the unreadable file was changed")


if __name__ == "__main__":
    unittest.main()
