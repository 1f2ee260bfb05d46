"""POST /open-folder on the real program against a stand-in file manager:
a service that owns org.freedesktop.FileManager1 on a private session bus
and records what ShowItems receives (no real file manager can run here).
Where no file manager answers, a recording stand-in for xdg-open takes the
folder.
"""

import os
import shutil
import signal
import tempfile
import time
import unittest
from urllib.parse import quote, unquote

from bus_standin import BusStandIn
from desktop_session import Orvane, SessionBus, wait_for
from orvane_process import process_state, running  # on sys.path through desktop_session

FILE_MANAGER_XML = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders">
      <arg type="as" name="URIs" direction="in"/><arg type="s" name="StartupId" direction="in"/>
    </method>
    <method name="ShowItems">
      <arg type="as" name="URIs" direction="in"/><arg type="s" name="StartupId" direction="in"/>
    </method>
    <method name="ShowItemProperties">
      <arg type="as" name="URIs" direction="in"/><arg type="s" name="StartupId" direction="in"/>
    </method>
  </interface>
</node>"""


class StandInFileManager(BusStandIn):
    """Records every call; answers ShowItems only once it has recorded it."""

    BUS_NAME = "org.freedesktop.FileManager1"
    OBJECT_PATH = "/org/freedesktop/FileManager1"
    INTERFACE_XML = FILE_MANAGER_XML

    def __init__(self, address):
        self.calls = []
        super().__init__(address)

    def _call(self, connection, sender, path, interface, method, parameters, invocation):
        self.calls.append((method,) + tuple(parameters.unpack()))
        invocation.return_value(None)


# A stand-in for xdg-open that opens a folder the way a real one may: it
# starts a long-lived program (a file manager) and ends, or takes its time.
# "$$ $!" go to the file named by the first line; the address of the browser
# at start-up is let through at once.
OPENER = """#!/bin/sh
case "$1" in http*) exit 0;; esac
{body}
"""


def expected_uri(path):
    return "file://" + quote(path.encode("utf-8"), safe="/")


class RevealTest(unittest.TestCase):
    def setUp(self):
        self.files = tempfile.mkdtemp(prefix="orvane-reveal-")
        self.addCleanup(shutil.rmtree, self.files, True)
        self.folder = os.path.join(self.files, "Mes vidéos", "sub folder")
        os.makedirs(self.folder)
        self.song = os.path.join(self.files, "Mes vidéos", "clip one #1 (50%).mp3")
        open(self.song, "wb").close()
        self.bus = SessionBus()
        self.addCleanup(self.bus.close)

    def start(self, env, record_xdg_open=False):
        orvane = Orvane(env, record_xdg_open=record_xdg_open)
        self.addCleanup(orvane.close)
        return orvane

    def open_folder(self, orvane, file_path):
        status, body = orvane.post_form("/open-folder", {"file_path": file_path})
        self.assertEqual((status, body), (204, b""))

    def test_file_manager_gets_the_normalised_item_as_a_file_uri(self):
        manager = StandInFileManager(self.bus.address)
        self.addCleanup(manager.close)
        orvane = self.start(self.bus.env(), record_xdg_open=True)
        # Relative paths are taken from orvane's working folder.
        os.symlink(self.files, os.path.join(orvane.workdir, "linked"))
        song_name = os.path.basename(self.song)
        cases = [
            ("plain file", self.song, self.song),
            ("dot segments", self.files + "/./Mes vidéos/sub folder/../" + song_name, self.song),
            ("repeated and trailing slashes", self.files + "//Mes vidéos///sub folder/",
             self.folder),
            ("a folder", self.folder, self.folder),
            ("relative, from the working folder", "linked/Mes vidéos/sub folder",
             os.path.join(orvane.workdir, "linked", "Mes vidéos", "sub folder")),
        ]
        for label, sent, shown in cases:
            with self.subTest(label):
                del manager.calls[:]
                self.open_folder(orvane, sent)
                # The reply comes only after the stand-in has recorded the call.
                self.assertEqual(manager.calls, [("ShowItems", [expected_uri(shown)], "")])
                uri = manager.calls[0][1][0]
                self.assertEqual(unquote(uri[len("file://"):]), shown)
                self.assertNotIn("/./", uri)
                self.assertNotIn("/../", uri)
                self.assertFalse(uri.endswith("/"))

        for label, sent in [("missing field", None), ("empty", ""),
                            ("deleted file", os.path.join(self.files, "gone.mp3")),
                            ("taken as sent, blanks and all", " " + self.song),
                            ("cut short by a NUL byte", self.song + "\0.txt")]:
            with self.subTest(label):
                del manager.calls[:]
                if sent is None:
                    status, body = orvane.post_form("/open-folder", {})
                    self.assertEqual((status, body), (204, b""))
                else:
                    self.open_folder(orvane, sent)
                self.assertEqual(manager.calls, [])
        # The file manager answered every time: xdg-open never had to step in.
        self.assertEqual([c for c in orvane.xdg_open_calls() if c != ["http://127.0.0.1:5000"]], [])

    def test_without_a_file_manager_xdg_open_opens_the_containing_folder(self):
        no_bus = {"DBUS_SESSION_BUS_ADDRESS": ""}
        for label, env in [("bus without a file manager", self.bus.env()), ("no bus", no_bus)]:
            with self.subTest(label):
                orvane = self.start(env, record_xdg_open=True)
                name = "-rf.mp3"  # a name that must never read as an option
                with open(os.path.join(orvane.workdir, name), "wb"):
                    pass
                for sent, folder in [(self.song, os.path.dirname(self.song)),
                                     (self.folder + "/", os.path.dirname(self.folder)),
                                     (name, orvane.workdir)]:
                    self.open_folder(orvane, sent)
                    wait_for(lambda: [folder] in orvane.xdg_open_calls(), 10,
                             what="xdg-open on " + folder)
                calls = [call for call in orvane.xdg_open_calls()
                         if call != ["http://127.0.0.1:5000"]]  # the browser at start-up
                self.assertEqual(sorted(calls), sorted([[os.path.dirname(self.song)],
                                                        [os.path.dirname(self.folder)],
                                                        [orvane.workdir]]))
                self.assertEqual(orvane.shutdown(), 0)

    def test_the_opener_gets_the_environment_every_child_gets(self):
        # Orvane sets GDK_GL for GTK in its own environment before main and
        # keeps it from its children. The folder's opener is started from the
        # desktop module, the browser from the program: both must see the
        # same environment, without GDK_GL.
        orvane = self.start({"DBUS_SESSION_BUS_ADDRESS": "", "ORVANE_MARK": "from the user"})
        seen = os.path.join(orvane.home, "opener-env.txt")
        with open(os.path.join(orvane.bin, "xdg-open"), "w") as f:
            f.write('#!/bin/sh\nprintf \'%s|%s|%s\\n\' "$1" "${GDK_GL-unset}" "${ORVANE_MARK-unset}"'
                    f' >> "{seen}"\n')

        def lines():
            try:
                with open(seen, encoding="utf-8") as f:
                    return f.read().splitlines()
            except FileNotFoundError:
                return []

        # The browser opens 1.5 s after start; then the folder.
        wait_for(lambda: any(line.startswith("http") for line in lines()), 10, what="the browser")
        self.open_folder(orvane, self.song)
        wait_for(lambda: len(lines()) == 2, 10, what="the opener on the folder")
        self.assertEqual(sorted(lines()), sorted([
            "http://127.0.0.1:5000|unset|from the user",
            os.path.dirname(self.song) + "|unset|from the user",
        ]))
        self.assertEqual(orvane.shutdown(), 0)

    def test_xdg_open_fallback_is_waited_for_and_reaped(self):
        orvane = self.start({"DBUS_SESSION_BUS_ADDRESS": ""})
        opener = os.path.join(orvane.bin, "xdg-open")
        pids = os.path.join(orvane.home, "opener.pids")

        def use_opener(body):
            with open(opener, "w") as f:
                f.write(OPENER.format(body=body))

        def timed_open_folder():
            start = time.monotonic()
            self.open_folder(orvane, self.song)
            return time.monotonic() - start

        # Starts a file manager and ends at once: no zombie is left while
        # that file manager runs on.
        use_opener(f'sleep 300 & echo "$$ $!" > "{pids}"')
        timed_open_folder()
        with open(pids) as f:
            opener_pid, manager_pid = (int(word) for word in f.read().split())
        self.addCleanup(lambda: running(manager_pid) and os.kill(manager_pid, signal.SIGKILL))
        wait_for(lambda: process_state(opener_pid) is None, 5, what="the opener to be reaped")
        self.assertTrue(running(manager_pid), "the file manager the opener started has ended")

        # The answer waits for the opener, but for 10 s at most.
        use_opener("sleep 2")
        self.assertGreaterEqual(timed_open_folder(), 2)
        use_opener("sleep 60")
        took = timed_open_folder()
        self.assertGreaterEqual(took, 10)
        self.assertLess(took, 30)
        self.assertEqual(orvane.shutdown(), 0)


if __name__ == "__main__":
    unittest.main()
