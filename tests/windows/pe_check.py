#!/usr/bin/env python3
"""Checks the shipped tarvolin.exe: PE header, resources, imports, that it is
a release build (no debug sections, no symbol table) and the no-operation run
after the music starts. A stripped file names no function, so the call is
found in the linked file it was stripped from (--symbols), whose code must be
the shipped file's byte for byte.

usage: pe_check.py EXE RESOURCE_DIR STAGED_RESOURCE_DIR OBJDUMP [--symbols LINKED_EXE]
       pe_check.py --release EXE...   (only the PE32 and release checks)
"""
import os
import re
import struct
import subprocess
import sys

RT_ICON, RT_BITMAP, RT_DIALOG, RT_RCDATA, RT_GROUP_ICON, RT_MANIFEST = 3, 2, 5, 10, 14, 24

results = []


def check(name, ok, detail=""):
    results.append(ok)
    print(("ok   " if ok else "FAIL ") + name + ("" if ok or not detail else ": " + detail))


class Pe:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        assert data[pe:pe + 4] == b"PE\0\0", "no PE signature"
        (self.machine, count, _, self.symbol_table, self.symbol_count, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        self.magic = struct.unpack_from("<H", data, opt)[0]
        self.image_base = struct.unpack_from("<I", data, opt + 28)[0]
        (self.subsystem_major, self.subsystem_minor) = struct.unpack_from("<HH", data, opt + 48)
        self.subsystem = struct.unpack_from("<H", data, opt + 68)[0]
        self.dll_characteristics = struct.unpack_from("<H", data, opt + 70)[0]
        directory_count = struct.unpack_from("<I", data, opt + 92)[0]
        self.directories = [struct.unpack_from("<II", data, opt + 96 + 8 * i) for i in range(directory_count)]
        self.sections = []
        for i in range(count):
            at = opt + optional_size + 40 * i
            name = data[at:at + 8].rstrip(b"\0").decode("latin-1")
            if name.startswith("/") and self.symbol_table:
                # A long name such as .debug_info lives in the string table
                # after the symbols.
                strings = self.symbol_table + 18 * self.symbol_count + int(name[1:])
                name = data[strings:data.index(b"\0", strings)].decode("latin-1")
            vsize, va, raw_size, raw = struct.unpack_from("<IIII", data, at + 8)
            self.sections.append((name, va, max(vsize, raw_size), raw))

    def section_bytes(self, wanted):
        for name, _, size, raw in self.sections:
            if name == wanted:
                return self.data[raw:raw + size]
        return None

    def offset(self, rva):
        for _, va, size, raw in self.sections:
            if va <= rva < va + size:
                return rva - va + raw
        raise ValueError("rva %#x outside every section" % rva)

    def cstring(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("latin-1")

    def imports(self):
        rva, _ = self.directories[1]
        names = []
        while True:
            lookup, _, _, dll_name, thunk = struct.unpack_from("<IIIII", self.data, self.offset(rva))
            if dll_name == 0:
                return names
            dll = self.cstring(dll_name)
            at = self.offset(lookup or thunk)
            while True:
                entry = struct.unpack_from("<I", self.data, at)[0]
                if entry == 0:
                    break
                names.append((dll, "#%d" % (entry & 0xFFFF) if entry & 0x80000000 else self.cstring(entry + 2)))
                at += 4
            rva += 20

    def resources(self):
        """[(type, name, language, bytes)], names as int or upper-case str."""
        base_rva, _ = self.directories[2]
        base = self.offset(base_rva)
        found = []

        def entries(at):
            named, ids = struct.unpack_from("<HH", self.data, at + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, at + 16 + 8 * i)
                if name & 0x80000000:
                    s = base + (name & 0x7FFFFFFF)
                    length = struct.unpack_from("<H", self.data, s)[0]
                    name = self.data[s + 2:s + 2 + 2 * length].decode("utf-16-le")
                yield name, target

        for rtype, t in entries(base):
            for rname, n in entries(base + (t & 0x7FFFFFFF)):
                for lang, leaf in entries(base + (n & 0x7FFFFFFF)):
                    assert not leaf & 0x80000000
                    rva, size = struct.unpack_from("<II", self.data, base + leaf)
                    at = self.offset(rva)
                    found.append((rtype, rname, lang, self.data[at:at + size]))
        return found


def utf16z(text):
    return text.encode("utf-16-le") + b"\0\0"


def ordinal(number):
    return struct.pack("<HH", 0xFFFF, number)


def expected_dialog():
    """The dialog template, built straight from the program's design table."""
    out = bytearray()
    out += struct.pack("<IIHhhhh", 0x10CA0884, 0, 4, 10, 10, 205, 90)
    out += struct.pack("<HH", 0, 0)  # no menu, the standard dialog class
    out += utf16z("Tarvolin #2 - By Morvent")
    controls = [
        (0x0082, 0x5080020E, 65535, 8, 6, 184, 43, ordinal(300)),
        (0x0080, 0x50010000, 3002, 138, 72, 52, 13, utf16z("&Close")),
        (0x0082, 0x50020001, 0, 8, 48, 184, 10, utf16z("Goal: Inject a messageBox at startup:")),
        (0x0082, 0x50020001, 0, 8, 58, 184, 8, utf16z("'Injected by [your pseudo here]'")),
    ]
    for cls, style, ident, x, y, cx, cy, text in controls:
        while len(out) % 4:
            out += b"\0"
        out += struct.pack("<IIhhhhH", style, 0, x, y, cx, cy, ident)
        out += ordinal(cls) + text + struct.pack("<H", 0)
    return bytes(out)


def find_resource(resources, rtype, name):
    return [r for r in resources if r[0] == rtype and r[1] == name]


def check_resources(pe, resource_dir, staged_dir):
    resources = pe.resources()
    check("every resource is language-neutral", all(r[2] == 0 for r in resources),
          str([(r[0], r[1], r[2]) for r in resources if r[2] != 0]))

    dialogs = find_resource(resources, RT_DIALOG, "TARVOLIN")
    check("one RT_DIALOG named TARVOLIN", len(dialogs) == 1, str([(r[0], r[1]) for r in resources]))
    if dialogs:
        got, want = dialogs[0][3], expected_dialog()
        check("dialog template matches the design byte for byte", got == want,
              "got %d bytes %s, want %d bytes %s" % (len(got), got.hex(), len(want), want.hex()))

    bitmaps = find_resource(resources, RT_BITMAP, 300)
    check("RT_BITMAP 300 present", len(bitmaps) == 1)
    if bitmaps:
        b = bitmaps[0][3]
        size, width, height, planes, bpp, compression = struct.unpack_from("<IiiHHI", b, 0)
        check("banner is 89,584 bytes", len(b) == 89584, str(len(b)))
        check("banner is 364 x 82, 24 bpp, BI_RGB, bottom-up",
              (size, width, height, planes, bpp, compression) == (40, 364, 82, 1, 24, 0),
              str((size, width, height, planes, bpp, compression)))

    groups = find_resource(resources, RT_GROUP_ICON, 200)
    icons = find_resource(resources, RT_ICON, 1)
    check("RT_GROUP_ICON 200 and RT_ICON 1 are the only icon resources",
          len(groups) == 1 and len(icons) == 1 and
          len([r for r in resources if r[0] in (RT_ICON, RT_GROUP_ICON)]) == 2,
          str([(r[0], r[1]) for r in resources if r[0] in (RT_ICON, RT_GROUP_ICON)]))
    if groups and icons:
        g = groups[0][3]
        reserved, kind, count = struct.unpack_from("<HHH", g, 0)
        width, height, _, _, planes, bpp, image_size, icon_id = struct.unpack_from("<BBBBHHIH", g, 6)
        check("icon group has one 48 x 48 32 bpp entry naming icon 1",
              (reserved, kind, count, width, height, bpp, icon_id) == (0, 1, 1, 48, 48, 32, 1),
              str((reserved, kind, count, width, height, bpp, icon_id)))
        header = struct.unpack_from("<IiiHH", icons[0][3], 0)
        check("icon 1 is a 48 x 48 32 bpp image", header == (40, 48, 96, 1, 32) and image_size == len(icons[0][3]),
              str(header))

    modules = find_resource(resources, RT_RCDATA, 500)
    check("RT_RCDATA 500 present", len(modules) == 1)
    if modules:
        source, label = os.path.join(resource_dir, "tarvolin.xm"), "resources/tarvolin.xm"
        if not os.path.exists(source):
            source, label = os.path.join(staged_dir, "tarvolin.xm"), "the build's stand-in module"
            print("note: resources/tarvolin.xm is not there yet")
        check("RCDATA 500 equals " + label, modules[0][3] == open(source, "rb").read())

    manifests = find_resource(resources, RT_MANIFEST, 1)
    check("RT_MANIFEST 1 present", len(manifests) == 1)
    if manifests:
        check_manifest(manifests[0][3])


def check_manifest(data):
    import xml.etree.ElementTree as ET
    text = data.decode("utf-8")
    check("manifest is standalone UTF-8 XML",
          re.match(r'<\?xml version="1.0" encoding="UTF-8" standalone="yes"\?>', text) is not None)
    ns = "{urn:schemas-microsoft-com:asm.v1}"
    root = ET.fromstring(data)
    check("manifest version 1.0", root.tag == ns + "assembly" and root.get("manifestVersion") == "1.0")
    identity = root.find(ns + "assemblyIdentity")
    check("assembly identity", identity is not None and identity.attrib == {
        "type": "win32", "name": "Tarvolin2", "version": "1.0.0.0", "processorArchitecture": "x86"},
        str(None if identity is None else identity.attrib))
    description = root.find(ns + "description")
    check("description", description is not None and description.text == "Tarvolin #2")
    dependent = root.findall(ns + "dependency/" + ns + "dependentAssembly/" + ns + "assemblyIdentity")
    check("depends on the common controls 6.0", len(dependent) == 1 and dependent[0].attrib == {
        "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
        "processorArchitecture": "x86", "publicKeyToken": "6595b64144ccf1df", "language": "*"},
        str([d.attrib for d in dependent]))


def check_release(pe, name):
    """A release build: no debug sections and no symbols (the string table
    may stay, for long section names such as .eh_frame)."""
    debug = [s[0] for s in pe.sections if s[0].startswith(".debug")]
    check(name + ": no debug sections", not debug, ", ".join(debug))
    check(name + ": no symbols", pe.symbol_count == 0, "%d symbols" % pe.symbol_count)


def check_nop_run(pe, linked, objdump):
    listing = subprocess.run([objdump, "-d", linked], check=True, capture_output=True, text=True).stdout
    function = None
    calls = []
    for line in listing.splitlines():
        header = re.match(r"^([0-9a-f]+) <(.*)>:$", line)
        if header:
            function = header.group(2)
            continue
        m = re.match(r"^\s*([0-9a-f]+):\s+((?:[0-9a-f]{2} )+)\s*call\s+[0-9a-f]+ <(.*)>", line)
        if m and function and "main_dialog_proc" in function and "player_play" in m.group(3):
            calls.append((int(m.group(1), 16), bytes(int(b, 16) for b in m.group(2).split())))
    check("main_dialog_proc calls player_play once", len(calls) == 1, str(calls))
    if len(calls) != 1:
        return
    address, call = calls[0]
    at = pe.offset(address - pe.image_base)
    check("the shipped file makes that call", pe.data[at:at + len(call)] == call,
          pe.data[at:at + len(call)].hex())
    after = at + len(call)
    run = 0
    while pe.data[after + run] == 0x90:
        run += 1
    check("exactly 1,060 bytes of 0x90 directly after the call", run == 1060, "run of %d" % run)


def check_no_exception_runtime(linked, objdump):
    """The dialog program throws nothing and catches nothing; a C++ runtime
    piece that takes in the exception machinery (a guarded static, say)
    brings the unwinder and the demangler along, about 90 KB."""
    table = subprocess.run([objdump, "-t", linked], check=True, capture_output=True, text=True).stdout
    found = sorted({name for name in ("__cxa_throw", "__cxa_demangle", "__gxx_personality_v0") if name in table})
    check("takes in no C++ exception runtime", not found, ", ".join(found))


def summary():
    failed = results.count(False)
    print("pe_check: %d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed else 0


def check_pe32(pe, name):
    check(name + ": PE32 for i386", pe.magic == 0x10B and pe.machine == 0x14C, "%#x %#x" % (pe.magic, pe.machine))


def main():
    args = sys.argv[1:]
    if args and args[0] == "--release":
        for exe in args[1:]:
            pe = Pe(open(exe, "rb").read())
            check_pe32(pe, os.path.basename(exe))
            check_release(pe, os.path.basename(exe))
        return summary()
    linked = None
    if "--symbols" in args:
        at = args.index("--symbols")
        linked = args[at + 1]
        del args[at:at + 2]
    exe, resource_dir, staged_dir, objdump = args[:4]
    data = open(exe, "rb").read()
    pe = Pe(data)
    name = os.path.basename(exe)
    check_pe32(pe, name)
    check_release(pe, name)
    if linked is not None:
        linked_pe = Pe(open(linked, "rb").read())
        check("the linked file has the shipped file's code and data",
              all(pe.section_bytes(s) == linked_pe.section_bytes(s) for s in (".text", ".data", ".rdata", ".rsrc")))
    check("image base 0x400000", pe.image_base == 0x400000, "%#x" % pe.image_base)
    check("relocations stripped", pe.characteristics & 1 == 1, "%#x" % pe.characteristics)
    check("no .reloc section and no relocation directory",
          all(s[0] != ".reloc" for s in pe.sections) and pe.directories[5] == (0, 0))
    check("no dynamic base", pe.dll_characteristics & 0x40 == 0, "%#x" % pe.dll_characteristics)
    check("graphical subsystem 4.0", (pe.subsystem, pe.subsystem_major, pe.subsystem_minor) == (2, 4, 0),
          str((pe.subsystem, pe.subsystem_major, pe.subsystem_minor)))
    imports = pe.imports()
    boxes = [i for i in imports if "messagebox" in i[1].lower()]
    check("imports no message-box function", not boxes, str(boxes))
    wanted = {"InitCommonControls", "GetModuleHandleA", "DialogBoxParamA", "ExitProcess", "FindResourceA",
              "SizeofResource", "LoadResource", "LockResource", "GlobalAlloc", "GlobalFree", "CreateThread",
              "SetThreadPriority", "Sleep", "ExitThread", "CloseHandle", "waveOutOpen", "waveOutPrepareHeader",
              "waveOutWrite", "waveOutGetPosition", "waveOutUnprepareHeader", "waveOutReset", "waveOutClose"}
    missing = wanted - {name for _, name in imports}
    check("imports the platform calls it makes", not missing, "missing " + ", ".join(sorted(missing)))
    check_resources(pe, resource_dir, staged_dir)
    check_nop_run(pe, linked or exe, objdump)
    check_no_exception_runtime(linked or exe, objdump)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
