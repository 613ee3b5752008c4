"""A machine without a disk the kernel can drive: the CD the system booted
from sits on a virtio disk, which the kernel has no driver for, and the IDE
channels are empty. Start-up fails for good with the reason on the screen."""

import time
import unittest

from tarrowin_e2e import BOOT_TIMEOUT, MachineTest, iso_path

WHITE_ON_BLACK = 0x0F
HEADLINE = "Exception occurred while running kernel:"
REASON = "Exception: No disks found!"


class NoDiskTest(MachineTest):
    def test_start_up_stops_with_no_disks_found(self):
        boot_args = [
            # No default devices: no IDE CD drive, no floppy.
            "-nodefaults", "-vga", "std",
            "-drive", "file=%s,if=none,id=boot,format=raw,readonly=on" % iso_path(),
            "-device", "virtio-blk-pci,drive=boot,bootindex=0",
        ]
        machine = self.boot(disks=[], boot_args=boot_args)
        screen = machine.wait_for(lambda s: s.find_row(HEADLINE) is not None and
                                  s.find_row(REASON) is not None, BOOT_TIMEOUT, "the failure")
        row = screen.find_row(HEADLINE)
        self.assertEqual(screen.row(row), HEADLINE)
        self.assertEqual(screen.row(row + 1), REASON)
        for line, text in ((row, HEADLINE), (row + 1, REASON)):
            self.assertEqual(screen.attributes[line][:len(text)], [WHITE_ON_BLACK] * len(text),
                             "colours of row %d" % line)

        # The machine has stopped: keys change nothing.
        settled = machine.wait_for_stable()
        machine.type_text("S\nhelp\n")
        time.sleep(1)
        self.assertEqual(machine.screen(), settled)


if __name__ == "__main__":
    unittest.main()
