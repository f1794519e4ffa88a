#!/usr/bin/env python3
"""How soon xmplay's keys are heard, and that they lose or repeat no sound,
through the null device's capture, on a pseudo-terminal.

The time is counted in frames of the device, not by the test's clock:
xmplay's --key-log says how many frames of sound the device had played when
it took each key, and the capture says, block by block, which state of the
song it holds (where in the song, which channels muted). A key is heard
within 100 ms when the first block with its effect begins at most 4,410
frames after the frame it was taken at. So a loaded machine may delay the
keys on their way to xmplay, but cannot make a test pass or fail by
delaying the test itself.

usage: xmplay_keys.py --xmplay PATH --xmrender PATH --module BUILTIN.xm
                      --shared-modules DIR --source DIR CASE
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tarvolin_cli import Failure, Terminal, environment, expect_exit_zero  # noqa: E402

RATE = 44100
FRAME = 4
# Frames of one block at 44,100 Hz: 20 ms, rounded up to a multiple of 4.
BLOCK = (RATE * 20 // 1000 + 3) & ~3
LIMIT = RATE // 10  # 100 ms
TEN_SECONDS = 10 * RATE


class KeyRun:
    """xmplay on a pseudo-terminal with the null device capturing what it
    plays and the key log telling when it took each key."""

    def __init__(self, paths, module, extra=()):
        self.folder = tempfile.mkdtemp(prefix="xmplay_keys_")
        self.capture = os.path.join(self.folder, "capture.wav")
        self.log = os.path.join(self.folder, "keys.log")
        argv = [paths.xmplay, "--device", "null", "--capture", self.capture, "--key-log", self.log]
        self.term = Terminal(argv + list(extra) + [module], environment(None))
        self.term.wait_for("ord ")
        self.started = time.monotonic()

    def wait(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.term.read_some(min(0.01, max(0.0, end - time.monotonic())))

    def key(self, data):
        self.term.send(data)

    def finish(self):
        """Quits; the captured frames and the log's (frame, word, number) lines."""
        self.term.send(b"q")
        expect_exit_zero(self.term)
        self.term.close()
        self.elapsed = time.monotonic() - self.started
        data = open(self.capture, "rb").read()
        lines = open(self.log).read().splitlines()
        for name in (self.capture, self.log):
            os.remove(name)
        os.rmdir(self.folder)
        if len(data) < 44 or data[:4] != b"RIFF" or int.from_bytes(data[40:44], "little") != len(data) - 44:
            raise Failure("the capture is no complete WAV file (%d bytes)" % len(data))
        keys = []
        for line in lines:
            words = line.split()
            if words[0] == "song":
                continue
            keys.append((int(words[0]), words[1], int(words[2]) if len(words) > 2 else None))
        return data[44:], keys


def render(paths, module, frames, muted=()):
    with tempfile.NamedTemporaryFile(suffix=".raw") as out:
        command = [paths.xmrender, "--quiet", "--frames", str(frames)]
        if muted:
            command += ["--mute", ",".join(str(c) for c in sorted(muted))]
        subprocess.run(command + [module, out.name], check=True)
        return open(out.name, "rb").read()


class Song:
    """The song as xmrender renders it, with a set of channels muted."""

    def __init__(self, paths, module, frames):
        self.paths, self.module, self.frames = paths, module, frames
        self.renders = {}

    def block(self, muted, frame, count):
        if muted not in self.renders:
            self.renders[muted] = render(self.paths, self.module, self.frames, muted)
        data = self.renders[muted]
        start = frame * FRAME
        piece = data[start:start + count * FRAME]
        return piece + bytes(count * FRAME - len(piece))


def apply(state, key):
    """The state (song frame at a block's start, muted channels) after a key."""
    frame, muted = state
    word, number = key[1], key[2]
    if word == "forward":
        return frame + TEN_SECONDS, muted
    if word == "back":
        return max(0, frame - TEN_SECONDS), muted
    if word == "mute":
        return frame, muted ^ frozenset([number])
    if word == "unmute":
        return frame, frozenset()
    return state


