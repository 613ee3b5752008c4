"""The harness itself, without a machine: the US keyboard map, the reading
of the text screen, and the disk images it makes."""

import os
import shutil
import string
import tempfile
import unittest

from tarrowin_e2e import DiskImageError, Screen, keys_for_char, list_disk, make_fat_disk, partition_offset, read_disk_file

# QEMU's names for the keys of a US keyboard's main block.
QEMU_KEYS = set(string.ascii_lowercase) | set(string.digits) | {
    "shift", "spc", "minus", "equal", "bracket_left", "bracket_right", "semicolon",
    "apostrophe", "grave_accent", "backslash", "comma", "dot", "slash", "ret", "tab",
    "backspace",
}


class KeyMapTest(unittest.TestCase):
    def test_every_printable_character_has_known_keys(self):
        for code in range(0x20, 0x7F):
            char = chr(code)
            with self.subTest(char=char):
                keys = keys_for_char(char)
                self.assertTrue(set(keys) <= QEMU_KEYS, keys)
                self.assertEqual(keys[0] == "shift", char in string.ascii_uppercase + '~!@#$%^&*()_+{}|:"<>?')

    def test_shifted_pairs_share_a_key(self):
        for plain, shifted in zip("`1234567890-=[]\\;',./abcz", '~!@#$%^&*()_+{}|:"<>?ABCZ'):
            with self.subTest(pair=plain + shifted):
                self.assertEqual(keys_for_char(shifted), ["shift"] + keys_for_char(plain))

    def test_characters_off_the_keyboard_are_refused(self):
        for char in ["é", "\x01", "\x7f"]:
            with self.subTest(char=repr(char)):
                with self.assertRaises(ValueError):
                    keys_for_char(char)


class ScreenTest(unittest.TestCase):
    def test_cells_rows_and_attributes(self):
        memory = bytearray(b"\x00\x07" * 80 * 25)
        for index, char in enumerate(b"Hi"):
            memory[2 * (80 + index)] = char
            memory[2 * (80 + index) + 1] = 0x0E
        screen = Screen(bytes(memory))
        self.assertEqual(screen.row(0), "")
        self.assertEqual(screen.rows[1], "Hi".ljust(80))
        self.assertEqual(screen.attributes[1][:3], [0x0E, 0x0E, 0x07])
        self.assertEqual(screen.find_row("Hi"), 1)
        self.assertEqual(screen.last_used_row(), 1)
        self.assertEqual(screen.stream(), " " * 80 + "Hi")


class DiskImageTest(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="tarrowin-harness-")
        self.addCleanup(shutil.rmtree, self.workdir, True)

    def test_each_fat_type_holds_the_files_given(self):
        for bits, sizeMib in ((12, 8), (16, 64), (32, 64)):
            with self.subTest(fat=bits):
                path = make_fat_disk(os.path.join(self.workdir, "fat%d.img" % bits), size_mib=sizeMib,
                                     fat_bits=bits, files={"A.TXT": b"one", "Docs/Long Name.txt": b"two\r\n"})
                self.assertEqual(os.path.getsize(path), sizeMib * 1024 * 1024)
                self.assertEqual(partition_offset(path), 1024 * 1024)
                with open(path, "rb") as disk:
                    disk.seek(1024 * 1024 + (0x52 if bits == 32 else 0x36))
                    self.assertEqual(disk.read(5), b"FAT%d" % bits)
                self.assertEqual(sorted(list_disk(path)), ["A.TXT", "Docs"])
                self.assertEqual(list_disk(path, "Docs"), ["Long Name.txt"])
                self.assertEqual(read_disk_file(path, "docs\\long name.txt"), b"two\r\n")
                self.assertEqual(read_disk_file(path, "A.TXT"), b"one")

    def test_failures_of_the_tools_are_errors(self):
        path = make_fat_disk(os.path.join(self.workdir, "disk.img"), fat_bits=16)
        with self.assertRaises(DiskImageError):
            read_disk_file(path, "NOPE.TXT")
        # Too few clusters for FAT16.
        with self.assertRaisesRegex(DiskImageError, "mkfs.fat"):
            make_fat_disk(os.path.join(self.workdir, "small.img"), size_mib=4, fat_bits=16)


if __name__ == "__main__":
    unittest.main()
