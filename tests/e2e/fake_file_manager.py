#!/usr/bin/python3
"""A stand-in file manager on the session bus for the tests that run the real program: it owns
org.freedesktop.FileManager1 and notes the URI of every item it is asked to show, one per line.

Usage: fake_file_manager.py FILE
"""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

INTERFACE = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
  </interface>
</node>
"""


def main(noted):
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)

    def called(_connection, _sender, _path, _interface, method, parameters, invocation):
        if method != "ShowItems":
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)
            return
        uris, _startup_id = parameters.unpack()
        with open(noted, "a", encoding="utf-8") as out:
            out.writelines(uri + "\n" for uri in uris)
        invocation.return_value(None)

    def acquired_bus(connection, _name):
        connection.register_object("/org/freedesktop/FileManager1", node.interfaces[0], called, None, None)

    loop = GLib.MainLoop()
    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE,
                     acquired_bus, None, lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main(sys.argv[1])
