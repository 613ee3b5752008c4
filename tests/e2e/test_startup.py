"""The start-up screen: the banner in yellow, the boot menu in gray, and the
cursor waiting below it."""

import unittest

from tarrowin_e2e import BOOT_TIMEOUT, COLUMNS, MENU_LINES, STARTUP_LINE, MachineTest

YELLOW_ON_BLACK = 0x0E
GRAY_ON_BLACK = 0x07

# "Quenlow" in FIGlet's small font, at full width.
FIGLET_ROWS = [
    "   ___                        _                ",
    "  / _ \\   _  _   ___   _ _   | |  ___  __ __ __",
    " | (_) | | || | / -_) | ' \\  | | / _ \\ \\ V  V /",
    "  \\__\\_\\  \\_,_| \\___| |_||_| |_| \\___/  \\_/\\_/ ",
    " " * 47,
]

STARTUP_ROWS = (
    [STARTUP_LINE, ""]
    + [13 * " " + row.ljust(47) + 12 * " " for row in FIGLET_ROWS]
    + [12 * " " + "Version: 1.6.1", 12 * " ", "Important: This Is Not Affilated With Microsoft"]
)


class StartupTest(MachineTest):
    def test_startup_screen_and_menu(self):
        machine = self.boot()
        screen = machine.wait_for(lambda s: s.row(13) == MENU_LINES[-1], BOOT_TIMEOUT,
                                  "the boot menu on rows 10-13")

        for row, expected in enumerate(STARTUP_ROWS):
            self.assertEqual(screen.rows[row], expected.ljust(COLUMNS), "row %d" % row)
            self.assertEqual(screen.attributes[row], [YELLOW_ON_BLACK] * COLUMNS,
                             "colours of row %d" % row)
        for art in STARTUP_ROWS[2:7]:
            self.assertEqual(len(art), 72)

        for offset, expected in enumerate(MENU_LINES):
            row = 10 + offset
            self.assertEqual(screen.row(row), expected, "row %d" % row)
            self.assertEqual(screen.attributes[row][:len(expected)], [GRAY_ON_BLACK] * len(expected),
                             "colours of row %d" % row)
        for row in range(14, 25):
            self.assertEqual(screen.row(row), "", "row %d" % row)

        # The cursor waits at the start of row 14: typing shows there, and
        # nothing above moves.
        machine.type_text("Ab1")
        typed = machine.wait_for(lambda s: s.row(14) == "Ab1", 10, "the echo on row 14")
        self.assertEqual(typed.rows[:14], screen.rows[:14])
        self.assertEqual(typed.attributes[:14], screen.attributes[:14])


if __name__ == "__main__":
    unittest.main()
