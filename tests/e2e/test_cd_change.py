"""Discs changed while the system runs, as a person at the machine would:
QMP `eject` and `blockdev-change-medium` take a disc out of a drive and put
another in. The kernel is in memory by then, so the boot CD itself can be
changed. Every read of a drive's volume after a change finds the new
disc's files; an empty drive gives a clear failure and the shell goes on.

Volume numbers follow the layout: the hard disk's one partition first,
then the optical drives."""

import os
import subprocess
import unittest

from tarrowin_e2e import (BOOT_TIMEOUT, MachineTest, Session, free_bytes, iso_path, q35_ahci_args,
                          read_disk_file)

SOURCE = "Input Directory (With Filename): "
TARGET = "Target Directory (With Filename): "
NO_DISC = "Exception: There is no disc in the optical drive."
NEW_TEXT = b"from the new disc"


def make_data_iso(path, files):
    """An ISO 9660 image (with Rock Ridge names) holding `files`, a map of
    names to bytes."""
    tree = path + ".tree"
    os.makedirs(tree)
    for name, data in files.items():
        with open(os.path.join(tree, name), "wb") as file:
            file.write(data)
    subprocess.run(["xorriso", "-as", "mkisofs", "-o", path, tree], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return path


def cd_drive(machine, inserted=None):
    """The QMP name of the removable drive holding the image `inserted`, or
    of the first empty one when `inserted` is None."""
    for block in machine.qmp.execute("query-block"):
        if not block.get("removable"):
            continue
        holds = block.get("inserted", {}).get("file")
        if (inserted is None and holds is None) or (inserted is not None and holds == inserted):
            return block["device"]
    raise AssertionError("no drive holds %s" % (inserted or "nothing"))


def eject(machine, drive):
    machine.qmp.execute("eject", device=drive, force=True)


def insert(machine, drive, image):
    machine.qmp.execute("blockdev-change-medium", device=drive, filename=image, format="raw")


class CdChangeTest(MachineTest):
    def copy(self, session, source, target, *lines):
        session.command("fc", (SOURCE, source), (TARGET, target), *lines)

    def test_discs_changed_on_ide_are_read_afresh(self):
        disk = self.make_disk()
        data = make_data_iso(os.path.join(self.workdir, "data.iso"), {"NEW.TXT": NEW_TEXT})
        # The disk on the primary master, an empty drive on the primary
        # slave, the boot CD on the secondary master: 0:\, 1:\ and 2:\.
        machine = self.boot(disks=[disk], extra_args=["-drive", "if=ide,index=1,media=cdrom"])
        boot_drive = cd_drive(machine, iso_path())
        empty_drive = cd_drive(machine)
        machine.wait_for_menu(BOOT_TIMEOUT)
        session = Session(machine)
        session.enter_standard_mode(free_bytes(disk))

        self.copy(session, "2:\\boot\\grub\\grub.cfg", "0:\\grub.txt")
        self.copy(session, "1:\\new.txt", "0:\\x.txt", NO_DISC)
        # A disc put into the drive that was empty at start-up.
        insert(machine, empty_drive, data)
        self.copy(session, "1:\\new.txt", "0:\\new.txt")
        # The boot CD taken out and the data disc put in its place.
        eject(machine, boot_drive)
        insert(machine, boot_drive, data)
        self.copy(session, "2:\\new.txt", "0:\\new2.txt")
        self.copy(session, "2:\\boot\\grub\\grub.cfg", "0:\\x.txt", "Exception: Path part 'boot' not found!")
        eject(machine, boot_drive)
        self.copy(session, "2:\\new.txt", "0:\\x.txt", NO_DISC)
        session.command("dt", ("Filename: ", "new.txt"), NEW_TEXT.decode())
        machine.quit()

        self.assertEqual(read_disk_file(disk, "new.txt"), NEW_TEXT)
        self.assertEqual(read_disk_file(disk, "new2.txt"), NEW_TEXT)
        self.assertTrue(read_disk_file(disk, "grub.txt").startswith(b"set timeout"))

    def test_a_disc_changed_on_sata_is_read_afresh(self):
        disk = self.make_disk()
        data = make_data_iso(os.path.join(self.workdir, "data.iso"), {"NEW.TXT": NEW_TEXT})
        # q35: the disk on an AHCI controller of its own (0:\), the boot CD
        # on the chipset's (1:\).
        machine = self.boot(disks=[], boot_args=q35_ahci_args(disk))
        drive = cd_drive(machine, iso_path())
        machine.wait_for_menu(BOOT_TIMEOUT)
        session = Session(machine)
        session.enter_standard_mode(free_bytes(disk))

        self.copy(session, "1:\\boot\\grub\\grub.cfg", "0:\\grub.txt")
        eject(machine, drive)
        insert(machine, drive, data)
        self.copy(session, "1:\\new.txt", "0:\\new.txt")
        eject(machine, drive)
        self.copy(session, "1:\\new.txt", "0:\\x.txt", NO_DISC)
        machine.quit()

        self.assertEqual(read_disk_file(disk, "new.txt"), NEW_TEXT)


if __name__ == "__main__":
    unittest.main()
