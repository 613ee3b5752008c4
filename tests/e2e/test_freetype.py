"""Free typing mode: every line is written back as typed, until "reboot" in
any case restarts the machine."""

import unittest

from tarrowin_e2e import BOOT_TIMEOUT, ROWS, STARTUP_LINE, MachineTest


class FreeTypeTest(MachineTest):
    def test_lines_are_written_back_until_reboot(self):
        machine = self.boot()
        machine.wait_for_menu(BOOT_TIMEOUT)
        machine.type_line("FreeType")
        screen = machine.wait_for(lambda s: s.last_used_row() == -1, 20, "a cleared screen")
        # Nothing follows the clear: no boot line, no prompt.
        screen = machine.wait_for_stable()
        self.assertEqual(screen.last_used_row(), -1, screen.dump())

        expected = []
        for line in ["Hello World", "help", "reboot ", "", "x"]:
            machine.type_line(line)
            expected += [line.rstrip(), line.rstrip()]
            wanted = expected + [""] * (ROWS - len(expected))
            machine.wait_for(lambda s: [s.row(r) for r in range(ROWS)] == wanted, 10,
                             "%r written back" % line)
        screen = machine.screen()
        self.assertEqual(screen.find_rows("Hello World"), [0, 1])
        self.assertEqual(screen.find_rows("reboot"), [4, 5])
        self.assertEqual(screen.row(6), "")
        self.assertEqual(screen.row(7), "")
        self.assertEqual(screen.row(8), "x", "the empty line took one row for the typing, one for the reply")

        machine.type_line("ReBoot")
        screen = machine.wait_for(lambda s: s.row(0) == STARTUP_LINE, BOOT_TIMEOUT, "the start-up screen again")
        self.assertIsNone(screen.find_row("Hello World"))
        machine.wait_for_menu(BOOT_TIMEOUT)


if __name__ == "__main__":
    unittest.main()
