"""The desktop entry, the icon and the Debian package, made from this very
build: `cmake --install` into a scratch prefix, then CPack, then the package
read back with dpkg-deb and its binary started once.
"""

import configparser
import glob
import os
import shutil
import subprocess
import tempfile
import unittest

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

from desktop_session import Orvane  # noqa: E402

BUILD = os.environ.get("ORVANE_BUILD_DIR", "")
CMAKE = os.environ.get("ORVANE_CMAKE", "cmake")
CPACK = os.environ.get("ORVANE_CPACK", "cpack")
ENTRY = "share/applications/orvane.desktop"
ICONS = {"share/icons/hicolor/scalable/apps/orvane.svg": None,
         "share/icons/hicolor/128x128/apps/orvane.png": (128, 128)}


def run(*argv):
    return subprocess.run(list(argv), check=True, capture_output=True, text=True, timeout=200).stdout


class PackageTest(unittest.TestCase):
    def setUp(self):
        if not BUILD:
            self.skipTest("ORVANE_BUILD_DIR is not set")
        self.scratch = tempfile.mkdtemp(prefix="orvane-package-")
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def check_entry_and_icons(self, root):
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(os.path.join(root, ENTRY), encoding="utf-8")
        section = entry["Desktop Entry"]
        self.assertEqual(section["Type"], "Application")
        self.assertEqual(section["Name"], "Orvane")
        self.assertEqual(section["Exec"], "orvane")  # the program takes no arguments
        self.assertEqual(section["Icon"], "orvane")
        self.assertEqual(section["Terminal"], "false")
        # The freedesktop validator itself: keys, values and categories.
        result = subprocess.run(["desktop-file-validate", os.path.join(root, ENTRY)],
                                capture_output=True, text=True, timeout=30)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        for path, size in ICONS.items():
            picture = GdkPixbuf.Pixbuf.new_from_file(os.path.join(root, path))
            if size:
                self.assertEqual((picture.get_width(), picture.get_height()), size)

    def test_cmake_install_puts_entry_and_icon_beside_the_binary(self):
        prefix = os.path.join(self.scratch, "prefix")
        run(CMAKE, "--install", BUILD, "--prefix", prefix)
        self.assertTrue(os.access(os.path.join(prefix, "bin", "orvane"), os.X_OK))
        self.check_entry_and_icons(prefix)

    def test_deb_depends_on_the_downloader_and_the_encoder_and_runs(self):
        run(CPACK, "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
            "-B", self.scratch)
        [deb] = glob.glob(os.path.join(self.scratch, "orvane_*.deb"))
        self.assertEqual(run("dpkg-deb", "-f", deb, "Package").strip(), "orvane")
        depends = [d.strip().split(" ")[0] for d in run("dpkg-deb", "-f", deb, "Depends").split(",")]
        self.assertIn("yt-dlp", depends)
        self.assertIn("ffmpeg", depends)
        self.assertIn("libgtk-3-0", depends)  # found by dpkg-shlibdeps

        unpacked = os.path.join(self.scratch, "root")
        run("dpkg-deb", "-x", deb, unpacked)
        usr = os.path.join(unpacked, "usr")
        self.check_entry_and_icons(usr)

        # The packaged, stripped binary still serves its page.
        orvane = Orvane({}, binary=os.path.join(usr, "bin", "orvane"))
        self.addCleanup(orvane.close)
        status, body = orvane.request("GET", "/")
        self.assertEqual(status, 200)
        self.assertIn(b"<html", body.lower())
        self.assertEqual(orvane.shutdown(), 0)


if __name__ == "__main__":
    unittest.main()
