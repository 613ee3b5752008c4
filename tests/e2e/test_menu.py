"""The boot-mode menu: every line that is not exactly S, LA or FreeType is
refused with an error and the menu again, below what was there."""

import unittest

from tarrowin_e2e import BOOT_TIMEOUT, MENU_LINES, MachineTest, ROWS

NOT_FOUND = "Error: Boot Option Is Not Available/Not Found"


class MenuTest(MachineTest):
    def test_unknown_options_are_refused_and_the_menu_repeats(self):
        machine = self.boot()
        screen = machine.wait_for_menu(BOOT_TIMEOUT)
        # What the console has written so far, line by line; the screen
        # shows its last rows.
        transcript = [screen.row(row) for row in range(screen.last_used_row() + 1)]

        for keyword in ["s", " S", "la", "freetype", "", "LA ", "Free Type", "SS"]:
            with self.subTest(keyword=keyword):
                machine.type_line(keyword)
                transcript += [keyword.rstrip(), NOT_FOUND] + MENU_LINES
                machine.wait_for(lambda s: self.shows_tail(s, transcript), 20,
                                 "the refusal of %r and the menu" % keyword)

        self.assertGreater(len(transcript), ROWS, "the screen has scrolled")

    @staticmethod
    def shows_tail(screen, transcript):
        used = [screen.row(row) for row in range(screen.last_used_row() + 1)]
        if len(used) < min(len(transcript), ROWS - 1):
            return False
        return used == transcript[-len(used):]


if __name__ == "__main__":
    unittest.main()
