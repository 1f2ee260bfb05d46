#!/usr/bin/env python3
"""The Windows installer under Wine, silent, in a Wine prefix and a home
folder of its own (Wine links the user's Desktop to $HOME, and its menu
builder, switched off here, would copy shortcuts into the Linux menus):

- an older installer (the same files, made with a lower version) installs
  per user, with its shortcuts and its Apps entry; orvane.exe, started from
  the Start-menu shortcut's target in its "Start in" folder, answers the
  page and keeps its settings in %APPDATA%\\Orvane;
- the current installer, run over that running copy, ends it first and
  keeps the user's files;
- uninstall.exe /S removes the program, its shortcuts and its entry and
  keeps the user's files; /REMOVEDATA removes them too.

What Wine cannot show:
- SmartScreen's warning for a downloaded, unsigned setup.exe, and real
  Explorer: the Start menu and the Apps list reading the entry, the
  taskbar grouping and the notifications that go by the AppUserModelID.
- The AppUserModelID on the shortcut: Wine's shell links keep no property
  store (SetValue and Commit are stubs), so the id is not in the saved .lnk
  here; Wine's note of the stub shows that the installer gets that far for
  both shortcuts.
- The uninstaller's question whether to remove the user's files (a message
  box; silent runs take its default answer, "No").
- Windows refusing to replace a running orvane.exe: the installer asks the
  running copy to end first either way, and the test checks that it ended.

    test_installer.py SETUP_EXE MAKENSIS NSIS_SCRIPT DEFINES_FILE VERSION RUN_FOLDER
"""
import os
import shutil
import struct
import subprocess
import sys
import unittest

from wine_support import boot_prefix, end_prefix, messages_file, print_messages, request, wait_listening
import orvane_process  # noqa: E402  (tests/support is on sys.path through wine_support)

SETUP_EXE = MAKENSIS = NSIS_SCRIPT = DEFINES_FILE = VERSION = RUN_FOLDER = None
OLD_VERSION = "0.0.1"
UNINSTALL_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvane"
PROGRAM_FILES = ["README-windows.txt", "licenses/cpp-httplib.txt", "licenses/gcc-runtime-libraries.txt",
                 "licenses/mingw-w64-runtime.txt", "licenses/nlohmann-json.txt", "orvane.exe",
                 "uninstall.exe"]


def shortcut(path):
    """(target, working folder) of a .lnk file, as Windows paths."""
    with open(path, "rb") as f:
        data = f.read()
    flags = struct.unpack_from("<I", data, 20)[0]
    at = 76
    if flags & 0x1:  # an item id list
        at += 2 + struct.unpack_from("<H", data, at)[0]
    target = None
    if flags & 0x2:  # link information, with the local path of the target
        size, _header, info_flags, _volume, base = struct.unpack_from("<IIIII", data, at)
        if info_flags & 0x1:
            start = at + base
            target = data[start:data.index(b"\0", start)].decode("mbcs" if os.name == "nt" else "cp1252")
        at += size
    strings = {}
    for bit, name in ((0x4, "name"), (0x8, "relative"), (0x10, "folder"), (0x20, "arguments"),
                      (0x40, "icon")):
        if flags & bit:
            count = struct.unpack_from("<H", data, at)[0]
            # Wine counts the terminating NUL in.
            strings[name] = data[at + 2:at + 2 + 2 * count].decode("utf-16-le").rstrip("\0")
            at += 2 + 2 * count
    return target, strings.get("folder")


