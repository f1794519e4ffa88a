#!/usr/bin/env python3
"""Runs the Windows programs under wine on a private desktop and checks what a
user sees and hears:
- the dialog appears with its caption (a screenshot is kept), Escape leaves it
  open, and Alt+F4, a click on Close and Space on the focused Close button
  each end the process with exit code 0;
- the music the dialog plays, captured from the sound server in real time,
  equals the native xmrender output of the built-in module bit for bit;
- WM_COMMAND messages from no control, with a notification other than a
  click, or with another id leave the dialog open;
- without its module resource, or without a wave device, the dialog still
  runs;
- xmrender.exe writes the same bytes as the native xmrender for every module.
"""
import argparse
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_env import WineDesktop  # noqa: E402

CAPTION = "Tarvolin #2 - By Morvent"
FRAME_BYTES = 4
RATE = 44100
# Wine's default window metrics: the frame border and the caption height.
BORDER_PX, CAPTION_PX = 3, 19
# The Close button's centre in dialog units, and the dialog's size.
CLOSE_CENTRE, DIALOG_SIZE = (138 + 52 / 2, 72 + 13 / 2), (205, 90)

counts = {"passed": 0, "failed": 0, "skipped": 0}


def check(name, ok, detail=""):
    counts["passed" if ok else "failed"] += 1
    print(("ok   " if ok else "FAIL ") + name + ("" if ok or not detail else ": " + detail), flush=True)


def skip(name, why):
    counts["skipped"] += 1
    print("skip " + name + ": " + why, flush=True)


def wait_exit(process, timeout):
    try:
        return process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        return None


class DialogRun:
    """One start of tarvolin.exe; kills it if a check left it running."""

    def __init__(self, desktop, exe):
        self.desktop = desktop
        self.process = desktop.start([exe])
        self.window = desktop.find_window(CAPTION, timeout=45, process=self.process)
        if self.window is None:
            print("     no dialog; the process %s" % ("still runs" if self.alive() else
                                                      "ended with exit code %d" % self.process.returncode))

    def alive(self):
        return self.process.poll() is None

    def finish(self):
        if self.alive():
            self.desktop.run(["wineserver", "-k"], timeout=30, check=False)
            wait_exit(self.process, 20)


def first_sound(pcm):
    """Byte offset of the first frame that is not silent, or None."""
    stripped = pcm.lstrip(b"\0")
    if not stripped:
        return None
    return (len(pcm) - len(stripped)) // FRAME_BYTES * FRAME_BYTES


def render_native(xmrender, module, seconds, out):
    subprocess.run([xmrender, "--seconds", str(seconds), "--format", "raw", "--quiet", module, out], check=True,
                   timeout=300)
    return open(out, "rb").read()


def test_dialog_alt_f4_and_audio(desktop, args):
    before = desktop.capture.size()
    run = DialogRun(desktop, args.exe)
    try:
        check("the dialog appears with its caption", run.window is not None)
        if run.window is None:
            return
        shown = time.monotonic()
        time.sleep(1.0)
        shot = os.path.join(args.artifacts, "dialog.png")
        desktop.screenshot(shot, desktop.geometry(run.window))
        print("     screenshot: " + shot)

        desktop.xdotool("key", "--window", run.window, "Escape", check=False)
        time.sleep(1.5)
        check("Escape leaves the dialog open", run.alive() and desktop.window_exists(run.window))

        # Let the music play long enough for the audio comparison.
        time.sleep(max(0.0, args.listen_seconds - (time.monotonic() - shown)))
        # The window is gone before xdotool sends the key releases, so its
        # exit status says nothing here.
        desktop.xdotool("key", "--window", run.window, "alt+F4", check=False)
        code = wait_exit(run.process, 30)
        check("Alt+F4 ends the process with exit code 0", code == 0, "exit code %r" % code)
        time.sleep(0.5)
        captured = desktop.capture.since(before)
    finally:
        run.finish()
    check_audio(captured, args)


