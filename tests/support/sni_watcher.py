#!/usr/bin/python3
"""A StatusNotifierWatcher for tests, on the session bus it is started on (GIO through PyGObject).

It takes item registrations as a desktop's watcher does, announces each with
StatusNotifierItemRegistered ("<bus name><object path>", the form hosts read) and forgets an item
whose bus name goes away. Every registration and removal is printed on standard output.

Hosts: the tests play the host themselves, so the watcher just reports a number of them, one unless
--hosts says otherwise. A test changes it with SetHosts(u) on the interface
org.qorv.vantora.TestWatcher at the watcher's path, which emits StatusNotifierHostRegistered for each
host added and StatusNotifierHostUnregistered for each one removed, as a desktop's watcher does when
panels come and go; that interface's HostReads (u) counts the reads of IsStatusNotifierHostRegistered.

--register refuse answers RegisterStatusNotifierItem with an error, --register ignore never answers it.
"""

import argparse
import sys

from gi.repository import Gio, GLib

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
INTERFACES_XML = """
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
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
  <interface name="org.qorv.vantora.TestWatcher">
    <method name="SetHosts"><arg name="count" type="u" direction="in"/></method>
    <property name="HostReads" type="u" access="read"/>
  </interface>
</node>
"""

items = {}  # "<bus name><object path>" -> name watch id
state = {"hosts": 1, "host_reads": 0, "register": "accept"}
unanswered = []  # registrations that --register ignore keeps without an answer


def emit(bus, signal, item):
    bus.emit_signal(None, PATH, NAME, signal, GLib.Variant("(s)", (item,)))


def forget(bus, item):
    watch = items.pop(item, None)
    if watch is not None:
        Gio.bus_unwatch_name(watch)
        print("unregistered", item, flush=True)
        emit(bus, "StatusNotifierItemUnregistered", item)


def set_hosts(bus, count):
    # The number first: a host that reads the property on the signal sees the new one.
    while state["hosts"] != count:
        adding = state["hosts"] < count
        state["hosts"] += 1 if adding else -1
        signal = "StatusNotifierHostRegistered" if adding else "StatusNotifierHostUnregistered"
        bus.emit_signal(None, PATH, NAME, signal, None)
    print("hosts", count, flush=True)


def on_method_call(bus, sender, _path, _interface, method, parameters, invocation):
    if method == "SetHosts":
        set_hosts(bus, parameters.unpack()[0])
        invocation.return_value(None)
        return
    if method == "RegisterStatusNotifierHost":
        invocation.return_value(None)
        return
    if state["register"] == "refuse":
        invocation.return_dbus_error("org.qorv.vantora.TestWatcher.Refused", "this watcher takes no items")
        return
    if state["register"] == "ignore":
        unanswered.append(invocation)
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
        state["host_reads"] += 1
        return GLib.Variant("b", state["hosts"] > 0)
    if prop == "HostReads":
        return GLib.Variant("u", state["host_reads"])
    return GLib.Variant("i", 0)


def main():
    parser = argparse.ArgumentParser(description="A StatusNotifierWatcher for tests.")
    parser.add_argument("--hosts", type=int, default=1, help="how many hosts it reports at start")
    parser.add_argument("--register", choices=["accept", "refuse", "ignore"], default="accept",
                        help="how it answers RegisterStatusNotifierItem")
    args = parser.parse_args()
    state["hosts"] = args.hosts
    state["register"] = args.register

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    for interface in Gio.DBusNodeInfo.new_for_xml(INTERFACES_XML).interfaces:
        bus.register_object(PATH, interface, on_method_call, on_get_property, None)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, None,
                                   lambda *_: (print("lost the watcher name", file=sys.stderr), loop.quit()))
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main())
