#!/usr/bin/env python3
"""Sends datagrams from loopback addresses other than 127.0.0.1 for the Wine
test leg.

Under Wine a UDP socket bound to 127.0.0.2 still sends from 127.0.0.1 (Wine
binds it to the interface instead of the address), so the test host cannot
play several consoles itself. It asks this Linux-side relay instead: each
request datagram to 127.0.0.1:PORT holds the source address (4 bytes, network
order), the destination UDP port on 127.0.0.1 (2 bytes, little-endian) and the
payload; the relay sends the payload from a socket bound to that source.

Usage: loopback_relay.py PORT
"""
import ipaddress
import socket
import struct
import sys


def main():
    port = int(sys.argv[1])
    control = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    control.bind(("127.0.0.1", port))
    senders = {}
    while True:
        request, _ = control.recvfrom(65536)
        if len(request) < 6:
            continue
        source = socket.inet_ntoa(request[:4])
        if not ipaddress.ip_address(source).is_loopback:
            continue  # only ever sends on loopback
        (destination,) = struct.unpack("<H", request[4:6])
        sender = senders.get(source)
        if sender is None:
            sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            sender.bind((source, 0))
            senders[source] = sender
        sender.sendto(request[6:], ("127.0.0.1", destination))


if __name__ == "__main__":
    main()
