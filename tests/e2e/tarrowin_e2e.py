"""Drives a Tarrowin machine in QEMU for the end-to-end tests.

QEMU runs headless with a QMP socket. Keys go in through QMP `send-key` (as
PS/2 scancodes, so the kernel's own keyboard driver decodes them) and the
screen comes back by saving the 4000 bytes of VGA text memory at physical
0xB8000 with QMP `pmemsave`. Nothing here knows the kernel's internals: a test
sees only what a person at the machine would see.
"""

import contextlib
import json
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import unittest

COLUMNS = 80
ROWS = 25
VGA_TEXT_ADDRESS = 0xB8000

BOOT_TIMEOUT = float(os.environ.get("TARROWIN_BOOT_TIMEOUT", "60"))
DEFAULT_TIMEOUT = float(os.environ.get("TARROWIN_TIMEOUT", "20"))
# QEMU's PS/2 controller holds only a few scancodes while the guest has not
# read them, so keys go in one at a time at about a typist's pace.
KEY_DELAY = float(os.environ.get("TARROWIN_KEY_DELAY", "0.03"))
KEY_HOLD_MS = 10

# US layout: the QEMU key for each printable ASCII character and whether it
# needs shift.
_UNSHIFTED = {
    " ": "spc", "-": "minus", "=": "equal", "[": "bracket_left",
    "]": "bracket_right", ";": "semicolon", "'": "apostrophe",
    "`": "grave_accent", "\\": "backslash", ",": "comma", ".": "dot",
    "/": "slash", "\n": "ret", "\t": "tab", "\b": "backspace",
}
_SHIFTED = {
    "!": "1", "@": "2", "#": "3", "$": "4", "%": "5", "^": "6", "&": "7",
    "*": "8", "(": "9", ")": "0", "_": "minus", "+": "equal",
    "{": "bracket_left", "}": "bracket_right", ":": "semicolon",
    "\"": "apostrophe", "~": "grave_accent", "|": "backslash",
    "<": "comma", ">": "dot", "?": "slash",
}


def keys_for_char(char):
    """The QEMU key names pressed together to type `char` on a US keyboard."""
    if "a" <= char <= "z" or "0" <= char <= "9":
        return [char]
    if "A" <= char <= "Z":
        return ["shift", char.lower()]
    if char in _UNSHIFTED:
        return [_UNSHIFTED[char]]
    if char in _SHIFTED:
        return ["shift", _SHIFTED[char]]
    raise ValueError("no US-layout key types %r" % char)


def repo_root():
    return os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def iso_path():
    path = os.environ.get("TARROWIN_ISO") or os.path.join(repo_root(), "build", "tarrowin.iso")
    if not os.path.isfile(path):
        raise FileNotFoundError("no kernel ISO at %s: build it with ./tarrowin test "
                                "or set TARROWIN_ISO" % path)
    return path


def q35_ahci_args(disk):
    """QEMU arguments for a q35 machine with `disk` on an AHCI controller of
    its own and the boot CD as -cdrom, which on q35 is the first unit of the
    chipset's second SATA port: neither device is on legacy IDE."""
    return ["-machine", "q35",
            "-device", "ahci,id=ahci",
            "-drive", "id=d0,file=%s,if=none,format=raw" % disk,
            "-device", "ide-hd,drive=d0,bus=ahci.0",
            "-cdrom", iso_path(), "-boot", "d"]


