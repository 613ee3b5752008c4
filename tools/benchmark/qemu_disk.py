#!/usr/bin/env python3
"""Disk throughput in QEMU: copying a 32 MiB file in the shell against raw
DMA reads and writes of the same size.

Builds a measurement kernel (build/disk-bench, compiled with
-DTARROWIN_BENCH): at start-up it reads 32 MiB from the first disk in one
call and writes the same bytes back, three times, and reports the times (PIT
milliseconds) on COM1, each round after a start mark so that the host can
time it on its own clock too. The shell is unchanged; the measurement build
only marks on COM1 the Enter that starts a command and the next wait for a
key, with the disk calls made between (counted, and written out after the
command), and it waits for keys without halting the processor: in this
virtual machine a guest that has been idle runs slower for its first few
tens of milliseconds, which the raw rounds, timed back to back, would not
pay. The script boots it with a FAT16 disk (32 KiB clusters) on the primary
IDE channel that holds a 32 MiB file, then copies the file three times with
the standard shell's `fc`. Each copy is timed from its Enter to the shell's
next wait for a key twice: by the PIT, and on the host by when the two marks
show on COM1, as the raw rounds are. A copy reads and writes 32 MiB, so its
throughput is compared with the raw read and write together, best against
best, on each clock. The disk image is written out whole first: a hole in
the image file costs the host an allocation at the first write there, which
the raw rounds (rewriting the same sectors) would not pay.

Not part of the test suite: run it by hand.

    tools/benchmark/qemu_disk.py [--cache writeback|unsafe|...] [--keep]

--cache is QEMU's cache mode for the disk: with the default (writeback)
every flush the driver sends reaches the host's disk as an fdatasync; with
unsafe flushes cost nothing, which shows the data path alone.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from tarrowin_e2e import Machine, make_fat_disk, read_disk_file, write_disk_file  # noqa: E402

BUILD = os.path.join(ROOT, "build", "disk-bench")
ISO = os.path.join(BUILD, "tarrowin.iso")
FILE_BYTES = 32 * 1024 * 1024
MIB = FILE_BYTES / (1024 * 1024)
PROMPT = "R:\\ >"
COPIES = 3
POLL = 0.02 # seconds between looks at the screen; more often slows the guest


def build():
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DTARROWIN_KERNEL=ON",
                    "-DCMAKE_CXX_FLAGS=-DTARROWIN_BENCH=1", "-DTARROWIN_ISO=%s" % ISO],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", BUILD], check=True, stdout=subprocess.DEVNULL)


def make_disk(workdir):
    path = os.path.join(workdir, "bench.img")
    make_fat_disk(path, size_mib=160, fat_bits=16)
    # 32 KiB clusters rather than the harness's small ones: the copy moves
    # long contiguous runs, as it would on a real volume.
    subprocess.run(["mkfs.fat", "-F", "16", "-s", "64", "-n", "BENCH", "--offset", "2048", "-h", "2048",
                    path, str((160 * 2048 - 2048) // 2)], check=True, stdout=subprocess.DEVNULL)
    data = os.urandom(FILE_BYTES)
    write_disk_file(path, "BIG.BIN", data)
    with open(path, "r+b") as disk:
        whole = disk.read()
        disk.seek(0)
        disk.write(whole)
        disk.flush()
        os.fsync(disk.fileno())
    return path, data


def wait_screen(machine, condition, timeout, poll):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        screen = machine.screen()
        if condition(screen):
            return screen
        time.sleep(poll)
    raise RuntimeError("timed out; screen:\n%s" % machine.screen().dump())


class SerialWatch(threading.Thread):
    """Tails the serial log every millisecond and notes when each "bench:"
    line first shows, on the host's clock."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path = path
        self.lines = []
        self.stopping = False

    def run(self):
        seen = 0
        pending = b""
        while not self.stopping:
            try:
                with open(self.path, "rb") as log:
                    log.seek(seen)
                    chunk = log.read()
            except FileNotFoundError:
                chunk = b""
            now = time.monotonic()
            if chunk:
                seen += len(chunk)
                pending += chunk
                *complete, pending = pending.split(b"\n")
                for line in complete:
                    text = line.decode("utf-8", "replace").strip()
                    if text.startswith("bench:"):
                        self.lines.append((now, text))
            time.sleep(0.001)


