#!/usr/bin/python3
"""A StatusNotifierWatcher for tests, on the session bus it is started on.

It takes item registrations as a desktop's watcher does, announces each with
StatusNotifierItemRegistered ("<bus name><object path>", the form hosts read) and forgets an item
whose bus name goes away. It reports a host as registered: the tests play the host themselves.
Every registration and removal is printed on standard output.
"""

import sys

from gi.repository import Gio, GLib

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
INTERFACE_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg name="service" type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg name="service" type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

items = {}  # "<bus name><object path>" -> name watch id


def emit(bus, signal, item):
    bus.emit_signal(None, PATH, NAME, signal, GLib.Variant("(s)", (item,)))


def forget(bus, item):
    watch = items.pop(item, None)
    if watch is not None:
        Gio.bus_unwatch_name(watch)
        print("unregistered", item, flush=True)
        emit(bus, "StatusNotifierItemUnregistered", item)


def on_method_call(bus, sender, _path, _interface, method, parameters, invocation):
    if method == "RegisterStatusNotifierHost":
        invocation.return_value(None)
        return
    (service,) = parameters.unpack()
    # A bus name (the item at the usual path), or a path on the caller's own connection.
    if service.startswith("/"):
        bus_name, path = sender, service
    else:
        bus_name, path = service, "/StatusNotifierItem"
    item = bus_name + path
    invocation.return_value(None)
    if item in items:
        return
    items[item] = Gio.bus_watch_name_on_connection(
        bus, bus_name, Gio.BusNameWatcherFlags.NONE, None, lambda b, _name: forget(b, item))
    print("registered", item, flush=True)
    emit(bus, "StatusNotifierItemRegistered", item)


def on_get_property(_bus, _sender, _path, _interface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", list(items))
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    interface = Gio.DBusNodeInfo.new_for_xml(INTERFACE_XML).interfaces[0]
    bus.register_object(PATH, interface, on_method_call, on_get_property, None)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, None,
                                   lambda *_: (print("lost the watcher name", file=sys.stderr), loop.quit()))
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main())
