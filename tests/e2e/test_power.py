"""Power commands: shutdown turns the machine off (QEMU ends by itself),
reboot brings the start-up screen back."""

import subprocess
import unittest

from tarrowin_e2e import BOOT_TIMEOUT, STARTUP_LINE, MachineTest, Session

POWER_OFF_TIMEOUT = 30


class PowerTest(MachineTest):
    def start(self, mode, prompt, disk):
        machine = self.boot(disks=[self.make_disk(disk)])
        machine.wait_for_menu(BOOT_TIMEOUT)
        machine.type_line(mode)
        machine.wait_for(lambda s: s.row(s.last_used_row()) == prompt.rstrip(), BOOT_TIMEOUT, "the prompt")
        return machine

    def test_shutdown_powers_the_machine_off(self):
        for mode, prompt, word in [("LA", "> ", "shutdown"), ("LA", "> ", "s"), ("S", "R:\\ > ", "SHUTDOWN")]:
            with self.subTest(mode=mode, word=word):
                machine = self.start(mode, prompt, "%s-%s.img" % (mode, word))
                machine.type_line(word)
                try:
                    code = machine.process.wait(timeout=POWER_OFF_TIMEOUT)
                except subprocess.TimeoutExpired:
                    self.fail("QEMU still runs %d s after %r:\n%s"
                              % (POWER_OFF_TIMEOUT, word, machine.screen().dump()))
                self.assertEqual(code, 0)

    def test_reboot_brings_the_start_up_screen_back(self):
        machine = self.boot()
        machine.wait_for_menu(BOOT_TIMEOUT)
        for word in ["reboot", "r"]:
            with self.subTest(word=word):
                machine.type_line("LA")
                session = Session(machine)
                session.write("> ")
                session.enter("ver")
                session.lines("Tarrowin Version 1.6.1 Public Alpha Release",
                              "Made Using COSMOS User Kit Latest Version", "",
                              "Started Development On 15.09.2023 (Probably)", "Not Affilated With Microsoft", "")
                session.write("> ")
                session.expect("the version")
                machine.type_line(word)
                screen = machine.wait_for(lambda s: s.row(0) == STARTUP_LINE, BOOT_TIMEOUT, "the start-up screen")
                self.assertIsNone(screen.find_row("Tarrowin Version"), screen.dump())
                machine.wait_for_menu(BOOT_TIMEOUT)
        self.assertIsNone(machine.process.poll(), "the machine still runs")


if __name__ == "__main__":
    unittest.main()