def check_audio(captured, args):
    name = "the dialog's music equals the native rendering bit for bit"
    module = os.path.join(args.resources, "tarvolin.xm")
    if not os.path.exists(module):
        skip(name, "resources/tarvolin.xm is not there yet")
        return
    if not args.xmrender or not os.path.exists(args.xmrender):
        skip(name, "no native xmrender")
        return
    open(os.path.join(args.artifacts, "dialog-capture.raw"), "wb").write(captured)
    expected = render_native(args.xmrender, module, args.listen_seconds + 10,
                             os.path.join(args.artifacts, "tarvolin-native.raw"))
    start_captured, start_expected = first_sound(captured), first_sound(expected)
    if start_captured is None:
        check(name, False, "the capture holds only silence (%d bytes)" % len(captured))
        return
    heard = captured[start_captured:]
    # The comparison covers the stretch before the stop: the last second may
    # already be cut off by the close.
    length = min(len(heard) - RATE * FRAME_BYTES, len(expected) - start_expected)
    length -= length % FRAME_BYTES
    seconds = length / (RATE * FRAME_BYTES)
    if seconds < args.compare_seconds:
        check(name, False, "only %.1f s of music captured" % seconds)
        return
    matched, gaps, mismatch = match_with_gaps(heard, expected[start_expected:start_expected + length])
    if mismatch is None:
        note = " (%.1f s" % seconds + (", %d silent gap(s) from late delivery skipped" % gaps if gaps else "") + ")"
        check(name + note, True)
    else:
        check(name, False, "captured frame %d differs from expected frame %d (%.3f s in), after %d gap(s)"
              % (mismatch[0] // FRAME_BYTES, mismatch[1] // FRAME_BYTES, mismatch[1] / (RATE * FRAME_BYTES), gaps))


def common_prefix(a, b):
    """Length in bytes of the longest common prefix of two byte strings."""
    n = min(len(a), len(b))
    low, step = 0, 1 << 16
    while low < n:
        end = min(n, low + step)
        if a[low:end] == b[low:end]:
            low = end
        elif step > 1:
            step //= 2
        else:
            return low
    return low


def match_with_gaps(heard, want):
    """Matches the captured stream against the expected one. When the player's
    data reaches the sound server late, the server plays silence for a moment
    and then goes on where the data left off: such a run of silent frames in
    the capture, where the expected stream has sound, is skipped as a gap.
    Anything else is a mismatch. Returns (bytes matched, gaps, None) or
    (bytes matched, gaps, (capture offset, expected offset))."""
    i = j = gaps = 0
    silence = b"\0" * FRAME_BYTES
    while j < len(want):
        same = common_prefix(heard[i:], want[j:]) // FRAME_BYTES * FRAME_BYTES
        i, j = i + same, j + same
        if j >= len(want):
            break
        if heard[i:i + FRAME_BYTES] != silence:
            return j, gaps, (i, j)
        while heard[i:i + FRAME_BYTES] == silence:
            i += FRAME_BYTES
        gaps += 1
        if i >= len(heard):
            return j, gaps, (i, j)
    return j, gaps, None


def test_close_click(desktop, args):
    run = DialogRun(desktop, args.exe)
    try:
        if run.window is None:
            check("a click on Close ends the process with exit code 0", False, "no dialog")
            return
        time.sleep(1.0)
        _, _, width, height = desktop.geometry(run.window)
        client_w, client_h = width - 2 * BORDER_PX, height - 2 * BORDER_PX - CAPTION_PX
        x = BORDER_PX + CLOSE_CENTRE[0] / DIALOG_SIZE[0] * client_w
        y = BORDER_PX + CAPTION_PX + CLOSE_CENTRE[1] / DIALOG_SIZE[1] * client_h
        desktop.xdotool("mousemove", "--window", run.window, str(round(x)), str(round(y)), check=False)
        time.sleep(0.3)
        desktop.xdotool("click", "1", check=False)
        code = wait_exit(run.process, 30)
        check("a click on Close ends the process with exit code 0", code == 0, "exit code %r" % code)
    finally:
        run.finish()


def test_close_space(desktop, args):
    run = DialogRun(desktop, args.exe)
    try:
        if run.window is None:
            check("Space on the focused Close button ends the process with exit code 0", False, "no dialog")
            return
        time.sleep(1.0)
        desktop.xdotool("key", "--window", run.window, "space", check=False)
        code = wait_exit(run.process, 30)
        check("Space on the focused Close button ends the process with exit code 0", code == 0,
              "exit code %r" % code)
    finally:
        run.finish()


def test_ignored_commands(desktop, args):
    name = "WM_COMMAND without a control, with another notification or another id leaves the dialog open"
    if not os.path.exists(args.send_command):
        skip(name, "send_command.exe was not built")
        return
    run = DialogRun(desktop, args.exe)
    try:
        if run.window is None:
            check(name, False, "no dialog")
            return
        result = desktop.run(["wine", args.send_command], timeout=120, check=False)
        report = result.stdout.decode(errors="replace").replace("\r", "").strip()
        check(name, result.returncode == 0 and run.alive(), "exit code %d: %s" % (result.returncode, report))
        desktop.xdotool("key", "--window", run.window, "alt+F4", check=False)
        code = wait_exit(run.process, 30)
        check("afterwards Alt+F4 still ends the process with exit code 0", code == 0, "exit code %r" % code)
    finally:
        run.finish()


def test_without_module(desktop, args):
    name = "without its module resource the dialog runs silent and closes with exit code 0"
    if not os.path.exists(args.exe_without_module):
        skip(name, "tarvolin_without_module.exe was not built")
        return
    before = desktop.capture.size()
    run = DialogRun(desktop, args.exe_without_module)
    try:
        if run.window is None:
            check(name, False, "no dialog")
            return
        time.sleep(3.0)
        heard = desktop.capture.since(before)
        desktop.xdotool("key", "--window", run.window, "space", check=False)
        code = wait_exit(run.process, 30)
        silent = first_sound(heard) is None
        check(name, silent and code == 0, "%s, exit code %r" % ("silent" if silent else "sound played", code))
    finally:
        run.finish()


def test_without_device(desktop, args):
    name = "with no wave device the dialog still runs and closes with exit code 0"
    # An empty driver list leaves wine with no wave output at all.
    desktop.set_audio_driver("")
    try:
        before = desktop.capture.size()
        run = DialogRun(desktop, args.exe)
        try:
            if run.window is None:
                check(name, False, "no dialog")
                return
            time.sleep(2.0)
            # Sound here would mean the device was there after all.
            silent = first_sound(desktop.capture.since(before)) is None
            desktop.xdotool("key", "--window", run.window, "space", check=False)
            code = wait_exit(run.process, 30)
            check(name, silent and code == 0, "%s, exit code %r" % ("silent" if silent else "sound played", code))
        finally:
            run.finish()
    finally:
        desktop.set_audio_driver("pulse")


def test_xmrender(desktop, args):
    name = "xmrender.exe writes the native xmrender's bytes"
    if not os.path.exists(args.xmrender_exe):
        skip(name, "xmrender.exe was not built")
        return
    if not args.xmrender or not os.path.exists(args.xmrender):
        skip(name, "no native xmrender")
        return
    sources = sorted(os.path.join(folder, f) for folder in args.modules if os.path.isdir(folder)
                     for f in os.listdir(folder) if f.lower().endswith(".xm"))
    if not sources:
        skip(name, "no modules in " + ", ".join(args.modules))
        return
    out_dir = os.path.join(desktop.root, "renders")
    os.makedirs(out_dir)
    for source in sources:
        module = os.path.basename(source)
        native = render_native(args.xmrender, source, 10, os.path.join(out_dir, module + ".native.raw"))
        windows_out = os.path.join(out_dir, module + ".wine.raw")
        result = desktop.run(["wine", args.xmrender_exe, "--seconds", "10", "--format", "raw", "--quiet",
                              desktop.windows_path(source), desktop.windows_path(windows_out)],
                             timeout=300, check=False)
        if result.returncode != 0 or not os.path.exists(windows_out):
            check(name + ": " + module, False, "exit code %d" % result.returncode)
            continue
        wine = open(windows_out, "rb").read()
        detail = ""
        if wine != native:
            if len(wine) != len(native):
                detail = "%d bytes, want %d" % (len(wine), len(native))
            else:
                at = next(i for i in range(len(wine)) if wine[i] != native[i]) // FRAME_BYTES
                detail = "first difference at frame %d" % at
        check(name + ": " + module, wine == native and len(native) == 10 * RATE * FRAME_BYTES, detail)


def test_xmrender_engine_options(desktop, args):
    """The engine's options give the same bytes under wine: another rate, float
    output, a start by order, mutes, passes and a fade, on one module."""
    name = "xmrender.exe's engine options write the native bytes"
    if not os.path.exists(args.xmrender_exe) or not args.xmrender or not os.path.exists(args.xmrender):
        skip(name, "no xmrender.exe or no native xmrender")
        return
    sources = sorted(os.path.join(folder, f) for folder in args.modules if os.path.isdir(folder)
                     for f in os.listdir(folder) if f.lower().endswith(".xm"))
    if not sources:
        skip(name, "no modules")
        return
    source = sources[0]
    out_dir = os.path.join(desktop.root, "engine_renders")
    os.makedirs(out_dir, exist_ok=True)
    cases = [["--rate", "48000", "--seconds", "6"],
             ["--rate", "22050", "--seconds", "6", "--format", "f32"],
             ["--start", "1", "--seconds", "5", "--mute", "1,3"],
             ["--passes", "1", "--start-time", "2", "--fade", "4", "--rate", "96000"]]
    for number, options in enumerate(cases):
        fmt = [] if "--format" in options else ["--format", "raw"]
        native_out = os.path.join(out_dir, "%d.native" % number)
        wine_out = os.path.join(out_dir, "%d.wine" % number)
        subprocess.run([args.xmrender] + options + fmt + ["--quiet", source, native_out], check=True,
                       stdout=subprocess.DEVNULL)
        result = desktop.run(["wine", args.xmrender_exe] + options + fmt +
                             ["--quiet", desktop.windows_path(source), desktop.windows_path(wine_out)],
                             timeout=300, check=False)
        label = name + ": " + " ".join(options)
        if result.returncode != 0 or not os.path.exists(wine_out):
            check(label, False, "exit code %d" % result.returncode)
            continue
        native = open(native_out, "rb").read()
        wine = open(wine_out, "rb").read()
        check(label, wine == native and len(native) > 1000, "%d bytes, want %d" % (len(wine), len(native)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--exe-without-module", required=True)
    parser.add_argument("--xmrender-exe", required=True)
    parser.add_argument("--send-command", required=True)
    parser.add_argument("--xmrender", default="")
    parser.add_argument("--modules", required=True, action="append",
                        help="a folder of modules for xmrender.exe; may be given more than once")
    parser.add_argument("--resources", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--listen-seconds", type=float, default=14.0)
    parser.add_argument("--compare-seconds", type=float, default=10.0)
    parser.add_argument("--work-dir", default=None, help="empty folder for the prefix and the servers")
    args = parser.parse_args()
    os.makedirs(args.artifacts, exist_ok=True)

    started = time.monotonic()
    desktop = WineDesktop(args.artifacts, args.work_dir)
    # A stop by signal still takes the desktop down.
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda *_: sys.exit(2))
    print("     wine prefix ready in %.0f s" % (time.monotonic() - started), flush=True)
    try:
        for test in (test_dialog_alt_f4_and_audio, test_close_click, test_close_space, test_ignored_commands,
                     test_without_module, test_without_device, test_xmrender, test_xmrender_engine_options):
            try:
                test(desktop, args)
            except Exception as error:  # one broken sub-test must not hide the others
                check(test.__name__, False, "%s: %s" % (type(error).__name__, error))
    finally:
        desktop.close()
    print("wine_tests: %d passed, %d failed, %d skipped" % (counts["passed"], counts["failed"], counts["skipped"]))
    return 1 if counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
