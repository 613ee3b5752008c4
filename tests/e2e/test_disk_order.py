"""Hard disks come before optical drives: with the boot CD as the IDE
primary master and the only disk as the secondary slave, the standard shell
("S") opens on the disk, which is 0:\\, and the CD is 1:\\."""

import unittest

from tarrowin_e2e import BOOT_TIMEOUT, MachineTest, Session, check_volume, free_bytes, iso_path, read_disk_file


class DiskOrderTest(MachineTest):
    def test_disk_on_the_secondary_slave_is_the_first_volume(self):
        disk = self.make_disk(files={"HELLO.TXT": b"on the secondary slave\r\n"})
        machine = self.boot(disks=[], boot_args=[
            "-drive", "file=%s,media=cdrom,if=ide,index=0,readonly=on" % iso_path(),
            "-drive", "file=%s,format=raw,if=ide,index=3" % disk,
            "-boot", "d"])
        machine.wait_for_menu(BOOT_TIMEOUT)
        session = Session(machine)
        session.enter_standard_mode(free_bytes(disk))

        session.command("dt", ("Filename: ", "hello.txt"), "on the secondary slave")
        session.command("fc", ("Input Directory (With Filename): ", "1:\\boot\\grub\\grub.cfg"),
                        ("Target Directory (With Filename): ", "0:\\grub.txt"))
        machine.quit()

        check_volume(disk)
        self.assertIn(b"multiboot2", read_disk_file(disk, "grub.txt"))


if __name__ == "__main__":
    unittest.main()
