"""The beep command: its line on the screen, then about 800 Hz from the PC
speaker for about 200 ms, recorded by QEMU's wav audio back end.

The recording holds the menu's own beep first. QEMU's wav back end writes
as the sound plays, so the file's length once the menu shows marks where
the command's tone begins (give or take QEMU's write buffer of a few
kilobytes, about 23 ms)."""

import array
import os
import sys
import time
import unittest
import wave

from tarrowin_e2e import BOOT_TIMEOUT, MachineTest, Session

WAV_HEADER = 44
SILENCE = 1000  # below this, a sample counts as silence


def samples_after(path, skipBytes):
    """The first channel's samples of a 16-bit WAV file from `skipBytes`
    bytes into its data, and the frame rate."""
    with wave.open(path, "rb") as recording:
        if recording.getsampwidth() != 2:
            raise ValueError("expected 16-bit samples")
        channels = recording.getnchannels()
        rate = recording.getframerate()
        frames = recording.readframes(recording.getnframes())
    data = array.array("h")
    data.frombytes(frames[skipBytes - skipBytes % (2 * channels):])
    if sys.byteorder == "big":
        data.byteswap()
    return data[::channels], rate


def measure_tone(samples, rate):
    """The frequency (sign changes of the square wave) and the length of the
    span between the first and last sample that is not silence."""
    loud = [index for index, value in enumerate(samples) if abs(value) >= SILENCE]
    if not loud:
        return 0.0, 0.0
    span = samples[loud[0]:loud[-1] + 1]
    changes = 0
    sign = span[0] >= 0
    for value in span:
        if abs(value) < SILENCE:
            continue
        if (value >= 0) != sign:
            changes += 1
            sign = value >= 0
    seconds = len(span) / rate
    return changes / 2 / seconds, seconds


class BeepTest(MachineTest):
    def test_beep_writes_its_line_and_sounds_800_hz_for_200_ms(self):
        recording = os.path.join(self.workdir, "speaker.wav")
        machine = self.boot(audio_wav=recording)
        machine.wait_for_menu(BOOT_TIMEOUT)
        machine.type_line("LA")
        session = Session(machine)
        session.write("> ")
        session.expect("the limited-access prompt")
        # The menu's beep has ended before the menu was written; give QEMU
        # time to write out what it holds of it.
        time.sleep(1)
        menuBytes = os.path.getsize(recording) - WAV_HEADER
        self.assertGreater(menuBytes, 0, "the menu's beep was recorded")

        session.enter("beep")
        session.lines("Playing The 'Beep' Sound")
        session.write("> ")
        session.expect("the beep line and the next prompt")
        time.sleep(1)
        machine.quit()

        frequency, seconds = measure_tone(*samples_after(recording, menuBytes))
        self.assertTrue(760 <= frequency <= 840, "the tone is %.0f Hz" % frequency)
        self.assertTrue(0.150 <= seconds <= 0.300, "the tone lasts %.0f ms" % (seconds * 1000))


if __name__ == "__main__":
    unittest.main()
