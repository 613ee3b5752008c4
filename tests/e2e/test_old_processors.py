"""The oldest processors and machines the system runs on: an i486 (also
one without 4 MiB pages, which the kernel must then not use), and a Pentium
in an ISA-only PC (no PCI, no ACPI), each with 16 MiB of memory. Each boots
to the menu, and the standard shell reads and writes a FAT disk on IDE."""

import unittest

from tarrowin_e2e import BOOT_TIMEOUT, MachineTest, Session, check_volume, free_bytes, read_disk_file

MACHINES = [
    # name, QEMU arguments, whether the processor has 4 MiB pages
    ("i486", ["-cpu", "486"], True),
    ("i486 without large pages", ["-cpu", "486,-pse"], False),
    ("Pentium on an ISA-only PC", ["-machine", "isapc", "-cpu", "pentium"], True),
]


class OldProcessorTest(MachineTest):
    def test_menu_and_standard_mode(self):
        for index, (name, arguments, large_pages) in enumerate(MACHINES):
            with self.subTest(machine=name):
                disk = self.make_disk("disk%d.img" % index, size_mib=16, fat_bits=16,
                                      files={"HELLO.TXT": b"old iron\r\n"})
                machine = self.boot(disks=[disk], memory=16, extra_args=arguments)
                machine.wait_for_menu(BOOT_TIMEOUT)
                if not large_pages:
                    # QEMU honours 4 MiB pages even where the processor model
                    # lacks them: only the page tables show that the kernel checked.
                    large = [hex(page) for page, flags in sorted(machine.page_mappings().items()) if "P" in flags]
                    if large:
                        self.fail("%d 4 MiB pages, the first at %s" % (len(large), large[0]))
                session = Session(machine)
                session.enter_standard_mode(free_bytes(disk))
                session.command("dt", ("Filename: ", "hello.txt"), "old iron")
                session.command("md", ("Directory Name: ", "docs"), "Directory docs Was Created Successfully.")
                machine.quit()
                check_volume(disk)
                self.assertEqual(read_disk_file(disk, "HELLO.TXT"), b"old iron\r\n")


if __name__ == "__main__":
    unittest.main()
