"""A q35 machine, whose disks are SATA: the FAT disk on an AHCI controller
of its own, the boot CD on the chipset's built-in AHCI controller. The
standard shell ("S") mounts the disk and its commands change it; mtools and
fsck.fat check the result with the machine stopped."""

import unittest

from tarrowin_e2e import (BOOT_TIMEOUT, FILE_NAME_QUESTION, MachineTest, Session, check_volume, free_bytes,
                          list_disk, q35_ahci_args, read_disk_file)


# Mass storage, SATA, AHCI.
AHCI_CLASS = 0x0106


class AhciTest(MachineTest):
    def boot_q35(self, disk):
        return self.boot(disks=[], boot_args=q35_ahci_args(disk))

    def test_standard_mode_on_an_ahci_disk(self):
        disk = self.make_disk(files={"HELLO.TXT": b"from the host\r\n"})
        machine = self.boot_q35(disk)
        machine.wait_for_menu(BOOT_TIMEOUT)
        session = Session(machine)
        session.enter_standard_mode(free_bytes(disk))

        session.command("dt", ("Filename: ", "hello.txt"), "from the host")
        session.command("md", ("Directory Name: ", "docs"), "Directory docs Was Created Successfully.")
        session.command("nf", ("Specify Your Filename To Create (With File Extension): ", "notes.txt"),
                        "File With Filename notes.txt Was Created Successfully")
        session.command("fw", (FILE_NAME_QUESTION, "notes.txt"),
                        ("Specify The Text To Write (Multiple Lines Not Supported Yet): ", "Written Over SATA"))
        session.command("fc", ("Input Directory (With Filename): ", "R:\\notes.txt"),
                        ("Target Directory (With Filename): ", "R:\\docs\\copy.txt"))
        machine.quit()

        check_volume(disk)
        self.assertEqual(sorted(list_disk(disk)), ["HELLO.TXT", "docs", "notes.txt"])
        self.assertEqual(read_disk_file(disk, "notes.txt"), b"Written Over SATA")
        self.assertEqual(read_disk_file(disk, "docs/copy.txt"), b"Written Over SATA")

    def test_controller_registers_are_mapped_uncached(self):
        machine = self.boot_q35(self.make_disk())
        machine.wait_for_menu(BOOT_TIMEOUT)
        windows = [(region["address"], region["size"])
                   for bus in machine.qmp.execute("query-pci") for device in bus["devices"]
                   if device["class_info"]["class"] == AHCI_CLASS
                   for region in device["regions"] if region["bar"] == 5]
        self.assertEqual(len(windows), 2)  # the chipset's and the added one
        mappings = machine.page_mappings()
        for address, size in windows:
            for page in range(address & ~0xFFF, address + size, 0x1000):
                flags = mappings.get(page, "not mapped as a page of its own")
                self.assertTrue({"C", "T"} <= set(flags), "%#x: %s" % (page, flags))
        # Memory stays cached.
        self.assertNotIn("C", mappings[0x200000])


if __name__ == "__main__":
    unittest.main()
