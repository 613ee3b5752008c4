"""The harness itself, without a machine: the US keyboard map, the reading
of the text screen, the QMP client, and the disk images it makes."""

import json
import os
import shutil
import socket
import string
import tempfile
import threading
import unittest

from tarrowin_e2e import (DiskImageError, Qmp, QmpError, Screen, keys_for_char, list_disk, make_fat_disk,
                          partition_offset, read_disk_file)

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


class QmpTest(unittest.TestCase):
    """A stand-in for QEMU's QMP socket that sends events wherever QEMU may:
    before the greeting and before replies."""

    GREETING = {"QMP": {"version": {}, "capabilities": []}}

    def serve(self, script):
        """Listens on a socket; for each command received, sends the
        messages that `script` maps its name to. Returns the socket path."""
        workdir = tempfile.mkdtemp(prefix="tarrowin-qmp-")
        self.addCleanup(shutil.rmtree, workdir, True)
        path = os.path.join(workdir, "qmp.sock")
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        server.bind(path)
        server.listen(1)
        self.addCleanup(server.close)

        def run():
            connection, _ = server.accept()
            with connection, connection.makefile("rb") as reader:
                for message in script["connect"]:
                    connection.sendall(json.dumps(message).encode() + b"\n")
                for line in reader:
                    for message in script[json.loads(line)["execute"]]:
                        connection.sendall(json.dumps(message).encode() + b"\n")

        thread = threading.Thread(target=run, daemon=True)
        thread.start()
        return path

    def test_events_before_the_greeting_and_the_replies_are_kept_aside(self):
        resume = {"event": "RESUME", "timestamp": {"seconds": 1, "microseconds": 0}}
        stop = {"event": "STOP", "timestamp": {"seconds": 2, "microseconds": 0}}
        path = self.serve({
            "connect": [resume, self.GREETING],
            "qmp_capabilities": [{"return": {}}],
            "query-status": [stop, resume, {"return": {"status": "running"}}],
            "send-key": [stop, {"error": {"class": "GenericError", "desc": "no such key"}}],
        })
        qmp = Qmp(path, timeout=5)
        self.addCleanup(qmp.close)
        self.assertEqual(qmp.execute("query-status"), {"status": "running"})
        with self.assertRaisesRegex(QmpError, "send-key: no such key"):
            qmp.execute("send-key", keys=[])
        self.assertEqual([event["event"] for event in qmp.events], ["RESUME", "STOP", "RESUME", "STOP"])

    def test_a_first_message_that_is_neither_event_nor_greeting_is_refused(self):
        path = self.serve({"connect": [{"return": {}}]})
        with self.assertRaisesRegex(QmpError, "unexpected QMP greeting"):
            Qmp(path, timeout=5)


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
