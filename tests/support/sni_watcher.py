#!/usr/bin/python3
"""A StatusNotifierWatcher for tests: owns org.kde.StatusNotifierWatcher on the session bus,
keeps the items that register until their names leave the bus, and prints "ready" once it owns
the name, then "registered NAME" and "unregistered NAME" as items come and go. Ends on SIGTERM
or SIGINT."""

import signal
import sys

from gi.repository import Gio, GLib

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
XML = f"""<node><interface name="{NAME}">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""

items = {}  # name -> watch id


def say(line):
    print(line, flush=True)


def emit(connection, signal_name, item):
    connection.emit_signal(None, PATH, NAME, signal_name, GLib.Variant("(s)", (item,)))


def on_item_vanished(connection, item):
    # Without a connection the bus itself has gone, and the watcher with it.
    if connection is not None and item in items:
        Gio.bus_unwatch_name(items.pop(item))
        emit(connection, "StatusNotifierItemUnregistered", item)
        say(f"unregistered {item}")


def on_call(connection, sender, path, interface, method, parameters, invocation):
    if method == "RegisterStatusNotifierItem":
        (service,) = parameters.unpack()
        # A service given as an object path lives on the caller's own connection.
        item = sender if service.startswith("/") else service
        if item not in items:
            items[item] = Gio.bus_watch_name_on_connection(
                connection, item, Gio.BusNameWatcherFlags.NONE, None,
                lambda c, name: on_item_vanished(c, name))
            emit(connection, "StatusNotifierItemRegistered", item)
            say(f"registered {item}")
    invocation.return_value(None)


def on_get(connection, sender, path, interface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", list(items))
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def main():
    loop = GLib.MainLoop()
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    connection.register_object(PATH, info, on_call, on_get, None)
    Gio.bus_own_name_on_connection(
        connection, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
        lambda c, name: say("ready"),
        lambda c, name: (say(f"could not own {name}"), loop.quit()))
    for number in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, number, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
