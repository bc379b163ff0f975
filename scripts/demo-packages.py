#!/usr/bin/env python3
"""Writes a directory of example package files for the demo: invented packages of version
7.15.3 that the simulated routers accept, with their descriptions and dependencies, each padded
to a size that takes a slow simulated disk some seconds."""
import os
import struct
import sys

VERSION = (7 << 24) | (15 << 16) | (ord("f") << 8) | 3


def name_field(name):
    return name.encode()[:16].ljust(16, b"\0")


def part(kind, data):
    return struct.pack("<HI", kind, len(data)) + data


def package(name, description, depends, size):
    body = part(1, name_field(name) + struct.pack("<I", VERSION) + b"\x5a" * 12)
    body += part(2, description.encode())
    if depends:
        records = b"".join(
            name_field(d) + struct.pack("<IIII", VERSION, 0x11111111, VERSION, 0x22222222)
            for d in depends)
        body += part(3, struct.pack("<H", len(depends)) + records)
    body = struct.pack("<II", 0xBAD0F11E, 0) + body
    return body + b"\0" * max(0, size - len(body))


PACKAGES = [
    ("system", "The base system every other package builds on", [], 900_000),
    ("wireless", "Radio drivers and the wireless configuration", ["system"], 400_000),
    ("routing", "Dynamic routing daemons", ["system"], 300_000),
    ("hotspot", "Guest portal with its pages", ["system"], 250_000),
    ("timekeeper", "Network time client and server", ["system"], 80_000),
]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: demo-packages.py DIRECTORY")
    directory = sys.argv[1]
    os.makedirs(directory, exist_ok=True)
    for name, description, depends, size in PACKAGES:
        with open(os.path.join(directory, f"{name}-7.15.3-arm64.npk"), "wb") as out:
            out.write(package(name, description, depends, size))


main()