def make_fat_disk(path, size_mib=64, fat_bits=32, label="TARROWIN", files=None):
    """Writes a disk image with an MBR and one partition from 1 MiB to the
    end, formatted FAT`fat_bits` by mkfs.fat. `files` maps paths on the
    volume ("A.TXT", "DOCS/B.TXT") to their bytes."""
    sectors = size_mib * 1024 * 1024 // 512
    start = 2048
    count = sectors - start
    with open(path, "wb") as disk:
        disk.truncate(sectors * 512)
    partition_type = {12: 0x01, 16: 0x0E, 32: 0x0C}[fat_bits]
    # A partition entry: status, CHS start (unused: LBA only), type, CHS
    # end, first sector, sector count.
    entry = struct.pack("<B3sB3sII", 0x00, b"\xfe\xff\xff", partition_type,
                        b"\xfe\xff\xff", start, count)
    with open(path, "r+b") as disk:
        disk.seek(446)
        disk.write(entry)
        disk.seek(510)
        disk.write(b"\x55\xaa")
    command = ["mkfs.fat", "-F", str(fat_bits), "-n", label, "--offset", str(start),
               "-h", str(start), path, str(count // 2)]
    if fat_bits == 32:
        command[1:1] = ["-s", "1"]
    _run_tool(command)
    for name, data in (files or {}).items():
        write_disk_file(path, name, data)
    return path


def partition_offset(path, index=0):
    """The byte offset of the image's partition `index` (0 to 3) in the MBR."""
    with open(path, "rb") as disk:
        mbr = disk.read(512)
    if mbr[510:512] != b"\x55\xaa":
        raise ValueError("%s has no partition table" % path)
    start = struct.unpack_from("<I", mbr, 446 + 16 * index + 8)[0]
    if not start:
        raise ValueError("%s has no partition %d" % (path, index))
    return start * 512


class DiskImageError(Exception):
    pass


def _run_tool(command):
    result = subprocess.run(command, env=dict(os.environ, MTOOLS_SKIP_CHECK="1"),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise DiskImageError("%s failed: %s" % (" ".join(command),
                                                result.stderr.decode("utf-8", "replace").strip()))
    return result.stdout


def _mtools(tool, path, partition, *arguments):
    image = "%s@@%d" % (path, partition_offset(path, partition))
    return _run_tool([tool, "-i", image] + list(arguments))


def write_disk_file(path, name, data, partition=0):
    """Copies `data` to the file `name` ("DOCS/A.TXT") on a FAT partition,
    making the directories above it."""
    parts = name.replace("\\", "/").strip("/").split("/")
    for depth in range(1, len(parts)):
        directory = "::/" + "/".join(parts[:depth])
        with contextlib.suppress(DiskImageError):
            _mtools("mmd", path, partition, directory)
    with tempfile.NamedTemporaryFile() as source:
        source.write(data)
        source.flush()
        _mtools("mcopy", path, partition, "-o", source.name, "::/" + "/".join(parts))


def read_disk_file(path, name, partition=0):
    """The bytes of the file `name` on a FAT partition of the image (with
    the machine stopped, so that nothing is half written)."""
    return _mtools("mtype", path, partition, "::/" + name.replace("\\", "/").strip("/"))


def list_disk(path, directory="", partition=0):
    """The names in a directory of a FAT partition, as stored (long names
    where there are any), without "." and ".."."""
    output = _mtools("mdir", path, partition, "-b", "::/" + directory.replace("\\", "/").strip("/"))
    names = []
    for line in output.decode("utf-8", "replace").splitlines():
        name = line.rstrip("/").rsplit("/", 1)[-1]
        if name and name not in (".", ".."):
            names.append(name)
    return names


def free_bytes(path, partition=0):
    """The free space of a FAT partition in bytes, as mdir counts it."""
    listing = _mtools("mdir", path, partition, "::").decode("utf-8", "replace")
    for line in reversed(listing.splitlines()):
        if line.strip().endswith("bytes free"):
            return int("".join(c for c in line if c.isdigit()))
    raise DiskImageError("mdir shows no free space:\n%s" % listing)


def check_volume(path, partition=0):
    """Runs fsck.fat -n on a copy of a FAT partition (it has no offset
    option) and returns its report; a damaged volume raises DiskImageError."""
    with open(path, "rb") as disk:
        mbr = disk.read(512)
        start, count = struct.unpack_from("<II", mbr, 446 + 16 * partition + 8)
        disk.seek(start * 512)
        with tempfile.NamedTemporaryFile(suffix=".fat") as copy:
            remaining = count * 512
            while remaining:
                chunk = disk.read(min(remaining, 1 << 20))
                if not chunk:
                    break
                copy.write(chunk)
                remaining -= len(chunk)
            copy.flush()
            return _run_tool(["fsck.fat", "-n", copy.name]).decode("utf-8", "replace")


def file_sectors(path, name, partition=0):
    """The absolute disk sectors of the first cluster of file `name`:
    partition start + reserved + FATs + root directory (FAT12/16) +
    (cluster - 2) * sectors per cluster."""
    chain = _mtools("mshowfat", path, partition, "::/" + name.replace("\\", "/").strip("/"))
    text = chain.decode("utf-8", "replace")
    first = int(text[text.index("<") + 1:].split("-")[0].split(">")[0])
    offset = partition_offset(path, partition)
    with open(path, "rb") as disk:
        disk.seek(offset)
        boot = disk.read(512)
    bytesPerSector, sectorsPerCluster, reserved, fats, rootEntries = struct.unpack_from("<HBHBH", boot, 11)
    fatSectors = struct.unpack_from("<H", boot, 22)[0] or struct.unpack_from("<I", boot, 36)[0]
    rootSectors = (rootEntries * 32 + bytesPerSector - 1) // bytesPerSector
    sector = (offset // 512 + reserved + fats * fatSectors + rootSectors
              + (first - 2) * sectorsPerCluster)
    return range(sector, sector + sectorsPerCluster)


# What the system shows after start-up, for tests that go past it.
STARTUP_LINE = "Tarrowin Cosmos Edition Runned Successfully."
MENU_LINES = [
    "Please Choose A Option To Boot:",
    "Normal/Standard (Type 'S')",
    "Limited Access/NFM (Type 'LA')",
    "Unconstrained Typing Mode (Reboot is Only Command) (Type 'FreeType')",
]


class Transcript:
    """What the console has written since the screen was last cleared, kept
    to know what the screen must show: lines wrap at column 80, and once
    they fill the screen it shows the last 25 rows, the cursor's the last."""

    def __init__(self):
        self.lines = [""]

    def write(self, text):
        for index, part in enumerate(text.split("\n")):
            if index:
                self.lines.append("")
            self.lines[-1] += part

    def write_line(self, text=""):
        self.write(text + "\n")

    def clear(self):
        self.lines = [""]

    def rows(self):
        rows = []
        for line in self.lines:
            # A character in the last column moves the cursor to the next
            # row, so a line of 80 takes two rows.
            rows += [line[i:i + COLUMNS].rstrip() for i in range(0, len(line) // COLUMNS * COLUMNS + 1, COLUMNS)]
        rows = rows[-ROWS:]
        return rows + [""] * (ROWS - len(rows))

    def shown_by(self, screen):
        return [screen.row(r) for r in range(ROWS)] == self.rows()


class Screen:
    """One picture of the 80x25 text screen: `rows` as strings (a NUL cell
    shows as a blank, as on the monitor) and `attributes` as lists of bytes."""

    def __init__(self, memory):
        memory = memory[:COLUMNS * ROWS * 2].ljust(COLUMNS * ROWS * 2, b"\0")
        chars = bytes(b if b else 0x20 for b in memory[0::2]).decode("cp437")
        attrs = memory[1::2]
        self.raw = memory
        self.rows = [chars[r * COLUMNS:(r + 1) * COLUMNS] for r in range(ROWS)]
        self.attributes = [list(attrs[r * COLUMNS:(r + 1) * COLUMNS]) for r in range(ROWS)]

    def row(self, index):
        return self.rows[index].rstrip()

    @property
    def text(self):
        return "\n".join(self.row(r) for r in range(ROWS))

    def stream(self):
        """The rows joined as the console writes them (a line that wraps at
        column 80 reads on), up to the last character that is not blank."""
        return "".join(self.rows).rstrip()

    def find_row(self, text, start=0):
        """The first row at or after `start` holding `text`, or None."""
        for index in range(start, ROWS):
            if text in self.rows[index]:
                return index
        return None

    def find_rows(self, text):
        return [index for index in range(ROWS) if text in self.rows[index]]

    def last_used_row(self):
        """The last row that is not blank, or -1 on an empty screen."""
        for index in range(ROWS - 1, -1, -1):
            if self.rows[index].strip():
                return index
        return -1

    def dump(self):
        lines = ["+" + "-" * COLUMNS + "+"]
        for index in range(ROWS):
            lines.append("|%s| %2d" % (self.rows[index], index))
        lines.append("+" + "-" * COLUMNS + "+")
        return "\n".join(lines)

    def __eq__(self, other):
        return isinstance(other, Screen) and self.raw == other.raw

    def __repr__(self):
        return "Screen(\n%s\n)" % self.dump()


class QmpError(Exception):
    pass


class Qmp:
    def __init__(self, path, timeout):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.socket.connect(path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                self.socket.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.socket.settimeout(timeout)
        self.reader = self.socket.makefile("rb")
        self.events = []
        # A busy QEMU may send an event (RESUME) before its greeting.
        while True:
            message = self._read()
            if "QMP" in message:
                break
            if "event" not in message:
                raise QmpError("unexpected QMP greeting %r" % message)
            self.events.append(message)
        self.execute("qmp_capabilities")

    def _read(self):
        line = self.reader.readline()
        if not line:
            raise QmpError("QEMU closed the QMP connection")
        return json.loads(line)

    def execute(self, command, **arguments):
        message = {"execute": command}
        if arguments:
            message["arguments"] = arguments
        self.socket.sendall(json.dumps(message).encode() + b"\n")
        # The reply is the first message with a result or an error; events
        # may come before it.
        while True:
            reply = self._read()
            if "error" in reply:
                raise QmpError("%s: %s" % (command, reply["error"].get("desc")))
            if "return" in reply:
                return reply["return"]
            self.events.append(reply)

    def close(self):
        with contextlib.suppress(OSError):
            self.reader.close()
            self.socket.close()


class Machine:
    """A QEMU PC booting the Tarrowin ISO. Use as a context manager: QEMU is
    always killed on the way out.

    disks: raw images on the IDE channels in disk order (primary master,
    primary slave); the CD drive is the secondary master. boot_args, when
    given, replace that device set-up whole (for machines built another
    way); extra_args are added at the end. audio_wav records the PC
    speaker to a WAV file.
    """

    def __init__(self, iso=None, disks=(), memory=128, audio_wav=None,
                 boot_args=None, extra_args=(), name="tarrowin"):
        self.iso = iso or iso_path()
        self.workdir = tempfile.mkdtemp(prefix="tarrowin-e2e-")
        self.qmp_path = os.path.join(self.workdir, "qmp.sock")
        self.memory_path = os.path.join(self.workdir, "vga.bin")
        self.serial_path = os.path.join(self.workdir, "serial.log")
        self.log_path = os.path.join(self.workdir, "qemu.log")
        self.last_screen = None
        command = ["qemu-system-i386", "-name", name, "-display", "none",
                   "-qmp", "unix:%s,server=on,wait=off" % self.qmp_path,
                   "-m", str(memory), "-nic", "none", "-monitor", "none",
                   "-serial", "file:%s" % self.serial_path]
        if audio_wav:
            command += ["-audiodev", "wav,id=snd0,path=%s" % audio_wav]
        else:
            command += ["-audiodev", "none,id=snd0"]
        command += ["-machine", "pc,pcspk-audiodev=snd0"]
        if boot_args is None:
            if len(disks) > 2:
                raise ValueError("the CD takes the secondary channel: at most two disks")
            for index, disk in enumerate(disks):
                command += ["-drive", "file=%s,format=raw,if=ide,index=%d" % (disk, index)]
            command += ["-drive", "file=%s,media=cdrom,if=ide,index=2,readonly=on" % self.iso,
                        "-boot", "d"]
        else:
            command += boot_args
        command += list(extra_args)
        self.command = command
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=subprocess.STDOUT)
        try:
            self.qmp = Qmp(self.qmp_path, timeout=30)
        except Exception:
            self.kill()
            raise

    def __enter__(self):
        return self

    def __exit__(self, excType, excValue, traceback):
        if excType is not None:
            self.report()
        self.kill()
        return False

    # Keyboard

    def send_key(self, *names, hold_ms=KEY_HOLD_MS):
        """Presses the named QEMU keys together ("shift", "a"), then lets go."""
        keys = [{"type": "qcode", "data": name} for name in names]
        self.qmp.execute("send-key", keys=keys, **{"hold-time": hold_ms})
        time.sleep(KEY_DELAY + hold_ms / 1000.0)

    def type_text(self, text):
        for char in text:
            self.send_key(*keys_for_char(char))

    def type_line(self, text, timeout=DEFAULT_TIMEOUT):
        """Types `text`, waits until its echo ends the screen's text, then
        presses Enter."""
        before = self.screen()
        self.type_text(text)
        if text.strip():
            wanted = text.rstrip()
            self.wait_for(lambda s: s != before and s.stream().endswith(wanted), timeout,
                          "the echo of %r" % text)
        else:
            # Blanks or nothing: there is no text to see, only a moved cursor.
            time.sleep(0.2)
        self.send_key("ret")

    # Screen

    def screen(self):
        if os.path.exists(self.memory_path):
            os.unlink(self.memory_path)
        self.qmp.execute("pmemsave", val=VGA_TEXT_ADDRESS, size=COLUMNS * ROWS * 2,
                         filename=self.memory_path)
        with open(self.memory_path, "rb") as dump:
            self.last_screen = Screen(dump.read())
        return self.last_screen

    def wait_for(self, condition, timeout=DEFAULT_TIMEOUT, what=None):
        """Polls the screen until `condition` (a text on the screen, or a
        function of the Screen) holds; returns that screen. Fails with the
        last screen when time runs out or QEMU has gone."""
        if isinstance(condition, str):
            text = condition
            what = what or repr(text)
            condition = lambda s: text in s.text or text in s.stream()
        deadline = time.monotonic() + timeout
        while True:
            if self.process.poll() is not None:
                raise AssertionError("QEMU exited (%s) while waiting for %s"
                                     % (self.process.returncode, what or "the screen"))
            current = self.screen()
            if condition(current):
                return current
            if time.monotonic() > deadline:
                raise AssertionError("timed out after %.0f s waiting for %s; screen:\n%s"
                                     % (timeout, what or "the screen", current.dump()))
            time.sleep(0.1)

    def wait_for_stable(self, quiet=0.5, timeout=DEFAULT_TIMEOUT):
        """Waits until the screen has not changed for `quiet` seconds."""
        deadline = time.monotonic() + timeout
        last = self.screen()
        since = time.monotonic()
        while time.monotonic() < deadline:
            time.sleep(0.1)
            current = self.screen()
            if current != last:
                last, since = current, time.monotonic()
            elif time.monotonic() - since >= quiet:
                return current
        raise AssertionError("the screen kept changing for %.0f s:\n%s" % (timeout, last.dump()))

    def wait_for_menu(self, timeout=BOOT_TIMEOUT):
        """Waits for the boot-mode menu at the bottom of the screen's text."""
        return self.wait_for(lambda s: s.stream().endswith(MENU_LINES[-1]) and
                             s.find_row(MENU_LINES[0]) is not None, timeout, "the boot menu")

    # Memory

    def page_mappings(self):
        """The guest's page mappings as QEMU's monitor lists them (`info
        tlb`): {virtual page address: flags}, the flags as the monitor's
        letters without the dashes: P a 4 MiB page, C caching disabled, T
        write-through, W writable, A and D accessed and dirty."""
        listing = self.qmp.execute("human-monitor-command", **{"command-line": "info tlb"})
        mappings = {}
        for line in listing.splitlines():
            virtual, _physical, flags = line.replace(":", "").split()
            mappings[int(virtual, 16)] = flags.replace("-", "")
        return mappings

    # Life cycle

    def quit(self):
        with contextlib.suppress(Exception):
            self.qmp.execute("quit")
        with contextlib.suppress(subprocess.TimeoutExpired):
            self.process.wait(timeout=5)
        self.kill()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if hasattr(self, "qmp"):
            self.qmp.close()
        self.log.close()
        shutil.rmtree(self.workdir, ignore_errors=True)

    def report(self):
        """Prints what helps to see a failure: the last screen, QEMU's
        output and the serial log."""
        with contextlib.suppress(Exception):
            if self.process.poll() is None:
                self.screen()
        parts = ["QEMU: %s" % " ".join(self.command)]
        if self.last_screen is not None:
            parts.append("last screen:\n" + self.last_screen.dump())
        for title, path in (("QEMU output", self.log_path), ("serial", self.serial_path)):
            with contextlib.suppress(OSError):
                # After kill() the log is closed and the files are gone.
                if not self.log.closed:
                    self.log.flush()
                with open(path, "rb") as log:
                    data = log.read()[-4000:].decode("utf-8", "replace").strip()
                if data:
                    parts.append("%s:\n%s" % (title, data))
        print("\n".join(parts), flush=True)


# The standard shell's prompt at the first volume's root.
STANDARD_ROOT = "R:\\ > "
# What `ver` writes, in both shells.
VERSION = [
    "Tarrowin Version 1.6.1 Public Alpha Release",
    "Made Using COSMOS User Kit Latest Version",
    "",
    "Started Development On 15.09.2023 (Probably)",
    "Not Affilated With Microsoft",
    "",
]
# The question of the commands that write, append to or show a file.
FILE_NAME_QUESTION = "Please Specify Filename (It Will Automatically Check For The File In The Current Directory): "


class Session:
    """Types at a shell and checks the whole screen against what the console
    must have written: the prompts, the typed lines and the replies, and
    nothing else."""

    def __init__(self, machine):
        self.machine = machine
        self.transcript = Transcript()

    def clear(self):
        self.transcript.clear()

    def write(self, text):
        """Text the system writes with no line end (a prompt)."""
        self.transcript.write(text)

    def lines(self, *lines):
        """Lines the system writes."""
        for line in lines:
            self.transcript.write_line(line)

    def enter(self, line):
        """Types a line and Enter, as its echo shows."""
        self.machine.type_line(line)
        self.transcript.write_line(line)

    def expect(self, what=None, timeout=DEFAULT_TIMEOUT):
        """Waits until the screen shows exactly the transcript; returns it."""
        expected = "\n".join("|%s" % row for row in self.transcript.rows())
        return self.machine.wait_for(self.transcript.shown_by, timeout,
                                     "%s, the screen:\n%s\n" % (what or "the transcript", expected))

    def enter_standard_mode(self, free):
        """Chooses S at the boot menu: the first screen shows `free` bytes
        available and the prompt at the root."""
        self.machine.type_line("S")
        self.clear()
        self.lines("Current Disk Space Available (In Bytes): %d" % free)
        self.write(STANDARD_ROOT)
        self.expect("the first screen of the standard mode")

    def command(self, line, *steps, prompt=STANDARD_ROOT):
        """Types a command line, then goes through `steps` in order: a text
        is a line the command writes, a (question, answer) pair a question
        it asks and the answer typed. Expects the next prompt at the end."""
        self.enter(line)
        for step in steps:
            if isinstance(step, str):
                self.lines(step)
                continue
            question, answer = step
            self.write(question)
            self.expect("the question %r" % question)
            self.enter(answer)
        self.write(prompt)
        return self.expect("the end of %r" % line)


class MachineTest(unittest.TestCase):
    """A test case with a fresh disk image per test and helpers to boot."""

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="tarrowin-test-")
        self.addCleanup(shutil.rmtree, self.workdir, True)
        self._problemsBefore = self._problem_count()

    def _problem_count(self):
        result = getattr(getattr(self, "_outcome", None), "result", None)
        if result is None:
            return 0
        return len(getattr(result, "failures", ())) + len(getattr(result, "errors", ()))

    def make_disk(self, name="disk.img", **options):
        return make_fat_disk(os.path.join(self.workdir, name), **options)

    def boot(self, disks=None, **options):
        """Starts a machine with one blank FAT32 disk unless told otherwise;
        it is killed when the test ends, its last screen printed on failure."""
        if disks is None:
            disks = [self.make_disk()]
        machine = Machine(disks=disks, **options)
        self.addCleanup(self._finish, machine)
        return machine

    def _finish(self, machine):
        if self._problem_count() > self._problemsBefore:
            machine.report()
        machine.kill()
