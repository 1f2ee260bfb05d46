#!/usr/bin/env python3
"""orvane.exe on a Wine desktop: a private Xvfb display and a Wine prefix of
its own (booted on that display, so Wine's tray and dialogs live there).
Keys and clicks are XTEST events from xdotool: a key sent to one window can
stick in Wine.

- Tray: Wine shows icons in its own "Wine System Tray" window when no tray
  host runs. The icon is checked by its colour, the tooltip by a screenshot
  (Wine's tooltip text cannot be read from outside) and by a window coming
  up under the pointer, and the menu item by ending the program with 0.
- Folder dialog: its title, a chosen folder and Cancel giving null.

    test_wine_desktop.py ORVANE_EXE RUN_FOLDER
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import threading
import time
import unittest
import urllib.request

ORVANE_EXE = RUN_FOLDER = None
TITLE = "Select Download Destination Folder"


def wait_until(condition, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(0.2)
    return None


def port_open():
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", 5000)) == 0


class WineDesktop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = os.path.abspath(RUN_FOLDER)
        shutil.rmtree(cls.root, ignore_errors=True)
        os.makedirs(cls.root)
        read_end, write_end = os.pipe()
        cls.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
                                     "-nolisten", "tcp"], pass_fds=[write_end],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            display = f.readline().strip()
        cls.env = dict(os.environ, DISPLAY=":" + display, WINEPREFIX=os.path.join(cls.root, "prefix"),
                       WINEDEBUG="-all")
        subprocess.run(["wineboot", "-i"], env=cls.env, check=True, timeout=240,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The page is not looked at here: the browser Wine hands it to does nothing.
        subprocess.run(["wine", "reg", "add", "HKCU\\Software\\Wine\\WineBrowser", "/v", "Browsers",
                        "/t", "REG_SZ", "/d", "/bin/true", "/f"], env=cls.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["wineserver", "-k"], env=cls.env, check=False)
        cls.xvfb.terminate()
        cls.xvfb.wait()

    def setUp(self):
        self.orvane = subprocess.Popen(["wine", ORVANE_EXE], cwd=self.root, env=self.env,
                                       stdout=subprocess.DEVNULL)
        self.assertTrue(wait_until(lambda: port_open() or self.orvane.poll() is not None) and port_open(),
                        "orvane.exe did not start listening")

    def tearDown(self):
        if self.orvane.poll() is None:
            try:
                urllib.request.urlopen(urllib.request.Request(
                    "http://127.0.0.1:5000/shutdown-server", data=b"", method="POST"), timeout=10)
            except OSError:
                pass  # never answered
            self.orvane.wait(timeout=30)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True).stdout

    def windows(self):
        return set(self.xdotool("search", "--onlyvisible", "--name", ".*").split())

    def screenshot(self, name):
        path = os.path.join(self.root, name + ".png")
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True)
        return path

    def pixel(self, screenshot, x, y):
        out = subprocess.run(["convert", screenshot, "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:"],
                             capture_output=True, text=True, check=True).stdout
        return out.split()[-2].lower() if "#" in out else out  # "#2C3E50" style

    def test_tray_icon_colour_tooltip_and_exit_item(self):
        tray = wait_until(lambda: self.xdotool("search", "--onlyvisible", "--name", "Wine System Tray").split())
        self.assertTrue(tray, "no tray window")
        geometry = self.xdotool("getwindowgeometry", "--shell", tray[0])
        place = dict(line.split("=") for line in geometry.split())
        x, y = int(place["X"]), int(place["Y"])
        # The first icon slot, a little inside its edge.
        icon_x, icon_y = x + 9, y + 9
        self.assertTrue(wait_until(lambda: self.pixel(self.screenshot("tray"), icon_x, icon_y) == "#2c3e50"),
                        "the tray icon is not #2c3e50")

        before = self.windows()
        self.xdotool("mousemove", str(icon_x), str(icon_y))
        self.assertTrue(wait_until(lambda: self.windows() - before, 10), "no tooltip came up")
        self.screenshot("tray-tooltip")  # shows "Orvane"

        self.xdotool("click", "3")
        time.sleep(1)
        self.screenshot("tray-menu")  # shows "Exit Orvane"
        self.xdotool("key", "Down", "Return")
        self.assertEqual(self.orvane.wait(timeout=30), 0)

    def select_folder(self, answer):
        reply = {}

        def ask():
            with urllib.request.urlopen("http://127.0.0.1:5000/select-folder", timeout=120) as res:
                reply["json"] = json.loads(res.read())

        asking = threading.Thread(target=ask)
        asking.start()
        dialog = wait_until(lambda: self.xdotool("search", "--onlyvisible", "--name", "^" + TITLE + "$").split())
        self.assertTrue(dialog, "no window titled " + TITLE)
        time.sleep(0.5)
        answer()
        asking.join(timeout=60)
        return reply.get("json")

    def test_folder_dialog_chosen_folder_and_cancel(self):
        # ASCII: xdotool's keymap changes for other letters reach Wine too
        # late and get dropped. Non-ASCII folders are covered by the
        # download runs of test_orvane_exe.py.
        chosen = os.path.join(self.root, "Chosen folder")
        os.makedirs(chosen)
        windows_path = "Z:" + chosen.replace("/", "\\")

        def choose():
            self.xdotool("type", "--delay", "20", windows_path)
            time.sleep(0.3)
            self.xdotool("key", "Return")  # into the folder
            time.sleep(1)
            self.xdotool("key", "Return")  # and take it

        self.assertEqual(self.select_folder(choose), {"path": windows_path})
        self.assertEqual(self.select_folder(lambda: self.xdotool("key", "Escape")), {"path": None})


if __name__ == "__main__":
    ORVANE_EXE, RUN_FOLDER = (os.path.abspath(a) for a in sys.argv[1:3])
    unittest.main(argv=sys.argv[:1], verbosity=2)