def raw_rounds(watch, timeout=180):
    """Per round: the kernel's own times (PIT) and the host's time from the
    round's start mark to its result line."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        lines = list(watch.lines)
        if any("failed" in text for _, text in lines):
            raise RuntimeError("\n".join(text for _, text in lines))
        results = [(index, when, text) for index, (when, text) in enumerate(lines) if "raw-read-ms" in text]
        if len(results) == COPIES:
            rounds = []
            for index, when, text in results:
                fields = dict(part.split("=") for part in text.split()[1:])
                start = lines[index - 1][0]
                fields["host-ms"] = (when - start) * 1000.0
                rounds.append(fields)
            return rounds
        time.sleep(0.1)
    raise RuntimeError("the kernel printed no measurement")


def fields_of(text):
    return dict(part.split("=") for part in text.split()[2:] if "=" in part)


def timed_command(lines):
    """From the first Enter in `lines` to the next wait for a key: the
    PIT's ms, the host's ms, the disk calls, the PIT's ms in calls of 1 MiB
    and more, and in the others."""
    enter = next(index for index, (_, text) in enumerate(lines) if text.startswith("bench: enter"))
    done = next(index for index in range(enter, len(lines)) if lines[index][1].startswith("bench: waiting"))
    counts = fields_of(lines[done][1])
    calls, large, small = int(counts["calls"]), int(counts["large-ms"]), int(counts["small-ms"])
    total = int(counts["ms"]) - int(fields_of(lines[enter][1])["ms"])
    host = (lines[done][0] - lines[enter][0]) * 1000.0
    return total, host, calls, large, small


def timed_copy(machine, watch, target):
    machine.type_line("fc")
    machine.wait_for("Input Directory", 20)
    machine.type_line("0:\\big.bin")
    machine.wait_for("Target Directory", 20)
    machine.type_text(target)
    machine.wait_for(lambda s: s.stream().endswith(target), 20)
    before = machine.screen().stream().count(PROMPT)
    first_line = len(watch.lines)
    machine.qmp.execute("input-send-event", events=[
        {"type": "key", "data": {"down": True, "key": {"type": "qcode", "data": "ret"}}},
        {"type": "key", "data": {"down": False, "key": {"type": "qcode", "data": "ret"}}}])
    # The screen is left alone until the copy has ended: reading it through
    # QMP stalls the guest for a moment.
    deadline = time.monotonic() + 600
    while not any(text.startswith("bench: waiting") for _, text in watch.lines[first_line:]):
        if time.monotonic() > deadline:
            raise RuntimeError("the kernel did not mark the end of the copy")
        time.sleep(0.01)
    screen = wait_screen(machine, lambda s: s.stream().count(PROMPT) > before, 20, poll=POLL)
    if "Exception" in screen.text:
        raise RuntimeError("the copy failed:\n%s" % screen.dump())
    return timed_command(watch.lines[first_line:])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cache", default="writeback", help="QEMU cache mode of the disk (default writeback)")
    parser.add_argument("--keep", action="store_true", help="keep the disk image and print its path")
    options = parser.parse_args()

    build()
    workdir = tempfile.mkdtemp(prefix="tarrowin-bench-")
    try:
        disk, data = make_disk(workdir)
        args = ["-drive", "file=%s,format=raw,if=ide,index=0,cache=%s" % (disk, options.cache),
                "-drive", "file=%s,media=cdrom,if=ide,index=2,readonly=on" % ISO, "-boot", "d"]
        with Machine(iso=ISO, boot_args=args, memory=512, name="tarrowin-bench") as machine:
            watch = SerialWatch(machine.serial_path)
            watch.start()
            rounds = raw_rounds(watch)
            machine.wait_for_menu(120)
            machine.type_line("S")
            machine.wait_for(PROMPT, 60)
            copies = [timed_copy(machine, watch, "0:\\copy%d.bin" % index) for index in range(COPIES)]
            watch.stopping = True
            machine.quit()

        for index in range(COPIES):
            if read_disk_file(disk, "COPY%d.BIN" % index) != data:
                raise RuntimeError("copy %d differs from the original" % index)

        def rate(seconds):
            return MIB / seconds

        print("QEMU %s, disk cache=%s, %d MiB" % (
            subprocess.run(["qemu-system-i386", "--version"], capture_output=True, text=True).stdout.split("\n")[0],
            options.cache, MIB))
        for index, fields in enumerate(rounds):
            read_ms, write_ms = int(fields["raw-read-ms"]), int(fields["raw-write-ms"])
            host_s = fields["host-ms"] / 1000.0
            print("raw round %d: read %3d ms + write %3d ms by the PIT, %4.0f ms by the host = %6.1f MiB/s of file"
                  " (zero-filling the buffer before: %s ms)"
                  % (index + 1, read_ms, write_ms, host_s * 1000, rate(host_s), fields["zero-fill-ms"]))
        for index, (pit_ms, host_ms, calls, large_ms, small_ms) in enumerate(copies):
            print("fc copy %d:   %3d ms by the PIT (%d disk calls: %d ms in 1 MiB and larger, %d ms in the others),"
                  " %4.0f ms by the host = %6.1f MiB/s of file"
                  % (index + 1, pit_ms, calls, large_ms, small_ms, host_ms, rate(host_ms / 1000.0)))
        for clock, raw_ms, copy_ms in (
                ("PIT", min(int(f["raw-read-ms"]) + int(f["raw-write-ms"]) for f in rounds), min(c[0] for c in copies)),
                ("host", min(f["host-ms"] for f in rounds), min(c[1] for c in copies))):
            ratio = raw_ms / copy_ms
            print("by the %s: best raw %.1f MiB/s, best copy %.1f MiB/s: copy / raw = %.2f (goal at least 0.50: %s)"
                  % (clock, rate(raw_ms / 1000.0), rate(copy_ms / 1000.0), ratio, "met" if ratio >= 0.5 else "not met"))
        if options.keep:
            print("disk image: %s" % disk)
        return 0
    finally:
        if not options.keep:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
