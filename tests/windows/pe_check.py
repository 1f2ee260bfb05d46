#!/usr/bin/env python3
"""Checks orvane.exe as Windows will load it: a GUI-subsystem program that
needs only DLLs every Windows has, carrying its icon (the tray colour, in
several sizes), its version and its manifest.

    pe_check.py orvane.exe VERSION
"""
import struct
import sys
import unittest

EXE = None
VERSION = None

# DLLs that come with Windows itself; a MinGW runtime DLL (libstdc++-6.dll,
# libgcc_s_seh-1.dll, libwinpthread-1.dll) would have to be shipped.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "ole32.dll", "oleaut32.dll",
    "advapi32.dll", "comctl32.dll", "comdlg32.dll", "winhttp.dll", "ws2_32.dll", "msvcrt.dll",
    "shlwapi.dll", "uxtheme.dll", "bcrypt.dll", "crypt32.dll",
}
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


class Pe:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        assert data[pe:pe + 4] == b"PE\0\0", "no PE signature"
        sections, optional_size = struct.unpack_from("<2xH12xH", data, pe + 4)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        assert magic == 0x20B, "not a 64-bit image"
        self.subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        directories = optional + 112
        self.directory = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(16)]
        table = optional + optional_size
        self.sections = [struct.unpack_from("<8sIIII", data, table + 40 * i) for i in range(sections)]

    def offset(self, rva):
        for _name, size, address, raw_size, raw in self.sections:
            if address <= rva < address + max(size, raw_size):
                return raw + rva - address
        raise ValueError("address outside every section")

    def c_string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imported_dlls(self):
        rva, _size = self.directory[1]
        at, names = self.offset(rva), []
        while True:
            descriptor = struct.unpack_from("<IIIII", self.data, at)
            if not any(descriptor):
                return names
            names.append(self.c_string(descriptor[3]))
            at += 20

    def resources(self):
        """{type id: [data of each resource of that type]}"""
        rva, _size = self.directory[2]
        base = self.offset(rva)
        found = {}

        def entries(at):
            named, ids = struct.unpack_from("<12xHH", self.data, base + at)
            for i in range(named + ids):
                yield struct.unpack_from("<II", self.data, base + at + 16 + 8 * i)

        def leaves(at):
            for _name, target in entries(at):
                if target & 0x80000000:
                    yield from leaves(target & 0x7FFFFFFF)
                else:
                    data_rva, size = struct.unpack_from("<II", self.data, base + target)
                    start = self.offset(data_rva)
                    yield self.data[start:start + size]

        for type_id, target in entries(0):
            found[type_id] = list(leaves(target & 0x7FFFFFFF))
        return found


class OrvaneExe(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(EXE, "rb") as f:
            cls.pe = Pe(f.read())
        cls.res = cls.pe.resources()

    def test_gui_subsystem(self):
        self.assertEqual(self.pe.subsystem, 2, "2 is the GUI subsystem; 3 would open a console")

    def test_only_system_dlls(self):
        dlls = [name.lower() for name in self.pe.imported_dlls()]
        self.assertIn("kernel32.dll", dlls)
        self.assertEqual([d for d in dlls if d not in SYSTEM_DLLS and not d.startswith("api-ms-win-")], [])

    def test_icon_in_several_sizes_in_the_tray_colour(self):
        groups = self.res.get(RT_GROUP_ICON, [])
        self.assertEqual(len(groups), 1)
        count = struct.unpack_from("<4xH", groups[0])[0]
        sizes = {struct.unpack_from("<B", groups[0], 6 + 14 * i)[0] or 256 for i in range(count)}
        self.assertTrue({16, 24, 32, 48, 256} <= sizes, sizes)
        images = self.res.get(RT_ICON, [])
        self.assertEqual(len(images), count)
        for image in images:
            header_size, width, _h, _planes, bits = struct.unpack_from("<IiiHH", image)
            self.assertEqual(bits, 32)
            pixels = image[header_size:header_size + width * width * 4]
            # Blue, green, red, alpha: #2c3e50, opaque, in every pixel.
            self.assertEqual(set(pixels[i:i + 4] for i in range(0, len(pixels), 4)), {b"\x50\x3e\x2c\xff"})

    def test_version_information(self):
        (block,) = self.res.get(RT_VERSION, [None])
        self.assertIn("VS_VERSION_INFO".encode("utf-16-le"), block)
        major, minor, patch = (int(p) for p in VERSION.split("."))
        fixed = block.index(struct.pack("<I", 0xFEEF04BD))
        file_ms, file_ls = struct.unpack_from("<II", block, fixed + 8)
        self.assertEqual((file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16), (major, minor, patch))
        for text in ("ProductName", "Orvane", "ProductVersion", VERSION, "orvane.exe", "LegalCopyright",
                     "Copyright (C) "):
            self.assertIn(text.encode("utf-16-le"), block)

    def test_manifest(self):
        (manifest,) = self.res.get(RT_MANIFEST, [None])
        text = manifest.decode("utf-8")
        for wanted in (
            "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2",
            "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
            "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
            "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
            "level=\"asInvoker\"",
        ):
            self.assertIn(wanted, text)


if __name__ == "__main__":
    EXE, VERSION = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
