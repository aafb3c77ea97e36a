#!/usr/bin/env python3
"""Reads what a Windows program is from its own PE header, as Windows' loader
does, rather than from a tool's description of it.

Usage: pe_header.py PROGRAM.exe
Prints one "name value" line each: machine, magic, subsystem, subsystem
version, OS version, and every imported DLL. Exits 1, saying why, when the
file is not a PE image or its header is cut short.
"""
import struct
import sys


class NotAnImage(Exception):
    pass


def read(data, offset, layout):
    size = struct.calcsize(layout)
    if offset < 0 or offset + size > len(data):
        raise NotAnImage(f"the header is cut short at byte {offset}")
    return struct.unpack_from(layout, data, offset)


def describe(data):
    if data[:2] != b"MZ":
        raise NotAnImage("no MZ signature")
    (pe,) = read(data, 0x3C, "<I")
    if data[pe:pe + 4] != b"PE\0\0":
        raise NotAnImage(f"no PE signature at byte {pe}")
    machine, sections, _, _, _, optional_size, _ = read(data, pe + 4, "<HHIIIHH")
    optional = pe + 24
    (magic,) = read(data, optional, "<H")
    if magic == 0x10B:
        directories = optional + 96
    elif magic == 0x20B:
        directories = optional + 112
    else:
        raise NotAnImage(f"optional header magic {magic:#x}")
    os_major, os_minor = read(data, optional + 40, "<HH")
    sub_major, sub_minor = read(data, optional + 48, "<HH")
    (subsystem,) = read(data, optional + 68, "<H")

    table = optional + optional_size
    section_list = [read(data, table + 40 * i + 8, "<IIII") for i in range(sections)]

    def file_offset(rva):
        for virtual_size, address, raw_size, raw in section_list:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw + rva - address
        raise NotAnImage(f"address {rva:#x} is in no section")

    def text(rva):
        start = file_offset(rva)
        end = data.find(b"\0", start)
        if end < 0:
            raise NotAnImage(f"unterminated name at byte {start}")
        return data[start:end].decode("ascii", "replace")

    imports = []
    (import_rva, _) = read(data, directories + 8, "<II")
    if import_rva:
        entry = file_offset(import_rva)
        while True:
            fields = read(data, entry, "<IIIII")
            if not any(fields):
                break
            imports.append(text(fields[3]))
            entry += 20
    return {
        "machine": f"{machine:#06x}",
        "magic": f"{magic:#x}",
        "subsystem": str(subsystem),
        "subsystem-version": f"{sub_major}.{sub_minor}",
        "os-version": f"{os_major}.{os_minor}",
        "imports": imports,
    }


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: pe_header.py PROGRAM.exe")
    try:
        with open(sys.argv[1], "rb") as image:
            header = describe(image.read())
    except (OSError, NotAnImage) as error:
        sys.exit(f"{sys.argv[1]}: not a readable PE image: {error}")
    for name, value in header.items():
        if name == "imports":
            for dll in value:
                print("import", dll)
        else:
            print(name, value)


if __name__ == "__main__":
    main()
