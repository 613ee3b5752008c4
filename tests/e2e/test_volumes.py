"""Volume numbers across devices. On a PC: an IDE disk with two FAT
partitions is 0:\\ and 1:\\, the boot CD (ISO 9660, read-only) on the
secondary channel is 2:\\. On q35, where both are SATA devices, the disk is
0:\\ and the CD 1:\\. The standard shell's copy command (fc) takes full
paths, so it moves files between them; the disk is checked afterwards with
mtools and fsck.fat, a copy from the CD against the file as xorriso extracts
it from the ISO."""

import os
import struct
import subprocess
import unittest

from tarrowin_e2e import (BOOT_TIMEOUT, VERSION, MachineTest, Session, check_volume, free_bytes, iso_path,
                          q35_ahci_args, read_disk_file, write_disk_file)

SOURCE = "Input Directory (With Filename): "
TARGET = "Target Directory (With Filename): "


def make_two_partition_disk(path, size_mib=64):
    """An MBR disk with two FAT16 partitions, split at the middle."""
    sectors = size_mib * 1024 * 1024 // 512
    first = (2048, sectors // 2 - 2048)
    second = (sectors // 2, sectors - sectors // 2)
    with open(path, "wb") as disk:
        disk.truncate(sectors * 512)
        for index, (start, count) in enumerate((first, second)):
            disk.seek(446 + 16 * index)
            disk.write(struct.pack("<B3sB3sII", 0, b"\xfe\xff\xff", 0x0E, b"\xfe\xff\xff", start, count))
        disk.seek(510)
        disk.write(b"\x55\xaa")
    for start, count in (first, second):
        subprocess.run(["mkfs.fat", "-F", "16", "--offset", str(start), "-h", str(start), path, str(count // 2)],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return path


def iso_file(name, workdir):
    """A file of the boot ISO, as xorriso reads it."""
    target = os.path.join(workdir, "from-iso")
    subprocess.run(["xorriso", "-osirrox", "on", "-indev", iso_path(), "-extract", name, target],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(target, "rb") as extracted:
        return extracted.read()


class VolumesTest(MachineTest):
    def test_partitions_and_the_cd_are_numbered_volumes(self):
        disk = make_two_partition_disk(os.path.join(self.workdir, "two.img"))
        write_disk_file(disk, "HELLO.TXT", b"hello from the second partition\r\n", partition=1)
        machine = self.boot(disks=[disk])
        machine.wait_for_menu(BOOT_TIMEOUT)
        session = Session(machine)
        session.enter_standard_mode(free_bytes(disk, 0))

        session.command("fc", (SOURCE, "1:\\hello.txt"), (TARGET, "0:\\copy.txt"))
        session.command("fc", (SOURCE, "2:\\boot\\grub\\grub.cfg"), (TARGET, "0:\\grub.txt"))
        # The CD takes no file; the shell goes on.
        session.command("fc", (SOURCE, "0:\\copy.txt"), (TARGET, "2:\\copy.txt"),
                        "Exception: The volume is read-only.")
        session.command("fc", (SOURCE, "2:\\boot\\grub\\grub.cfg"), (TARGET, "2:\\boot\\grub.cfg"),
                        "Exception: The volume is read-only.")
        session.command("ver", *VERSION)
        session.command("fc", (SOURCE, "0:\\grub.txt"), (TARGET, "1:\\grub.txt"))
        machine.quit()

        check_volume(disk, 0)
        check_volume(disk, 1)
        self.assertEqual(read_disk_file(disk, "copy.txt", 0), b"hello from the second partition\r\n")
        grub = iso_file("/boot/grub/grub.cfg", self.workdir)
        self.assertTrue(grub)
        self.assertEqual(read_disk_file(disk, "grub.txt", 0), grub)
        self.assertEqual(read_disk_file(disk, "grub.txt", 1), grub)

    def test_on_q35_the_cd_is_a_sata_drive_after_the_disk(self):
        disk = self.make_disk(files={"HELLO.TXT": b"hello over sata\r\n"})
        machine = self.boot(disks=[], boot_args=q35_ahci_args(disk))
        machine.wait_for_menu(BOOT_TIMEOUT)
        session = Session(machine)
        session.enter_standard_mode(free_bytes(disk))

        session.command("fc", (SOURCE, "1:\\boot\\grub\\grub.cfg"), (TARGET, "0:\\grub.txt"))
        session.command("fc", (SOURCE, "0:\\hello.txt"), (TARGET, "1:\\hello.txt"),
                        "Exception: The volume is read-only.")
        machine.quit()

        check_volume(disk)
        self.assertEqual(read_disk_file(disk, "grub.txt"), iso_file("/boot/grub/grub.cfg", self.workdir))


if __name__ == "__main__":
    unittest.main()
