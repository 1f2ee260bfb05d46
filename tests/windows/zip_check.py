#!/usr/bin/env python3
"""Builds the portable zip with CPack and checks what a Windows user gets:
one top folder holding a stripped orvane.exe, the `portable` marker that
keeps Orvane's files beside it, the README for Windows users and the
licences of what is linked in.

    zip_check.py BUILD_DIR VERSION
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

BUILD = VERSION = None


class PortableZip(unittest.TestCase):
    def test_contents(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out],
                           check=True, stdout=subprocess.DEVNULL)
            top = "orvane-%s-windows-x64/" % VERSION
            with zipfile.ZipFile(os.path.join(out, top[:-1] + ".zip")) as z:
                files = sorted(n for n in z.namelist() if not n.endswith("/"))
                exe = z.read(top + "orvane.exe")
                readme = z.read(top + "README-windows.txt").decode("ascii")
        self.assertEqual(files, [top + name for name in (
            "README-windows.txt", "licenses/cpp-httplib.txt", "licenses/gcc-runtime-libraries.txt",
            "licenses/mingw-w64-runtime.txt", "licenses/nlohmann-json.txt", "orvane.exe", "portable")])
        pe = struct.unpack_from("<I", exe, 0x3C)[0]
        symbols, count = struct.unpack_from("<II", exe, pe + 12)
        self.assertEqual((symbols, count), (0, 0), "orvane.exe still has its symbol table")
        # What the README for Windows must not leave out: the files, the
        # tools, portable mode and uninstalling.
        for text in ("%APPDATA%\\Orvane\\config.json", "%LOCALAPPDATA%\\Orvane", "queue.json",
                     "history.json", "yt-dlp.exe", "ffprobe.exe", "deno.exe", "portable", "Uninstall"):
            self.assertIn(text, readme)


if __name__ == "__main__":
    BUILD, VERSION = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1], verbosity=2)
