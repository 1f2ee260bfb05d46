"""A stand-in D-Bus service on a private session bus, served on a thread of
its own: it takes a well-known name, exports one object and hands each
method call (and property read) to the subclass."""

import threading

from gi.repository import Gio, GLib


class BusStandIn:
    BUS_NAME = ""
    OBJECT_PATH = ""
    INTERFACE_XML = ""

    def __init__(self, address):
        self.context = GLib.MainContext.new()
        self.ready = threading.Event()
        self.stopping = False
        self.address = address
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()
        if not self.ready.wait(10):
            raise RuntimeError(f"stand-in {self.BUS_NAME} did not start")

    def _serve(self):
        self.context.push_thread_default()
        connection = Gio.DBusConnection.new_for_address_sync(
            self.address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        interface = Gio.DBusNodeInfo.new_for_xml(self.INTERFACE_XML).interfaces[0]
        connection.register_object(self.OBJECT_PATH, interface, self._call, self._property, None)
        connection.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", GLib.Variant("(su)", (self.BUS_NAME, 4)), None,
            Gio.DBusCallFlags.NONE, -1, None)
        self.ready.set()
        while not self.stopping:
            self.context.iteration(True)
        connection.close_sync(None)

    def _call(self, connection, sender, path, interface, method, parameters, invocation):
        raise NotImplementedError

    def _property(self, connection, sender, path, interface, name):
        return None

    def close(self):
        self.stopping = True
        self.context.wakeup()
        self.thread.join(5)
