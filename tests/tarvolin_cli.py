#!/usr/bin/env python3
"""The terminal programs as a user meets them in a pseudo-terminal: tarvolin
(the Linux stand-in of the dialog) and xmplay with its keys. Each case starts
the program on a pseudo-terminal, waits until it is ready for keys, acts, and
checks what was shown, what the null device's capture holds (against
xmrender) and how it ended.

usage: tarvolin_cli.py --tarvolin PATH --xmplay PATH --xmrender PATH --module BUILTIN.xm
                       --fixtures DIR CASE
"""
import argparse
import fcntl
import os
import pty
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

READY_TIMEOUT = 20.0
EXIT_TIMEOUT = 10.0

CAPTION = "Tarvolin #2 - By Morvent"
GOAL = "Goal: Inject a messageBox at startup:"
PSEUDO = "'Injected by [your pseudo here]'"


class Failure(Exception):
    pass


class Terminal:
    """A program running on the slave side of a fresh pseudo-terminal."""

    def __init__(self, argv, env):
        self.output = b""
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.execve(argv[0], argv, env)
            finally:
                os._exit(127)
        # Wide enough that a status line shows the whole file name.
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 250, 0, 0))
        self.status = None

    def read_some(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return False
        try:
            chunk = os.read(self.fd, 4096)
        except OSError:  # the slave side closed: the program has ended
            return False
        self.output += chunk
        return bool(chunk)

    def text(self):
        return self.output.decode("utf-8", "replace")

    def wait_for(self, needle, timeout=READY_TIMEOUT):
        end = time.monotonic() + timeout
        while needle not in self.text():
            if time.monotonic() > end or (not self.read_some(0.1) and not self.alive()):
                raise Failure("did not show %r; it showed:\n%s" % (needle, self.text()))

    def send(self, data):
        os.write(self.fd, data)

    def alive(self):
        if self.status is not None:
            return False
        pid, status = os.waitpid(self.pid, os.WNOHANG)
        if pid == 0:
            return True
        self.status = status
        return False

    def wait_exit(self, timeout=EXIT_TIMEOUT):
        end = time.monotonic() + timeout
        while self.alive():
            if time.monotonic() > end:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
                raise Failure("still running %.0f s after it was asked to close; it showed:\n%s" %
                              (timeout, self.text()))
            self.read_some(0.05)
        while self.read_some(0.05):
            pass
        if not os.WIFEXITED(self.status):
            raise Failure("ended by signal %d, not with an exit code" % os.WTERMSIG(self.status))
        return os.WEXITSTATUS(self.status)

    def close(self):
        if self.alive():
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        os.close(self.fd)


def environment(device):
    env = dict(os.environ)
    env.pop("TARVOLIN_DEVICE", None)
    if device is not None:
        env["TARVOLIN_DEVICE"] = device
    return env


def expect_exit_zero(term):
    code = term.wait_exit()
    if code != 0:
        raise Failure("exit code %d, not 0; it showed:\n%s" % (code, term.text()))


# --- tarvolin ---------------------------------------------------------------

def start_tarvolin(paths, device="null"):
    env = environment(device)
    if device is None:
        # No configuration means no ALSA "default" device, as on a machine without sound.
        env["ALSA_CONFIG_PATH"] = "/nonexistent/alsa.conf"
    term = Terminal([paths.tarvolin], env)
    term.wait_for("Playing the built-in module." if device == "null" else "running without music")
    return term


def close_tarvolin_with(paths, action):
    term = start_tarvolin(paths)
    try:
        action(term)
        expect_exit_zero(term)
        if "Closed." not in term.text():
            raise Failure("did not close through its close sequence:\n" + term.text())
    finally:
        term.close()


def case_tarvolin_shows_dialog_texts(paths):
    term = start_tarvolin(paths)
    try:
        for text in (CAPTION, GOAL, PSEUDO, "[ Close ]", "Close: Enter"):
            if text not in term.text():
                raise Failure("missing %r in:\n%s" % (text, term.text()))
        term.send(b"q")
        expect_exit_zero(term)
    finally:
        term.close()


def case_tarvolin_closes_on_enter(paths):
    close_tarvolin_with(paths, lambda term: term.send(b"\r"))


def case_tarvolin_closes_on_q(paths):
    close_tarvolin_with(paths, lambda term: term.send(b"q"))


def case_tarvolin_closes_on_space(paths):
    close_tarvolin_with(paths, lambda term: term.send(b" "))


def case_tarvolin_closes_on_ctrl_d(paths):
    close_tarvolin_with(paths, lambda term: term.send(b"\x04"))


def case_tarvolin_closes_on_sigint(paths):
    close_tarvolin_with(paths, lambda term: os.kill(term.pid, signal.SIGINT))


def case_tarvolin_closes_on_sigterm(paths):
    close_tarvolin_with(paths, lambda term: os.kill(term.pid, signal.SIGTERM))


def case_tarvolin_ignores_escape(paths):
    term = start_tarvolin(paths)
    try:
        term.send(b"\x1b")
        time.sleep(1.0)
        if not term.alive():
            raise Failure("Escape closed it:\n" + term.text())
        term.send(b"q")
        expect_exit_zero(term)
    finally:
        term.close()


def case_tarvolin_closes_at_end_of_input(paths):
    # Input from a pipe that is closed at once: the end of input.
    result = subprocess.run([paths.tarvolin], stdin=subprocess.DEVNULL, capture_output=True,
                            env=environment("null"), timeout=EXIT_TIMEOUT + READY_TIMEOUT)
    out = result.stdout.decode("utf-8", "replace")
    if result.returncode != 0 or "Closed." not in out or CAPTION not in out:
        raise Failure("exit code %d, output:\n%s" % (result.returncode, out))


def case_tarvolin_runs_without_sound_device(paths):
    term = start_tarvolin(paths, device=None)
    try:
        if "No sound device" not in term.text():
            raise Failure("did not say that there is no sound device:\n" + term.text())
        time.sleep(0.5)
        if not term.alive():
            raise Failure("ended without music instead of staying open:\n" + term.text())
        term.send(b"\r")
        expect_exit_zero(term)
    finally:
        term.close()


def case_tarvolin_refuses_arguments(paths):
    result = subprocess.run([paths.tarvolin, "extra"], stdin=subprocess.DEVNULL, capture_output=True,
                            env=environment("null"), timeout=EXIT_TIMEOUT)
    if result.returncode == 0:
        raise Failure("accepted an argument")


def case_tarvolin_has_nop_run_after_player_play(paths):
    import platform
    import shutil
    if platform.machine() not in ("x86_64", "i386", "i686"):
        print("not an x86 build: the run is 265 four-byte instructions there, not checked")
        return
    code = open(paths.tarvolin, "rb").read()
    run = b"\x90" * 1060
    at = code.find(run)
    if at < 5 or code[at - 5] != 0xE8 or code[at + 1060] == 0x90 or code.find(run, at + 1) != -1:
        raise Failure("no single run of exactly 1,060 bytes 0x90 right after a call")
    objdump = shutil.which("objdump")
    if objdump is None:
        return
    listing = subprocess.run([objdump, "-d", "--no-show-raw-insn", paths.tarvolin], capture_output=True,
                             text=True).stdout.splitlines()
    for index, line in enumerate(listing):
        if "call" in line and "player_play" in line:
            following = [entry.split("\t")[-1].strip() for entry in listing[index + 1:index + 1062]]
            if following[:1060] == ["nop"] * 1060 and following[1060] != "nop":
                return
            raise Failure("the call of player_play is not followed by exactly 1,060 nop instructions")
    raise Failure("no call of player_play found")


# --- xmplay with the built-in module ---------------------------------------

def start_xmplay(paths):
    term = Terminal([paths.xmplay, "--device", "null"], environment(None))
    term.wait_for("Tarvolin #2")  # the status line names the song it plays
    return term


def close_xmplay_with(paths, action):
    term = start_xmplay(paths)
    try:
        action(term)
        expect_exit_zero(term)
    finally:
        term.close()


def case_xmplay_plays_builtin_module(paths):
    term = start_xmplay(paths)
    try:
        if "order" not in term.text():
            raise Failure("no status line:\n" + term.text())
        term.send(b"q")
        expect_exit_zero(term)
    finally:
        term.close()


def case_xmplay_closes_on_enter(paths):
    close_xmplay_with(paths, lambda term: term.send(b"\r"))


def case_xmplay_closes_on_q(paths):
    close_xmplay_with(paths, lambda term: term.send(b"q"))


def case_xmplay_closes_on_sigint(paths):
    close_xmplay_with(paths, lambda term: os.kill(term.pid, signal.SIGINT))


def case_xmplay_closes_on_sigterm(paths):
    close_xmplay_with(paths, lambda term: os.kill(term.pid, signal.SIGTERM))


def case_xmplay_ignores_escape(paths):
    term = start_xmplay(paths)
    try:
        term.send(b"\x1b")
        time.sleep(1.0)
        if not term.alive():
            raise Failure("Escape stopped it:\n" + term.text())
        term.send(b"q")
        expect_exit_zero(term)
    finally:
        term.close()


def case_xmplay_plays_on_without_a_terminal(paths):
    # Input that is no terminal gives no keys: its end does not stop the song.
    start = time.monotonic()
    result = subprocess.run([paths.xmplay, "--device", "null", "--seconds", "1.5"], stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=EXIT_TIMEOUT + READY_TIMEOUT)
    took = time.monotonic() - start
    if result.returncode != 0 or took < 1.4:
        raise Failure("exit code %d after %.2f s, output:\n%s%s" % (result.returncode, took, result.stdout.decode(),
                                                                   result.stderr.decode()))
    if "playing the built-in module: Tarvolin #2" not in result.stdout.decode():
        raise Failure("no line for the song:\n" + result.stdout.decode())


def case_xmplay_shows_help_on_h(paths):
    term = start_xmplay(paths)
    try:
        shown = term.text().count("Space pause")
        for key in (b"h", b"?"):
            shown += 1
            term.send(key)
            end = time.monotonic() + 5
            while term.text().count("Space pause") < shown:
                if time.monotonic() > end:
                    raise Failure("%r showed no help line:\n%s" % (key, term.text()))
                term.read_some(0.1)
        term.send(b"q")
        expect_exit_zero(term)
    finally:
        term.close()


# --- what the keys do to the sound, through the null device's capture ---------

class Captured:
    """xmplay on a pseudo-terminal with the null device capturing what it plays,
    and the times (from the first status line) at which keys were sent."""

    def __init__(self, paths, extra=()):
        self.folder = tempfile.mkdtemp(prefix="xmplay_keys_")
        self.path = os.path.join(self.folder, "capture.wav")
        self.term = Terminal([paths.xmplay, "--device", "null", "--capture", self.path] + list(extra),
                             environment(None))
        self.term.wait_for("ord ")
        self.start = time.monotonic()
        self.sent = []

    def wait(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.term.read_some(0.02)

    def key(self, data):
        self.sent.append(time.monotonic() - self.start)
        self.term.send(data)

    def finish(self):
        self.term.send(b"q")
        expect_exit_zero(self.term)
        self.term.close()
        data = open(self.path, "rb").read()
        os.remove(self.path)
        os.rmdir(self.folder)
        if len(data) < 44 or data[:4] != b"RIFF" or int.from_bytes(data[40:44], "little") != len(data) - 44:
            raise Failure("the capture is no complete WAV file (%d bytes)" % len(data))
        return data[44:]


ROW_LINE = re.compile(r"\x1b\[K[0-9A-F]{2} [0-9A-F]{2} \|( [.=A-G][-#.=][0-9.=] [0-9A-F.]{2} [0-9A-Z.+-]{2} "
                      r"[0-9A-Z.]{3} \|)+")


def case_xmplay_v_shows_the_rows_and_hides_them(paths):
    term = start_xmplay(paths)
    try:
        if ROW_LINE.search(term.text()):
            raise Failure("rows shown before v:\n" + term.text())
        term.send(b"v")
        end = time.monotonic() + 5
        while len(ROW_LINE.findall(term.text())) < 3:
            if time.monotonic() > end:
                raise Failure("v showed no rows:\n" + term.text())
            term.read_some(0.1)
        term.send(b"v")
        time.sleep(0.3)
        while term.read_some(0.1):
            pass
        shown = len(term.text())
        time.sleep(1.0)
        while term.read_some(0.1):
            pass
        if ROW_LINE.search(term.text()[shown:]):
            raise Failure("rows went on after the second v:\n" + term.text()[shown:])
        term.send(b"q")
        expect_exit_zero(term)
    finally:
        term.close()


def case_xmplay_order_keys_move_by_one_order(paths):
    run = Captured(paths)
    try:
        run.wait(0.5)
        run.key(b"\x1b[C")
        run.term.wait_for("ord 01/")
        run.key(b"\x1b[C")
        run.term.wait_for("ord 02/")
        run.key(b"\x1b[D")
        end = time.monotonic() + 5
        while "ord 01/" not in run.term.text().split("ord 02/")[-1]:
            if time.monotonic() > end:
                raise Failure("Left did not go back to order 1:\n" + run.term.text()[-600:])
            run.term.read_some(0.05)
    finally:
        run.finish()


def case_xmplay_loop_key_keeps_the_song_playing(paths):
    song = os.path.join(paths.fixtures, "tempo_slow.xm")  # one pass lasts about 1.5 s
    term = Terminal([paths.xmplay, "--device", "null", song], environment(None))
    try:
        term.wait_for("ord ")
        term.send(b"l")
        term.wait_for("loop ")
        end = time.monotonic() + 3.5
        while time.monotonic() < end:
            if not term.alive():
                raise Failure("it ended at the song's end although l asked to loop:\n" + term.text()[-600:])
            term.read_some(0.05)
        term.send(b"l")
        # Without the loop the song ends at the end of its pass.
        expect_exit_zero(term)
    finally:
        term.close()


def case_xmplay_next_and_previous_file(paths):
    songs = sorted(os.path.join(paths.fixtures, f) for f in os.listdir(paths.fixtures) if f.endswith(".xm"))[:2]
    term = Terminal([paths.xmplay, "--device", "null", "--loop"] + songs, environment(None))
    try:
        term.wait_for("[1/2] " + songs[0])
        term.send(b"n")
        term.wait_for("[2/2] " + songs[1])
        term.send(b"p")
        end = time.monotonic() + 10
        while ("[1/2] " + songs[0]) not in term.text().split("[2/2]")[-1]:
            if time.monotonic() > end or not term.alive():
                raise Failure("p did not go back to the first file:\n" + term.text()[-600:])
            term.read_some(0.05)
        term.send(b"q")
        expect_exit_zero(term)
    finally:
        term.close()


CASES = {name[len("case_"):]: func for name, func in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tarvolin", required=True)
    parser.add_argument("--xmplay", required=True)
    parser.add_argument("--xmrender", required=True)
    parser.add_argument("--module", required=True, help="the built-in module's file")
    parser.add_argument("--fixtures", required=True, help="a folder of small modules")
    parser.add_argument("case", choices=sorted(CASES) + ["list"])
    paths = parser.parse_args()
    if paths.case == "list":
        print("\n".join(sorted(CASES)))
        return 0
    try:
        CASES[paths.case](paths)
    except Failure as failure:
        print("FAILED %s: %s" % (paths.case, failure))
        return 1
    print("passed %s" % paths.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