def check_keys_heard(played, keys, song, words):
    """Follows the capture block by block: each block must hold the song in
    the state after the keys taken before it, all but the last few of them
    (the fewest that fit). Each key's effect must begin within 100 ms of the
    frame it was taken at; a key whose effect no block can tell by then (a
    silent channel muted) counts as heard when its time is up. Returns each
    key's delay in frames."""
    keys = [k for k in keys if k[1] in words]
    frames = len(played) // FRAME
    state = (0, frozenset())
    applied = 0
    heard_at = {}
    for start in range(0, frames, BLOCK):
        count = min(BLOCK, frames - start)
        piece = played[start * FRAME:(start + count) * FRAME]
        candidate = state
        found = None
        for j in range(applied, len(keys) + 1):
            if j > applied:
                if keys[j - 1][0] > start:
                    break  # taken after the block began
                candidate = apply(candidate, keys[j - 1])
            if song.block(candidate[1], candidate[0], count) == piece:
                found = (j, candidate)
                break
        if found is None:
            raise Failure("the block at frame %d (%.3f s) holds no state of the song the keys so far lead to"
                          % (start, start / RATE))
        # Keys taken together (one read of the terminal) go together while
        # the block cannot tell them apart.
        j, candidate = found
        while 0 < j < len(keys) and keys[j][0] == keys[j - 1][0]:
            together = apply(candidate, keys[j])
            if song.block(together[1], together[0], count) != piece:
                break
            j, candidate = j + 1, together
        found = (j, candidate)
        for k in range(applied, found[0]):
            heard_at.setdefault(k, start)
        applied, state = found
        # Keys whose time is up must have been heard by now, unless the
        # block cannot tell (their effect sounds the same here).
        for k in range(applied, len(keys)):
            if keys[k][0] + LIMIT >= start + count:
                break
            later = state
            for key in keys[applied:k + 1]:
                later = apply(later, key)
            if song.block(later[1], later[0], count) != piece:
                raise Failure("key %d (%s, taken at frame %d) was not heard within 100 ms: the block at frame "
                              "%d does not have it" % (k + 1, keys[k][1], keys[k][0], start))
            heard_at.setdefault(k, start)
        state = (state[0] + count, state[1])
    delays = []
    for k, key in enumerate(keys):
        if k not in heard_at:
            if key[0] + LIMIT < frames:
                raise Failure("key %d (%s) was never heard" % (k + 1, key[1]))
            continue
        delays.append(heard_at[k] - key[0])
    for delay in delays:
        if delay < 0 or delay > LIMIT:
            raise Failure("a key was heard %d frames (%.1f ms) after it was taken" % (delay, delay * 1000 / RATE))
    return delays


def report(what, delays):
    print("%s: %d keys heard %s ms after they were taken" %
          (what, len(delays), ", ".join("%.0f" % (d * 1000 / RATE) for d in delays)))


def case_pause_loses_and_repeats_nothing(paths):
    run = KeyRun(paths, paths.module)
    run.wait(0.8)
    run.key(b" ")
    run.wait(1.0)
    if "paused" not in run.term.text():
        raise Failure("the status line does not say paused:\n" + run.term.text())
    run.key(b" ")
    run.wait(0.8)
    played, keys = run.finish()
    frames = len(played) // FRAME
    song = render(paths, paths.module, frames)
    if played != song:
        at = next(i for i in range(0, len(song), FRAME) if played[i:i + FRAME] != song[i:i + FRAME])
        raise Failure("the capture of %d frames differs from the song at frame %d" % (frames, at // FRAME))
    pauses = [k for k in keys if k[1] == "pause"]
    if len(pauses) != 1 or not any(k[1] == "resume" for k in keys):
        raise Failure("the key log has no pause and resume: %r" % keys)
    taken, stopped = pauses[0][0], pauses[0][2]
    if not 0 <= stopped - taken <= LIMIT:
        raise Failure("the device stopped %d frames after the pause key was taken" % (stopped - taken))
    print("the device stopped %.1f ms after the pause key" % ((stopped - taken) * 1000 / RATE))
    # A second of pause is no second of sound.
    if frames > (run.elapsed - 0.7) * RATE:
        raise Failure("%d frames were captured in %.2f s: the pause went on playing" % (frames, run.elapsed))


def case_keys_are_heard_within_100ms(paths):
    run = KeyRun(paths, paths.module)
    run.wait(1.0)
    for key in (b".", b"1234567890", b"u", b",", b"."):  # the module has ten channels
        run.key(key)
        run.wait(0.4)
    played, keys = run.finish()
    song = Song(paths, paths.module, len(played) // FRAME + 3 * TEN_SECONDS)
    delays = check_keys_heard(played, keys, song, ("forward", "back", "mute", "unmute"))
    if len(delays) != 14:
        raise Failure("%d of the 14 keys were heard" % len(delays))
    report("one at a time", delays)


def case_quick_keys_on_a_heavy_song_are_heard_within_100ms(paths):
    source = os.path.join(paths.shared_modules, "bomberclone--slice_me_nice.xm")
    if not os.path.exists(source):
        print("skipped: no shared module %s" % source)
        return
    folder = tempfile.mkdtemp(prefix="xmplay_wide_")
    wide = os.path.join(folder, "wide32.xm")
    try:
        # The 8-channel song four times side by side: 32 channels.
        subprocess.run([sys.executable, os.path.join(paths.source, "bench", "widen_xm.py"), source, wide, "4"],
                       check=True, stdout=subprocess.DEVNULL)
        run = KeyRun(paths, wide)
        run.wait(1.0)
        # A quick run: each key 40 ms after the one before, each its own
        # change; 1-0 mute the first ten channels, u unmutes them.
        for key in (b".", b".", b"1234567890", b".", b",", b"u", b",", b".", b"."):
            run.key(key)
            run.wait(0.04)
        run.wait(0.5)
        played, keys = run.finish()
        song = Song(paths, wide, len(played) // FRAME + 6 * TEN_SECONDS)
        delays = check_keys_heard(played, keys, song, ("forward", "back", "mute", "unmute"))
        report("40 ms apart on 32 channels", delays)
    finally:
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))
        os.rmdir(folder)


CASES = {name[len("case_"):]: func for name, func in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--xmplay", required=True)
    parser.add_argument("--xmrender", required=True)
    parser.add_argument("--module", required=True, help="the built-in module's file")
    parser.add_argument("--shared-modules", required=True, help="the shared test modules")
    parser.add_argument("--source", required=True, help="the source tree, for bench/widen_xm.py")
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