class Installer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(SETUP_EXE):
            raise AssertionError(f"{SETUP_EXE} is missing: cmake --build BUILD --target packages makes it")
        cls.root = os.path.abspath(RUN_FOLDER)
        shutil.rmtree(cls.root, ignore_errors=True)
        home = os.path.join(cls.root, "home")
        os.makedirs(home)
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        cls.env = dict(env, HOME=home, WINEPREFIX=os.path.join(cls.root, "prefix"), WINEDEBUG="-all",
                       WINEDLLOVERRIDES="winemenubuilder.exe=d")
        boot_prefix(cls.env)
        user = os.path.join(cls.root, "prefix", "drive_c", "users", os.environ.get("USER") or
                            subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip())
        cls.program_folder = os.path.join(user, "AppData", "Local", "Programs", "Orvane")
        cls.start_menu_link = os.path.join(user, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu",
                                           "Programs", "Orvane.lnk")
        cls.desktop_link = os.path.join(home, "Orvane.lnk")  # the prefix's Desktop is $HOME
        cls.settings_folder = os.path.join(user, "AppData", "Roaming", "Orvane")
        cls.local_folder = os.path.join(user, "AppData", "Local", "Orvane")
        cls.drive_c = os.path.join(cls.root, "prefix", "drive_c")

        # The older installer: the same files under a lower version.
        cls.old_setup = os.path.join(cls.root, "old-setup.exe")
        with open(DEFINES_FILE, encoding="utf-8") as f:
            defines = [line for line in f.read().splitlines()
                       if line and not line.startswith(("-DVERSION=", "-DVERSION4="))]
        subprocess.run([MAKENSIS, "-V1", *defines, f"-DVERSION={OLD_VERSION}", f"-DVERSION4={OLD_VERSION}.0",
                        f"-DOUTFILE={cls.old_setup}", NSIS_SCRIPT], check=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        end_prefix(cls.env)
        print_messages(cls.root)

    def wine(self, *argv, timeout=120, debug="-all"):
        return subprocess.run(["wine", *argv], env=dict(self.env, WINEDEBUG=debug), timeout=timeout,
                              capture_output=True, text=True)

    def unix_path(self, windows_path):
        self.assertTrue(windows_path.upper().startswith("C:\\"), windows_path)
        return os.path.join(self.drive_c, *windows_path[3:].split("\\"))

    def registry(self, key):
        """{value name: data} of a registry key, {} when it is absent."""
        result = self.wine("reg", "query", key)
        values = {}
        for line in result.stdout.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2] if len(parts) > 2 else ""
        return values

    def installed_files(self):
        found = []
        for folder, _dirs, files in os.walk(self.program_folder):
            found += [os.path.relpath(os.path.join(folder, f), self.program_folder).replace(os.sep, "/")
                      for f in files]
        return sorted(found)

    def start_from_shortcut(self):
        """orvane.exe as the Start-menu shortcut starts it: its target, in its
        "Start in" folder."""
        target, folder = shortcut(self.start_menu_link)
        self.assertEqual(self.unix_path(target), os.path.join(self.program_folder, "orvane.exe"))
        self.assertEqual(self.unix_path(folder), self.program_folder)
        with messages_file(self.root) as messages:
            orvane = subprocess.Popen(["wine", target], cwd=self.unix_path(folder), env=self.env,
                                      stdout=messages, stderr=messages)
        self.addCleanup(lambda: orvane.poll() is None and orvane.kill())
        wait_listening(orvane, 60)
        status, body = request("/")
        self.assertEqual(status, 200)
        self.assertIn(b"<html", body.lower())
        return orvane

    def uninstall(self, *options):
        """uninstall.exe returns at once, leaving a copy of itself in the
        temporary folder to do the work: waits for that copy to end."""
        self.wine(os.path.join(self.program_folder, "uninstall.exe"), "/S", *options)

        def copy_running():
            for entry in os.listdir("/proc"):
                try:
                    with open(f"/proc/{entry}/cmdline", "rb") as f:
                        if b"~nsu" in f.read():
                            return True
                except OSError:
                    pass
            return False
        orvane_process.wait_for(lambda: not copy_running() and not os.path.exists(
            os.path.join(self.program_folder, "uninstall.exe")), 60, "the uninstaller to end")

    def what_is_left(self):
        return {"program folder": sorted(os.listdir(self.program_folder))
                if os.path.isdir(self.program_folder) else None,
                "start menu": os.path.exists(self.start_menu_link), "desktop": os.path.exists(self.desktop_link),
                "apps entry": self.registry(UNINSTALL_KEY), "settings key": self.registry("HKCU\\Software\\Orvane")}

    def test_install_run_upgrade_over_a_running_copy_and_uninstall_keeping_the_users_files(self):
        setup = self.wine(self.old_setup, "/S", "/DESKTOPSHORTCUT", debug="-all,fixme+shell")
        self.assertEqual(setup.returncode, 0)
        self.assertEqual(setup.stderr.count("propertystore_SetValue"), 2, setup.stderr)
        self.assertEqual(self.installed_files(), PROGRAM_FILES)
        self.assertTrue(os.path.isfile(self.desktop_link))
        self.assertEqual(shortcut(self.desktop_link)[0], shortcut(self.start_menu_link)[0])
        entry = self.registry(UNINSTALL_KEY)
        windows_folder = "C:\\" + os.path.relpath(self.program_folder, self.drive_c).replace("/", "\\")
        self.assertEqual({k: entry.get(k) for k in ("DisplayName", "DisplayVersion", "Publisher", "DisplayIcon",
                                                    "UninstallString", "QuietUninstallString")},
                         {"DisplayName": "Orvane", "DisplayVersion": OLD_VERSION, "Publisher": "Orvane",
                          "DisplayIcon": windows_folder + "\\orvane.exe,0",
                          "UninstallString": f'"{windows_folder}\\uninstall.exe"',
                          "QuietUninstallString": f'"{windows_folder}\\uninstall.exe" /S'})
        # In KiB: orvane.exe alone is more than one MiB.
        self.assertGreater(int(entry["EstimatedSize"], 16), 1024)

        orvane = self.start_from_shortcut()
        status, _ = request("/cookies-setting", {"cookies_from": "firefox"})
        self.assertEqual(status, 200)
        # Per user, not in the "Start in" folder.
        self.assertTrue(os.path.isfile(os.path.join(self.settings_folder, "config.json")))
        # The user's files, as Orvane and its tool fetches leave them.
        os.makedirs(os.path.join(self.local_folder, "tools"), exist_ok=True)
        with open(os.path.join(self.local_folder, "tools", "yt-dlp.exe"), "wb") as f:
            f.write(b"a fetched tool")

        # Over the running copy: it is ended first, the user's files stay.
        self.assertEqual(self.wine(SETUP_EXE, "/S").returncode, 0)
        self.assertIsNotNone(orvane.poll(), "the installer left the running orvane.exe running")
        self.assertEqual(self.registry(UNINSTALL_KEY).get("DisplayVersion"), VERSION)
        self.assertEqual(self.installed_files(), PROGRAM_FILES)
        self.assertTrue(os.path.isfile(self.desktop_link), "the upgrade took away the desktop shortcut")
        self.assertTrue(os.path.isfile(os.path.join(self.local_folder, "tools", "yt-dlp.exe")))
        orvane = self.start_from_shortcut()
        status, body = request("/cookies-setting")
        self.assertEqual(status, 200)
        self.assertIn(b"firefox", body)

        # Silent: the running copy ends, the user's files stay, nothing else does.
        self.uninstall()
        self.assertIsNotNone(orvane.poll(), "the uninstaller left orvane.exe running")
        self.assertEqual(self.what_is_left(), {"program folder": None, "start menu": False, "desktop": False,
                                               "apps entry": {}, "settings key": {}})
        self.assertTrue(os.path.isfile(os.path.join(self.local_folder, "tools", "yt-dlp.exe")))
        self.assertTrue(os.path.isfile(os.path.join(self.settings_folder, "config.json")))

    def test_uninstall_removedata_takes_the_users_files_too(self):
        self.assertEqual(self.wine(SETUP_EXE, "/S").returncode, 0)
        self.assertFalse(os.path.exists(self.desktop_link), "the desktop shortcut is optional")
        for folder in (self.settings_folder, os.path.join(self.local_folder, "tools")):
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "kept.txt"), "w") as f:
                f.write("x")
        self.uninstall("/REMOVEDATA")
        self.assertEqual(self.installed_files(), [])
        self.assertFalse(os.path.exists(self.start_menu_link))
        self.assertFalse(os.path.exists(self.settings_folder))
        self.assertFalse(os.path.exists(self.local_folder))


if __name__ == "__main__":
    SETUP_EXE, MAKENSIS, NSIS_SCRIPT, DEFINES_FILE, VERSION, RUN_FOLDER = sys.argv[1:7]
    unittest.main(argv=sys.argv[:1], verbosity=2)
