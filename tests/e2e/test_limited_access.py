"""The limited-access shell ("LA"): the commands that leave the disks alone,
the not-found reply for every disk command, and the colour themes."""

import unittest

from tarrowin_e2e import BOOT_TIMEOUT, COLUMNS, ROWS, VERSION, MachineTest, Session

NOT_FOUND = "Command Not Found, type 'help' for a list of commands."
PROMPT = "> "

HELP = [
    "help / h -- List Of Commands",
    "ver / v -- Version Of The OS",
    "echo / p -- echoes the command",
    "Tarrix / TRX -- Not Implemented",
    "time / t -- Shows The Current Time",
    "theme / th -- Change Theme",
    "beep / b -- Play The 'Beep' Sound",
    "shutdown / s -- Shut Down The Computer/VM",
    "reboot / r -- Restart The Computer/VM",
    "clearscreen / cls -- Clears All Existing Text",
]


DISK_COMMANDS = [
    "diskspace", "d", "add-dir", "md", "rem-dir", "rd", "del-dir", "change-dir", "cd",
    "cd home", "cd h", "addfile", "nf", "removefile", "rf", "copyfile", "fc",
    "writefile", "fw", "appendfile", "fa", "showall", "dir", "displaytext", "dt",
]

THEME_QUESTION = "Choose Theme: Dark, Light, Blue, Dark Blue"
NO_THEME = "Theme Does Not Exist/Its Case Sensitive"
THEMES = [("Light", 0x70), ("Blue", 0x17), ("Dark Blue", 0x10), ("Dark", 0x07)]


class LimitedAccessTest(MachineTest):
    def start(self, **options):
        machine = self.boot(**options)
        machine.wait_for_menu(BOOT_TIMEOUT)
        machine.type_line("LA")
        session = Session(machine)
        session.write(PROMPT)
        screen = session.expect("a cleared screen with the prompt alone")
        self.assertEqual(screen.rows[0], PROMPT.ljust(COLUMNS))
        return session

    def test_information_commands(self):
        session = self.start(extra_args=["-rtc", "base=2023-03-05"])

        for word in ["help", "h"]:
            session.enter(word)
            session.lines(*HELP)
            session.write(PROMPT)
            session.expect("the help list after %r" % word)

        session.enter("cls")
        session.clear()
        session.write(PROMPT)
        session.expect("the screen cleared")

        session.enter("ver")
        session.lines(*VERSION)
        session.write(PROMPT)
        session.expect("the version")

        session.enter("echo")
        session.lines("Text To Echo")
        session.expect("the echo question")
        session.enter("Hello World")
        session.lines("Hello World")
        session.write(PROMPT)
        session.expect("the answer written back")

        session.enter("time")
        session.lines("Current Time Is 05.03.2023")
        session.write(PROMPT)
        session.expect("the date")

        session.enter("TRX")
        session.lines("Command Not Supported/Implemented")
        session.write(PROMPT)
        session.expect("the Tarrix reply")

    def test_disk_commands_are_not_found(self):
        session = self.start()
        batch = (ROWS - 2) // 2
        for first in range(0, len(DISK_COMMANDS), batch):
            session.enter("cls")
            session.clear()
            session.write(PROMPT)
            for word in DISK_COMMANDS[first:first + batch]:
                session.enter(word)
                session.lines(NOT_FOUND)
                session.write(PROMPT)
                # Nothing asks for more: the next line typed is a command.
                session.expect("the not-found reply to %r" % word)

    def test_themes_colour_the_cleared_screen_and_later_output(self):
        session = self.start()
        machine = session.machine
        for answer, attribute in THEMES:
            with self.subTest(theme=answer):
                session.enter("theme")
                session.lines(THEME_QUESTION)
                session.expect("the theme question")
                session.enter(answer)
                session.clear()
                session.write(PROMPT)
                screen = session.expect("the screen cleared for %r" % answer)
                self.assertEqual(self.colours(screen), {attribute}, screen.dump())

                session.enter("ver")
                session.lines(*VERSION)
                session.write(PROMPT)
                screen = session.expect("the version in the new colours")
                self.assertEqual(self.colours(screen), {attribute}, screen.dump())

        # Blue, then answers that are not a theme's exact name.
        session.enter("th")
        session.lines(THEME_QUESTION)
        session.enter("Blue")
        session.clear()
        session.write(PROMPT)
        session.expect("the blue screen")
        for answer in ["dark", "Dark ", "DarkBlue", "", "LIGHT"]:
            with self.subTest(answer=answer):
                session.enter("theme")
                session.lines(THEME_QUESTION)
                session.expect("the theme question")
                session.enter(answer)
                session.lines(NO_THEME)
                session.write(PROMPT)
                screen = session.expect("the refusal of %r" % answer)
                self.assertEqual(self.colours(screen), {0x17}, screen.dump())
        self.assertIsNotNone(machine.screen().find_row(NO_THEME))

    @staticmethod
    def colours(screen):
        return {attribute for row in screen.attributes for attribute in row}


if __name__ == "__main__":
    unittest.main()
