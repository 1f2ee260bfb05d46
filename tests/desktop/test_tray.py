"""The tray icon of the real program, on two kinds of panel:

- an XEmbed tray (trayer) on a private X server, driven with the pointer;
- a StatusNotifier panel, played by a stand-in watcher on a private session
  bus (no such panel can run here); it reads the item as a panel would and
  clicks the menu items through the item's D-Bus menu.

"Open Orvane" is seen through the xdg-open stand-in that every start
calls once (the browser's first opening), and again for each opening.
"""

import json
import os
import threading
import time
import unittest

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

from bus_standin import BusStandIn  # noqa: E402
from desktop_session import Display, Orvane, SessionBus, Tray, orvane_process, wait_for  # noqa: E402

TRAY_COLOUR = bytes((0x2C, 0x3E, 0x50))

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>"""


class XEmbedTrayTest(unittest.TestCase):
    def setUp(self):
        self.display = Display()
        self.addCleanup(self.display.close)
        self.bus = SessionBus()
        self.addCleanup(self.bus.close)
        self.tray = Tray(self.display)
        self.addCleanup(self.tray.close)
        self.orvane = Orvane({**self.display.env(), **self.bus.env()}, record_xdg_open=True)
        self.addCleanup(self.orvane.close)

    def wait_for_icon(self):
        return wait_for(lambda: self.tray.embedded_icon("Orvane"), 15, what="the icon in the tray")

    def test_icon_shows_the_picture_a_click_opens_the_page_and_the_menu_ends_the_program(self):
        self.wait_for_icon()

        # The tray scales the picture to its own size; one colour stays one
        # colour. The panel may still move or resize the icon after embedding
        # it, so its place is read again with every look.
        def drawn():
            place = self.tray.embedded_icon("Orvane")
            if not place:
                return None
            x, y, width, height = place
            return place if self.display.pixels(x, y, width, height) == TRAY_COLOUR * (width * height) else None

        x, y, width, height = wait_for(drawn, 10, what="the picture to be drawn")

        def menus():
            # GTK also maps a small helper window off screen: only on-screen ones count.
            shown = [self.display.geometry(w) for w in self.display.windows_named("orvane")]
            return [g for g in shown if g[0] >= 0 and g[1] >= 0 and g[2] > 20]

        # The opening at start first, so that each click's own is counted.
        wait_for(lambda: len(self.orvane.xdg_open_calls()) == 1, 10, what="the browser's first opening")
        self.display.run("xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1")
        wait_for(lambda: len(self.orvane.xdg_open_calls()) == 2, 10, what="a left click to open the page")
        time.sleep(1)  # past the double-click time
        # A double click opens it once.
        self.display.run("xdotool", "click", "--repeat", "2", "--delay", "80", "1")
        wait_for(lambda: len(self.orvane.xdg_open_calls()) == 3, 10, what="a double click to open the page")
        time.sleep(1)
        self.assertEqual(self.orvane.xdg_open_calls(), [["http://127.0.0.1:5000"]] * 3)
        self.assertEqual(menus(), [])

        self.display.run("xdotool", "click", "3")
        [(mx, my, mwidth, mheight)] = wait_for(menus, 5, what="the tray menu")
        self.display.screenshot("tray-menu.png")
        # "Exit Orvane" is the lowest item.
        self.display.run("xdotool", "mousemove", str(mx + mwidth // 2), str(my + mheight - 10),
                         "click", "1")
        self.assertEqual(self.orvane.wait_exit(10), 0)

    def test_shutdown_route_ends_the_program_while_the_icon_shows(self):
        self.wait_for_icon()
        self.assertEqual(self.orvane.shutdown(), 0)


class NoTrayHostTest(unittest.TestCase):
    """A display, but neither an XEmbed tray nor a StatusNotifier panel."""

    def test_page_served_and_shutdown_ends_the_program(self):
        display = Display()
        self.addCleanup(display.close)
        bus = SessionBus()
        self.addCleanup(bus.close)
        orvane = Orvane({**display.env(), **bus.env()})
        self.addCleanup(orvane.close)
        status, _ = orvane.request("GET", "/")
        self.assertEqual(status, 200)
        self.assertEqual(orvane.shutdown(), 0)


class StandInWatcher(BusStandIn):
    """Owns org.kde.StatusNotifierWatcher and records registered items."""

    BUS_NAME = "org.kde.StatusNotifierWatcher"
    OBJECT_PATH = "/StatusNotifierWatcher"
    INTERFACE_XML = WATCHER_XML

    def __init__(self, address):
        self.items = []
        super().__init__(address)

    def _call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            self.items.append((sender, parameters.unpack()[0]))
        invocation.return_value(None)

    def _property(self, connection, sender, path, interface, name):
        return {
            "RegisteredStatusNotifierItems": GLib.Variant("as", []),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0),
        }[name]


class StatusNotifierTrayTest(unittest.TestCase):
    def setUp(self):
        self.display = Display()
        self.addCleanup(self.display.close)
        self.bus = SessionBus()
        self.addCleanup(self.bus.close)
        self.watcher = StandInWatcher(self.bus.address)
        self.addCleanup(self.watcher.close)
        # An update from the menu must fail at once, without a request.
        self.orvane = Orvane({**self.display.env(), **self.bus.env(),
                              "ORVANE_TEST_RELEASE_HOST": "not-a-test-host"}, record_xdg_open=True)
        self.addCleanup(self.orvane.close)
        self.client = Gio.DBusConnection.new_for_address_sync(
            self.bus.address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def call(self, name, path, interface, method, arguments):
        return self.client.call_sync(name, path, interface, method, arguments, None,
                                     Gio.DBusCallFlags.NONE, 5000, None).unpack()

    def test_item_carries_name_title_picture_and_the_menu_items(self):
        sender, path = wait_for(lambda: self.watcher.items and self.watcher.items[0], 15,
                                what="the item to register")
        item = wait_for(lambda: (lambda p: p if p["Status"] == "Active" else None)(
            self.call(sender, path, "org.freedesktop.DBus.Properties", "GetAll",
                      GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)))[0]),
            5, what="the item to become active")
        self.assertEqual(item["Id"], "Orvane")
        self.assertEqual(item["Title"], "Orvane")

        # The panel reads the picture from the file the item names.
        picture = GdkPixbuf.Pixbuf.new_from_file(item["IconName"])
        self.assertEqual((picture.get_width(), picture.get_height()), (64, 64))
        self.assertEqual(picture.get_n_channels(), 3)  # RGB, no transparency
        rowstride = picture.get_rowstride()
        data = picture.get_pixels()
        for row in range(64):
            self.assertEqual(data[row * rowstride:row * rowstride + 64 * 3], TRAY_COLOUR * 64)
        self.assertTrue(item["IconName"].startswith(self.orvane.runtime + os.sep))

        revision, (root, _, children) = self.call(
            sender, item["Menu"], "com.canonical.dbusmenu", "GetLayout",
            GLib.Variant("(iias)", (0, -1, [])))
        labels = [(child_id, props.get("label"), props.get("visible", True))
                  for child_id, props, _ in children]
        self.assertEqual([label[1:] for label in labels],
                         [("Open Orvane", True), ("Update yt-dlp", True), ("Get Deno", True), (None, True),
                          ("Exit Orvane", True)])

        # The first opens the page, and so does the panel's middle click.
        wait_for(lambda: len(self.orvane.xdg_open_calls()) == 1, 10, what="the browser's first opening")
        self.call(sender, item["Menu"], "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (labels[0][0], "clicked", GLib.Variant("i", 0),
                                          int(time.time()))))
        wait_for(lambda: len(self.orvane.xdg_open_calls()) == 2, 10, what="Open Orvane to open the page")
        self.call(sender, path, "org.kde.StatusNotifierItem", "SecondaryActivate", GLib.Variant("(ii)", (0, 0)))
        wait_for(lambda: len(self.orvane.xdg_open_calls()) == 3, 10, what="a middle click to open the page")
        self.assertEqual(self.orvane.xdg_open_calls(), [["http://127.0.0.1:5000"]] * 3)

        # The second item starts the same update as the page's button.
        self.call(sender, item["Menu"], "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (labels[1][0], "clicked", GLib.Variant("i", 0),
                                          int(time.time()))))
        update = wait_for(lambda: (lambda u: u if u["state"] == "failed" else None)(
            json.loads(self.orvane.request("GET", "/tools")[1])["update"]), 15,
            what="the update to fail")
        self.assertIn("ORVANE_TEST_RELEASE_HOST", update["message"])

        # The third starts Get Deno, as the notice's button does.
        self.call(sender, item["Menu"], "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (labels[2][0], "clicked", GLib.Variant("i", 0),
                                          int(time.time()))))
        update = wait_for(lambda: (lambda u: u if u["message"].startswith("Deno") and u["state"] == "failed"
                                   else None)(json.loads(self.orvane.request("GET", "/tools")[1])["update"]),
                          15, what="Get Deno to fail")
        self.assertIn("ORVANE_TEST_RELEASE_HOST", update["message"])

        try:
            self.call(sender, item["Menu"], "com.canonical.dbusmenu", "Event",
                      GLib.Variant("(isvu)", (labels[4][0], "clicked", GLib.Variant("i", 0),
                                              int(time.time()))))
        except GLib.Error as error:
            # The process may end before the menu's reply is on its way.
            self.assertIn("NoReply", error.message)
        self.assertEqual(self.orvane.wait_exit(10), 0)

    def test_exit_during_a_download_cancels_it_first(self):
        sender, path = wait_for(lambda: self.watcher.items and self.watcher.items[0], 15,
                                what="the item to register")
        menu = self.call(sender, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")))[0]
        _, (_, _, children) = self.call(sender, menu, "com.canonical.dbusmenu", "GetLayout",
                                        GLib.Variant("(iias)", (0, -1, [])))
        exit_id = next(child_id for child_id, props, _ in children if props.get("label") == "Exit Orvane")

        # A stand-in yt-dlp first on PATH: it writes a partial file where it
        # is told to and starts a child of its own, then waits.
        self.orvane.request("GET", "/tools")  # the start-up version checks are done
        pid_file = os.path.join(self.orvane.home, "stand-in.pids")
        with open(os.path.join(self.orvane.bin, "yt-dlp"), "w", encoding="ascii") as f:
            f.write(orvane_process.PARTIAL_DOWNLOAD_STAND_IN.format(pid_file=pid_file))
        os.chmod(os.path.join(self.orvane.bin, "yt-dlp"), 0o755)
        folder = os.path.join(self.orvane.home, "out")
        os.makedirs(folder)
        with open(os.path.join(folder, "notes.txt"), "w") as f:
            f.write("the user's")
        answer = {}
        download = threading.Thread(target=lambda: answer.update(reply=self.orvane.post_form(
            "/submit", {"url": "https://www.youtube.com/watch?v=abc", "save_path": folder, "format": "mp3"})))
        download.start()
        wait_for(lambda: os.path.exists(pid_file), 15, what="the stand-in to start")
        with open(pid_file, encoding="ascii") as f:
            pids = [int(word) for word in f.read().split()]

        try:
            self.call(sender, menu, "com.canonical.dbusmenu", "Event",
                      GLib.Variant("(isvu)", (exit_id, "clicked", GLib.Variant("i", 0), int(time.time()))))
        except GLib.Error as error:
            self.assertIn("NoReply", error.message)
        self.assertEqual(self.orvane.wait_exit(10), 0)
        download.join(10)
        self.assertIn(b"The download was cancelled.", answer["reply"][1])
        self.assertEqual([pid for pid in pids if orvane_process.running(pid)], [])
        self.assertEqual(os.listdir(folder), ["notes.txt"])


if __name__ == "__main__":
    unittest.main()
