"""The standard shell ("S") on a partitioned FAT disk: the commands typed on
the keyboard, the screen read back, and the disk checked afterwards with
mtools and fsck.fat."""

import os
import unittest

from tarrowin_e2e import (BOOT_TIMEOUT, FILE_NAME_QUESTION, STANDARD_ROOT, VERSION, MachineTest, Session, check_volume,
                          file_sectors, free_bytes, list_disk, read_disk_file)

DOCS = "R:\\docs > "


class StandardModeTest(MachineTest):
    def start(self, disk, drive=None):
        """Boots with `disk` as the first IDE disk (or `drive`, a QEMU file
        name that reads it), chooses S and checks the first screen against
        mdir's free space."""
        machine = self.boot(disks=[drive or disk])
        machine.wait_for_menu(BOOT_TIMEOUT)
        session = Session(machine)
        session.enter_standard_mode(free_bytes(disk))
        return session

    def stop(self, session, disk):
        session.machine.quit()
        check_volume(disk)

    def test_first_screen_and_diskspace_show_the_free_space(self):
        for bits, size in ((12, 8), (16, 64), (32, 64)):
            with self.subTest(fat=bits):
                disk = self.make_disk("fat%d.img" % bits, fat_bits=bits, size_mib=size,
                                      files={"README.TXT": b"x" * 3000})
                free = free_bytes(disk)
                session = self.start(disk)
                session.command("d", "Kernel Might Break, Continue At Your Own Risk.", ("Confirm: ", "n"))
                session.command("diskspace", "Kernel Might Break, Continue At Your Own Risk.", ("Confirm: ", "y"),
                                "Available Disk Space (In Bytes): %d" % free)
                self.stop(session, disk)
                self.assertEqual(free_bytes(disk), free)

    def test_directory_commands(self):
        disk = self.make_disk()
        session = self.start(disk)
        session.command("md", ("Directory Name: ", "docs"), "Directory docs Was Created Successfully.")
        session.command("cd", ("Go To Directory (Directory Name): ", "docs"), prompt=DOCS)
        # md makes its directory below the volume root, wherever one is.
        session.command("md", ("Directory Name: ", "sub"), "Directory sub Was Created Successfully.",
                        prompt=DOCS)
        session.command("dir", "Files:", "Folders:", prompt=DOCS)
        session.command("cd h")
        session.command("md", ("Directory Name: ", "empty"), "Directory empty Was Created Successfully.")
        session.command("dir", "Files:", "Folders:", "docs", "sub", "empty")
        session.command("rd", ("Directory Name: ", "empty"))
        session.command("showall", "Files:", "Folders:", "docs", "sub")
        self.stop(session, disk)

        self.assertEqual(sorted(list_disk(disk)), ["docs", "sub"])
        self.assertEqual(list_disk(disk, "docs"), [])

    def test_file_commands_and_file_text(self):
        disk = self.make_disk(files={"LINES.TXT": b"first line\r\nsecond line\r\n\r\nlast line\r\n"})
        session = self.start(disk)
        session.command("md", ("Directory Name: ", "docs"), "Directory docs Was Created Successfully.")
        session.command("nf", ("Specify Your Filename To Create (With File Extension): ", "notes.txt"),
                        "File With Filename notes.txt Was Created Successfully")
        session.command("fw", (FILE_NAME_QUESTION, "notes.txt"),
                        ("Specify The Text To Write (Multiple Lines Not Supported Yet): ", "Hello World"))
        session.command("fc", ("Input Directory (With Filename): ", "R:\\notes.txt"),
                        ("Target Directory (With Filename): ", "R:\\docs\\copy.txt"))
        for text in ["one", "two"]:
            session.command("fa", (FILE_NAME_QUESTION, "log.txt"),
                            ("Specify The Text To Append (Multiple Lines Not Supported Yet): ", text))
        # From here on the screen scrolls.
        session.command("dt", ("Filename: ", "log.txt"), "onetwo")
        session.command("dt", ("Filename: ", "lines.txt"),
                        "first line", "second line", "", "last line")
        session.command("nf", ("Specify Your Filename To Create (With File Extension): ", "gone.txt"),
                        "File With Filename gone.txt Was Created Successfully")
        session.command("rf", ("Specify Your Filename To Delete (With File Extension): ", "gone.txt"))
        session.command("cd", ("Go To Directory (Directory Name): ", "docs"), prompt=DOCS)
        session.command("dt", ("Filename: ", "copy.txt"), "Hello World", prompt=DOCS)
        session.command("dir", "Files:", "copy.txt", "Folders:", prompt=DOCS)
        self.stop(session, disk)

        self.assertEqual(read_disk_file(disk, "notes.txt"), b"Hello World")
        self.assertEqual(read_disk_file(disk, "docs/copy.txt"), b"Hello World")
        self.assertEqual(read_disk_file(disk, "log.txt"), b"onetwo")
        self.assertEqual(sorted(list_disk(disk)), ["LINES.TXT", "docs", "log.txt", "notes.txt"])

    def test_a_failure_that_escapes_a_command_does_not_stop_the_machine(self):
        disk = self.make_disk()
        session = self.start(disk)
        session.command("dt", ("Filename: ", "missing.txt"),
                        "Exception: File not existing but Open Requested")
        session.command("fc", ("Input Directory (With Filename): ", "R:\\missing.txt"),
                        ("Target Directory (With Filename): ", "R:\\target.txt"),
                        "Exception: File not existing but Open Requested")
        session.command("ver", *VERSION)
        session.command("nf", ("Specify Your Filename To Create (With File Extension): ", "after.txt"),
                        "File With Filename after.txt Was Created Successfully")
        self.stop(session, disk)
        self.assertEqual(list_disk(disk), ["after.txt"])

    def test_a_restart_keeps_what_was_written(self):
        disk = self.make_disk()
        text = "Kept Across A Restart"
        session = self.start(disk)
        session.command("fw", (FILE_NAME_QUESTION, "keep.txt"),
                        ("Specify The Text To Write (Multiple Lines Not Supported Yet): ", text))
        session.enter("reboot")
        session.machine.wait_for_menu(BOOT_TIMEOUT)
        # The figure is taken from the disk as the machine left it.
        session.enter_standard_mode(free_bytes(disk))
        session.command("dt", ("Filename: ", "keep.txt"), text)
        self.stop(session, disk)
        self.assertEqual(read_disk_file(disk, "keep.txt"), text.encode())

    def test_a_disk_read_error_is_a_failure_line_not_a_halt(self):
        disk = self.make_disk(fat_bits=16, files={"BAD.TXT": b"never shown\r\n", "GOOD.TXT": b"still readable\r\n"})
        # QEMU fails every read of the first sector of BAD.TXT's data with EIO.
        sector = file_sectors(disk, "BAD.TXT")[0]
        self.assertNotIn(sector, file_sectors(disk, "GOOD.TXT"))
        rules = os.path.join(self.workdir, "blkdebug.conf")
        with open(rules, "w") as conf:
            conf.write('[inject-error]\nevent = "read_aio"\nerrno = "5"\nsector = "%d"\n' % sector)
        session = self.start(disk, drive="blkdebug:%s:%s" % (rules, disk))

        session.enter("dt")
        session.write("Filename: ")
        session.expect("the file name question")
        session.machine.type_line("bad.txt")
        screen = session.machine.wait_for(
            lambda s: s.row(3).startswith("Exception: ") and s.row(4) == STANDARD_ROOT.rstrip(), 20,
            "a failure line and the next prompt")
        session.lines("bad.txt", screen.row(3))
        session.write(STANDARD_ROOT)
        session.expect("nothing else on the screen")
        self.assertNotIn("never shown", screen.text)

        session.command("ver", *VERSION)
        session.command("dt", ("Filename: ", "good.txt"), "still readable")
        self.stop(session, disk)


if __name__ == "__main__":
    unittest.main()
