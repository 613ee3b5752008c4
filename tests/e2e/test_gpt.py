"""A disk with a GUID partition table (made by sfdisk, protective MBR and
all): the standard shell ("S") opens on its FAT32 partition, shows that
volume's free space, and writes to it; mtools and fsck.fat check the
partition afterwards. With the primary header damaged the backup at the
disk's end serves, and COM1 says so while the screen does not."""

import os
import subprocess
import tempfile
import unittest

from tarrowin_e2e import BOOT_TIMEOUT, FILE_NAME_QUESTION, MachineTest, Session

START = 2048


def make_gpt_disk(path, size_mib=64):
    """A GPT disk with one FAT32 partition from 1 MiB to the last usable
    sector; returns its byte offset and length."""
    with open(path, "wb") as disk:
        disk.truncate(size_mib * 1024 * 1024)
    subprocess.run(["sfdisk", "--quiet", "--no-reread", "--no-tell-kernel", path],
                   input=b"label: gpt\nstart=%d, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n" % START, check=True)
    layout = subprocess.run(["sfdisk", "--dump", path], check=True, stdout=subprocess.PIPE).stdout.decode()
    line = next(row for row in layout.splitlines() if row.startswith(path))
    size = int(line.split("size=")[1].split(",")[0])
    subprocess.run(["mkfs.fat", "-F", "32", "-s", "1", "--offset", str(START), path, str(size // 2)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return START * 512, size * 512


def mtools(tool, path, offset, *arguments):
    return subprocess.run([tool, "-i", "%s@@%d" % (path, offset)] + list(arguments), check=True,
                          env=dict(os.environ, MTOOLS_SKIP_CHECK="1"), stdout=subprocess.PIPE).stdout


def free_bytes(path, offset):
    for line in reversed(mtools("mdir", path, offset, "::").decode().splitlines()):
        if line.strip().endswith("bytes free"):
            return int("".join(c for c in line if c.isdigit()))
    raise AssertionError("mdir shows no free space")


class GptTest(MachineTest):
    def test_standard_mode_on_a_gpt_disk(self):
        disk = os.path.join(self.workdir, "gpt.img")
        offset, length = make_gpt_disk(disk)
        machine = self.boot(disks=[disk])
        machine.wait_for_menu(BOOT_TIMEOUT)
        session = Session(machine)
        session.enter_standard_mode(free_bytes(disk, offset))

        session.command("nf", ("Specify Your Filename To Create (With File Extension): ", "notes.txt"),
                        "File With Filename notes.txt Was Created Successfully")
        session.command("fw", (FILE_NAME_QUESTION, "notes.txt"),
                        ("Specify The Text To Write (Multiple Lines Not Supported Yet): ", "Written On GPT"))
        machine.quit()

        self.assertEqual(mtools("mtype", disk, offset, "::/notes.txt"), b"Written On GPT")
        with open(disk, "rb") as image, tempfile.NamedTemporaryFile(suffix=".fat") as copy:
            image.seek(offset)
            copy.write(image.read(length))
            copy.flush()
            subprocess.run(["fsck.fat", "-n", copy.name], check=True, stdout=subprocess.DEVNULL)

    def test_damaged_primary_header_falls_back_to_the_backup(self):
        disk = os.path.join(self.workdir, "gpt.img")
        offset, _ = make_gpt_disk(disk)
        with open(disk, "r+b") as image:
            # A byte of the disk GUID, under the header's CRC32, inverted: the
            # GUID is random, so no fixed value is sure to change it.
            image.seek(512 + 56)
            byte = image.read(1)[0]
            image.seek(512 + 56)
            image.write(bytes([byte ^ 0xFF]))
        machine = self.boot(disks=[disk])
        machine.wait_for_menu(BOOT_TIMEOUT)
        session = Session(machine)
        session.enter_standard_mode(free_bytes(disk, offset))
        with open(machine.serial_path, "rb") as serial:
            log = serial.read().decode("ascii", "replace")
        machine.quit()

        self.assertIn("Disk 0: partition table: the primary GPT header is damaged (header CRC32 mismatch); "
                      "the backup is used\r\n", log)


if __name__ == "__main__":
    unittest.main()
