"""The shipped executable's own facts, read from the file with pefile:
a 32-bit GUI program that imports only system DLLs, its German version
resource, its manifest and its icon group."""

import os
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
EXE = os.path.join(ROOT, "build", "win32", "PalveroAudioPlayer.exe")
RESOURCES = os.path.join(ROOT, "resources", "windows")

# DLLs every Windows installation has; the compiler's runtime DLLs
# (libstdc++-6, libgcc_s_dw2-1, libwinpthread-1) must not be among the imports.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll",
               "ole32.dll", "oleaut32.dll", "shell32.dll", "winmm.dll",
               "msvcrt.dll", "ntdll.dll", "comctl32.dll"}

ICON_SIZES = [256, 128, 48, 32, 24, 16]
GERMAN, CP1252 = 0x0407, 1252
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"


def resources_of_type(pe, type_id):
    """[(name or id, language, bytes)] of one resource type."""
    found = []
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != type_id:
            continue
        for entry in kind.directory.entries:
            key = str(entry.name) if entry.name else entry.id
            for language in entry.directory.entries:
                data = language.data.struct
                found.append((key, language.id,
                              pe.get_data(data.OffsetToData, data.Size)))
    return found


def image_size(data):
    """Width and height of one icon image: PNG, or a DIB whose height counts
    the colour and the mask rows."""
    if data.startswith(b"\x89PNG\r\n\x1a\n"):
        return struct.unpack(">II", data[16:24])
    width, height = struct.unpack("<ii", data[4:12])
    return width, height // 2


class ExecutableTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(EXE):
            raise RuntimeError(f"{EXE} missing: run scripts/build-win32")
        cls.pe = pefile.PE(EXE)

    def test_is_a_32_bit_gui_program(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"])
        self.assertEqual(self.pe.OPTIONAL_HEADER.Magic, pefile.OPTIONAL_HEADER_MAGIC_PE)
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem,
                         pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])

    def test_imports_only_system_dlls(self):
        imported = {entry.dll.decode().lower() for entry in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertIn("winmm.dll", imported)  # MCI
        self.assertLessEqual(imported, SYSTEM_DLLS, imported - SYSTEM_DLLS)

    def test_fixed_version_info(self):
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        for ms, ls in [(fixed.FileVersionMS, fixed.FileVersionLS),
                       (fixed.ProductVersionMS, fixed.ProductVersionLS)]:
            with self.subTest(ms=hex(ms), ls=hex(ls)):
                self.assertEqual((ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF), (45, 1, 0, 0))
        self.assertEqual(fixed.FileType, 1)  # VFT_APP

    def test_version_strings_are_german_in_code_page_1252(self):
        tables = [table for info in self.pe.FileInfo[0] if info.Key == b"StringFileInfo"
                  for table in info.StringTable]
        self.assertEqual([t.LangID.decode().upper() for t in tables], ["040704E4"])
        strings = {k.decode(): v.decode("utf-8") for k, v in tables[0].entries.items()}
        self.assertEqual(set(strings), {"CompanyName", "FileDescription", "FileVersion",
                                        "InternalName", "LegalCopyright", "ProductVersion"})
        for key, expected in [("FileDescription", "MP3-Player f\u00fcr Tubek"),
                              ("InternalName", "MP3-Player f\u00fcr Tubek"),
                              ("FileVersion", "45.1.0.0"),
                              ("ProductVersion", "45.1.0.0")]:
            with self.subTest(key=key):
                # A u-umlaut read in the wrong code page would come out as
                # two characters here.
                self.assertEqual(strings[key], expected)
        for key in ["CompanyName", "LegalCopyright"]:
            with self.subTest(key=key):
                self.assertTrue(strings[key].strip())

    def test_translation_is_german_1252(self):
        translations = [var.entry for info in self.pe.FileInfo[0] if info.Key == b"VarFileInfo"
                        for var in info.Var]
        self.assertEqual(translations, [{b"Translation": "0x0407 0x04e4"}])
        languages = {lang for _, lang, _ in resources_of_type(self.pe, pefile.RESOURCE_TYPE["RT_VERSION"])}
        self.assertEqual(languages, {GERMAN})

    def test_manifest_asks_for_common_controls_6_as_invoker_only(self):
        manifests = resources_of_type(self.pe, pefile.RESOURCE_TYPE["RT_MANIFEST"])
        self.assertEqual([key for key, _, _ in manifests], [1])
        root = ElementTree.fromstring(manifests[0][2])
        self.assertEqual(root.tag, ASM_V1 + "assembly")
        self.assertEqual([child.tag for child in root], [ASM_V1 + "dependency", ASM_V3 + "trustInfo"])
        identities = root.findall(f"{ASM_V1}dependency/{ASM_V1}dependentAssembly/{ASM_V1}assemblyIdentity")
        self.assertEqual(len(identities), 1)
        self.assertEqual(identities[0].get("name"), "Microsoft.Windows.Common-Controls")
        self.assertEqual(identities[0].get("version"), "6.0.0.0")
        levels = list(root.iter(ASM_V3 + "requestedExecutionLevel"))
        self.assertEqual([(e.get("level"), e.get("uiAccess")) for e in levels],
                         [("asInvoker", "false")])
        tags = {element.tag.split("}")[1] for element in root.iter()}
        self.assertEqual(tags, {"assembly", "dependency", "dependentAssembly", "assemblyIdentity",
                                "trustInfo", "security", "requestedPrivileges",
                                "requestedExecutionLevel"})

    def test_one_icon_group_of_six_sizes(self):
        groups = resources_of_type(self.pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"])
        self.assertEqual(len(groups), 1)
        data = groups[0][2]
        _, kind, count = struct.unpack("<HHH", data[:6])
        self.assertEqual(kind, 1)
        entries = [struct.unpack("<BBBBHHIH", data[6 + 14 * i:20 + 14 * i]) for i in range(count)]
        icons = {key: image for key, _, image in resources_of_type(self.pe, pefile.RESOURCE_TYPE["RT_ICON"])}
        sizes = []
        for width, height, _, _, _, _, length, icon_id in entries:
            with self.subTest(icon_id=icon_id):
                declared = (width or 256, height or 256)
                self.assertEqual(image_size(icons[icon_id]), declared)
                self.assertEqual(len(icons[icon_id]), length)
                sizes.append(declared[0])
        self.assertEqual(sizes, ICON_SIZES)


class IconSourceTest(unittest.TestCase):
    def test_committed_icon_is_what_the_script_draws(self):
        with tempfile.TemporaryDirectory() as scratch:
            drawn = os.path.join(scratch, "icon.ico")
            subprocess.run([sys.executable, os.path.join(RESOURCES, "draw_icon.py"), drawn],
                           check=True, timeout=300)
            with open(drawn, "rb") as new, open(os.path.join(RESOURCES, "PalveroAudioPlayer.ico"), "rb") as old:
                self.assertEqual(new.read(), old.read())


if __name__ == "__main__":
    unittest.main()
