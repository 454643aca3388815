#!/usr/bin/python3
"""An mDNS host independent of Avahi (python-zeroconf), for the Zeroconf tests.

  mdns_peer.py resolve TYPE NAME TIMEOUT_MS   prints port=, txt= and address=
                                              lines, or exits 1 when unresolved
  mdns_peer.py register TYPE NAME PORT ADDRESS
                                              registers the service, prints
                                              "registered", holds it until
                                              SIGTERM
"""
import signal
import socket
import sys

import zeroconf


def fqdn(service_type, name):
    return "%s.%s.local." % (name, service_type)


def resolve(service_type, name, timeout_ms):
    zc = zeroconf.Zeroconf(ip_version=zeroconf.IPVersion.V4Only)
    try:
        info = zc.get_service_info(service_type + ".local.", fqdn(service_type, name),
                                   int(timeout_ms))
        if info is None:
            return 1
        print("port=%d" % info.port)
        for key, value in info.properties.items():
            print("txt=%s=%s" % (key.decode(), (value or b"").decode()))
        for address in info.parsed_addresses():
            print("address=%s" % address)
        return 0
    finally:
        zc.close()


def register(service_type, name, port, address):
    zc = zeroconf.Zeroconf(ip_version=zeroconf.IPVersion.V4Only)
    info = zeroconf.ServiceInfo(service_type + ".local.", fqdn(service_type, name),
                                addresses=[socket.inet_aton(address)], port=int(port),
                                properties={"txtvers": "1"}, server="peer.local.")
    zc.register_service(info, allow_name_change=False)
    print("registered", flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        while True:
            signal.pause()
    finally:
        zc.unregister_service(info)
        zc.close()
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "resolve":
        sys.exit(resolve(*sys.argv[2:]))
    if len(sys.argv) == 6 and sys.argv[1] == "register":
        sys.exit(register(*sys.argv[2:]))
    sys.exit(__doc__)
