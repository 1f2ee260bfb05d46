"""Desktop notices and the sleep inhibitor of the real program, with real
downloads (the real yt-dlp and FFmpeg against the fixture site on
127.0.0.1). No notification server and no logind can run here, so both are
stand-ins on private buses: org.freedesktop.Notifications on a session bus
of the test's own (with a stand-in file manager for "Show in folder"), and
org.freedesktop.login1 on a second private bus that the program is given as
its system bus.
"""

import json
import os
import select
import sys
import threading
import time
import unittest

from gi.repository import Gio, GLib

from bus_standin import BusStandIn
from desktop_session import Orvane, SessionBus, wait_for
from test_reveal import StandInFileManager, expected_uri

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fixtures"))
import media_server  # noqa: E402

NOTIFICATIONS_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>"""

LOGIND_XML = """
<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="h" direction="out"/>
    </method>
  </interface>
</node>"""


class StandInNotifications(BusStandIn):
    """Records every Notify; offers actions unless told not to."""

    BUS_NAME = "org.freedesktop.Notifications"
    OBJECT_PATH = "/org/freedesktop/Notifications"
    INTERFACE_XML = NOTIFICATIONS_XML

    def __init__(self, address, actions=True):
        self.notices = []
        self.actions = actions
        self.connection = None
        super().__init__(address)

    def _call(self, connection, sender, path, interface, method, parameters, invocation):
        self.connection = connection
        if method == "GetCapabilities":
            caps = ["body", "actions"] if self.actions else ["body"]
            invocation.return_value(GLib.Variant("(as)", (caps,)))
        elif method == "Notify":
            app, _, icon, summary, body, actions, hints, timeout = parameters.unpack()
            self.notices.append({"app": app, "summary": summary, "body": body, "actions": actions})
            invocation.return_value(GLib.Variant("(u)", (len(self.notices),)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "test", "1", "1.2")))
        else:
            invocation.return_value(None)

    def click(self, notice_id, action):
        self.connection.emit_signal(None, self.OBJECT_PATH, self.BUS_NAME, "ActionInvoked",
                                    GLib.Variant("(us)", (notice_id, action)))


class StandInLogind(BusStandIn):
    """Hands out the write end of a pipe for each Inhibit: the hold ends
    when every copy of it is closed, which the read end then sees."""

    BUS_NAME = "org.freedesktop.login1"
    OBJECT_PATH = "/org/freedesktop/login1"
    INTERFACE_XML = LOGIND_XML

    def __init__(self, address):
        self.holds = []  # (arguments, read end)
        self.lock = threading.Lock()
        super().__init__(address)

    def _call(self, connection, sender, path, interface, method, parameters, invocation):
        read_end, write_end = os.pipe()
        fds = Gio.UnixFDList.new()
        fds.append(write_end)  # a copy: ours is closed at once
        os.close(write_end)
        with self.lock:
            self.holds.append((parameters.unpack(), read_end))
        invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (0,)), fds)

    def released(self, index):
        with self.lock:
            read_end = self.holds[index][1]
        ready, _, _ = select.select([read_end], [], [], 0)
        return bool(ready) and os.read(read_end, 1) == b""


class NotificationsTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        media = os.environ.get("ORVANE_FIXTURE_DIR", "")
        if not media:
            raise unittest.SkipTest("ORVANE_FIXTURE_DIR is not set")
        cls.site = media_server.start(media)

    @classmethod
    def tearDownClass(cls):
        cls.site.stop()

    def setUp(self):
        self.session = SessionBus()
        self.addCleanup(self.session.close)
        self.system = SessionBus()  # a private bus in the system bus's place
        self.addCleanup(self.system.close)
        self.notices = StandInNotifications(self.session.address)
        self.addCleanup(self.notices.close)
        self.files = StandInFileManager(self.session.address)
        self.addCleanup(self.files.close)
        self.logind = StandInLogind(self.system.address)
        self.addCleanup(self.logind.close)
        env = dict(self.session.env(), DBUS_SYSTEM_BUS_ADDRESS=self.system.address)
        self.orvane = Orvane(env)
        self.addCleanup(self.orvane.close)
        self.folder = os.path.join(self.orvane.home, "music")

    def queue(self, page):
        status, body = self.orvane.post_form("/queue", {"url": self.site.url + "/" + page, "format": "mp3",
                                                        "embed_art": "no", "save_path": self.folder})
        self.assertEqual(status, 200, body)
        return json.loads(body)["id"]

    def wait_ended(self, item_id):
        def ended():
            _, body = self.orvane.request("GET", "/queue")
            item = next(i for i in json.loads(body)["items"] if i["id"] == item_id)
            return item if item["state"] in ("done", "failed", "cancelled") else None
        return wait_for(ended, 90, what=f"the end of {item_id}")

    def test_notice_when_a_download_ends_and_show_in_folder(self):
        item = self.wait_ended(self.queue("audio-nothumb.html"))
        self.assertEqual(item["state"], "done")
        wait_for(lambda: self.notices.notices, 10, what="a Notify")
        [notice] = self.notices.notices
        self.assertEqual((notice["app"], notice["summary"], notice["body"]), ("Orvane", "Bare Song", "Saved"))
        self.assertEqual(notice["actions"], ["default", "Show in folder", "show-in-folder", "Show in folder"])

        # "Show in folder" shows the saved file in the file manager.
        self.notices.click(1, "show-in-folder")
        wait_for(lambda: self.files.calls, 10, what="ShowItems")
        self.assertEqual(self.files.calls, [("ShowItems", [expected_uri(item["file"])], "")])

        # The computer was kept awake for the download, and is no longer.
        self.assertEqual([args for args, _ in self.logind.holds],
                         [("sleep", "Orvane", "Downloads are running", "block")])
        wait_for(lambda: self.logind.released(0), 10, what="the inhibitor's release")

    def test_a_failure_in_plain_words_and_a_summary_after_several(self):
        first = self.queue("not-found.html")
        second = self.queue("audio-nothumb.html")
        self.wait_ended(first)
        self.wait_ended(second)
        wait_for(lambda: len(self.notices.notices) == 2, 10, what="two notices")
        failed, summary = self.notices.notices
        self.assertIn("no page at this address", failed["body"])
        self.assertNotIn("HTTP Error", failed["body"])
        self.assertEqual(summary["summary"], "Downloads finished")
        self.assertEqual(summary["body"], "1 saved, 1 failed. Last: Bare Song \u2013 Saved")
        # One hold for the whole run of the queue.
        self.assertEqual(len(self.logind.holds), 1)
        wait_for(lambda: self.logind.released(0), 10, what="the inhibitor's release")

    def test_none_while_the_page_is_in_front_or_when_turned_off(self):
        status, _ = self.orvane.post_form("/page-focus", {"focused": "yes"})
        self.assertEqual(status, 204)
        self.assertEqual(self.wait_ended(self.queue("audio-nothumb.html"))["state"], "done")
        status, _ = self.orvane.post_form("/page-focus", {"focused": "no"})
        self.assertEqual(status, 204)

        tools = b'"ytdlp_channel": "stable", "proxy": "system", "gentle": "yes", '
        self.assertEqual(self.orvane.request("GET", "/settings"), (200, b'{' + tools + b'"notify": "yes"}'))
        self.assertEqual(self.orvane.post_form("/settings", {"notify": "maybe"})[0], 400)
        self.assertEqual(self.orvane.post_form("/settings", {"notify": "no"}), (200, b'{' + tools + b'"notify": "no"}'))
        with open(os.path.join(self.orvane.workdir, "config.json"), encoding="ascii") as f:
            self.assertEqual(json.load(f), {"default_path": self.folder, "notify": "no"})
        self.assertEqual(self.wait_ended(self.queue("audio-nothumb.html"))["state"], "done")
        time.sleep(1)  # a notice would have been sent by now
        self.assertEqual(self.notices.notices, [])
        # The inhibitor does not depend on the notices.
        self.assertEqual(len(self.logind.holds), 2)


class WithoutServicesTest(unittest.TestCase):
    """No notification server and no logind on the buses: nothing is said,
    and the download is not held up."""

    def test_silent(self):
        media = os.environ.get("ORVANE_FIXTURE_DIR", "")
        if not media:
            raise unittest.SkipTest("ORVANE_FIXTURE_DIR is not set")
        site = media_server.start(media)
        self.addCleanup(site.stop)
        session = SessionBus()
        self.addCleanup(session.close)
        orvane = Orvane(dict(session.env(), DBUS_SYSTEM_BUS_ADDRESS=session.address))
        self.addCleanup(orvane.close)
        started = time.monotonic()
        status, body = orvane.post_form("/queue", {"url": site.url + "/audio-nothumb.html", "format": "mp3",
                                                   "embed_art": "no", "save_path": orvane.home})
        self.assertEqual(status, 200)
        item_id = json.loads(body)["id"]

        def done():
            _, listing = orvane.request("GET", "/queue")
            return next(i for i in json.loads(listing)["items"] if i["id"] == item_id)["state"] == "done"
        wait_for(done, 60, what="the download")
        self.assertLess(time.monotonic() - started, 30)
        self.assertIsNone(orvane.process.poll())


if __name__ == "__main__":
    unittest.main()
