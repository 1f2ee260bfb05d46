"""The desktop entry, the icon and the Debian package, made from this very
build: `cmake --install` into a scratch prefix, then CPack, then the package
read back with dpkg-deb and its binary started with and without the modules
it loads on first use.
"""

import configparser
import glob
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

from desktop_session import Display, Orvane  # noqa: E402

BUILD = os.environ.get("ORVANE_BUILD_DIR", "")
CMAKE = os.environ.get("ORVANE_CMAKE", "cmake")
CPACK = os.environ.get("ORVANE_CPACK", "cpack")
ENTRY = "share/applications/orvane.desktop"
MODULES = ("lib/orvane/liborvane_gui.so", "lib/orvane/liborvane_https.so", "lib/orvane/liborvane_bus.so")
ICONS = {"share/icons/hicolor/scalable/apps/orvane.svg": None,
         "share/icons/hicolor/128x128/apps/orvane.png": (128, 128)}


def run(*argv):
    return subprocess.run(list(argv), check=True, capture_output=True, text=True, timeout=200).stdout


def needed_libraries(binary):
    return [line.split("[")[1].rstrip("]") for line in run("readelf", "-d", binary).splitlines()
            if "(NEEDED)" in line]


def mapped_files(pid):
    with open("/proc/%d/maps" % pid) as maps:
        return {line.split()[-1] for line in maps if "/" in line}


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
        for module in MODULES:
            self.assertTrue(os.path.isfile(os.path.join(prefix, module)), module)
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
        binary = os.path.join(usr, "bin", "orvane")
        orvane = Orvane({}, binary=binary)
        self.addCleanup(orvane.close)
        status, body = orvane.request("GET", "/")
        self.assertEqual(status, 200)
        self.assertIn(b"<html", body.lower())
        # GTK and libcurl come with the modules beside it, loaded on first
        # use: reveal in folder needs the desktop one even without a display.
        needed = needed_libraries(binary)
        self.assertFalse([n for n in needed if "gtk" in n or "curl" in n], needed)
        # Without a display neither the tray (started a moment after the
        # socket listens) nor the dialog loads GTK.
        self.assertEqual(orvane.request("GET", "/select-folder", timeout=20)[0], 500)
        time.sleep(0.5)
        self.assertFalse([f for f in mapped_files(orvane.process.pid) if "gtk" in f])
        status, _ = orvane.post_form("/open-folder", {"file_path": orvane.workdir})
        self.assertEqual(status, 204)
        self.assertIn(os.path.join(usr, MODULES[0]), mapped_files(orvane.process.pid))
        self.assertEqual(orvane.shutdown(), 0)

        # Without its modules the program still serves its page; with a
        # display the dialog fails as on a desktop without GTK.
        shutil.rmtree(os.path.join(usr, "lib", "orvane"))
        display = Display()
        self.addCleanup(display.close)
        orvane = Orvane(display.env(), binary=binary)
        self.addCleanup(orvane.close)
        self.assertEqual(orvane.request("GET", "/")[0], 200)
        self.assertEqual(orvane.request("GET", "/select-folder", timeout=20)[0], 500)
        self.assertEqual(orvane.post_form("/open-folder", {"file_path": orvane.workdir})[0], 204)
        self.assertEqual(orvane.shutdown(), 0)


if __name__ == "__main__":
    unittest.main()
