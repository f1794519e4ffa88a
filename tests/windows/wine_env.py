"""A throw-away desktop for running the Windows programs under wine: a private
Xvfb display, a private pulseaudio server whose only sink writes what it plays
into a FIFO, and a fresh wine prefix. Everything lives in one temporary folder
that is deleted, and every process started here is ended, on close."""
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time


def _free_display():
    for number in range(90, 400):
        if not os.path.exists("/tmp/.X11-unix/X%d" % number) and not os.path.exists("/tmp/.X%d-lock" % number):
            return number
    raise RuntimeError("no free X display")


def _wait_for(predicate, timeout, what):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return
        time.sleep(0.1)
    raise RuntimeError("timed out waiting for " + what)


class Capture:
    """Reads the pulse sink's FIFO without pause, so the sink never blocks, and
    keeps every byte it played."""

    def __init__(self, fifo):
        self._fifo = fifo
        self._lock = threading.Lock()
        self._data = bytearray()
        self._stop = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        fd = os.open(self._fifo, os.O_RDONLY)
        try:
            while not self._stop:
                chunk = os.read(fd, 65536)
                if not chunk:
                    time.sleep(0.01)
                    continue
                with self._lock:
                    self._data += chunk
        finally:
            os.close(fd)

    def size(self):
        with self._lock:
            return len(self._data)

    def since(self, offset):
        with self._lock:
            return bytes(self._data[offset:])

    def close(self):
        self._stop = True


class WineDesktop:
    def __init__(self, artifacts, root=None):
        """`root`: an empty folder to work in (made when None). Every process
        id started here is written to root/pids, one a line, so that a caller
        whose harness was killed can still end them."""
        self.artifacts = artifacts
        self.root = root or tempfile.mkdtemp(prefix="xm-wine-")
        self._processes = []
        self._closed = False
        self.capture = None
        try:
            self._start()
        except BaseException:
            self.close()
            raise

    def _spawn(self, args, **kwargs):
        log = open(os.path.join(self.root, os.path.basename(args[0]) + ".log"), "ab")
        process = subprocess.Popen(args, env=self.env, stdout=log, stderr=log, stdin=subprocess.DEVNULL,
                                   start_new_session=True, **kwargs)
        self._processes.append(process)
        with open(os.path.join(self.root, "pids"), "a") as pids:
            pids.write("%d\n" % process.pid)
        return process

    def _start(self):
        home = os.path.join(self.root, "home")
        runtime = os.path.join(self.root, "runtime")
        for folder in (home, runtime):
            os.makedirs(folder, mode=0o700)
        self.display = None
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "XDG_RUNTIME_DIR": runtime,
            "WINEPREFIX": os.path.join(self.root, "prefix"),
            "WINEDEBUG": "-all",
            # No mono or gecko installs, and a crashing program ends at once
            # instead of waiting in the debugger.
            "WINEDLLOVERRIDES": "mscoree,mshtml=;winedbg.exe=d",
            "PULSE_SERVER": "unix:" + os.path.join(self.root, "pulse.socket"),
            "PULSE_RUNTIME_PATH": os.path.join(runtime, "pulse"),
            "PULSE_STATE_PATH": os.path.join(self.root, "pulse-state"),
            "LANG": "C.UTF-8",
        }
        self._start_display()

        fifo = os.path.join(self.root, "sink.fifo")
        os.mkfifo(fifo)
        self.capture = Capture(fifo)
        script = os.path.join(self.root, "server.pa")
        with open(script, "w") as f:
            f.write("load-module module-native-protocol-unix auth-anonymous=1 socket=%s\n"
                    % os.path.join(self.root, "pulse.socket"))
            f.write("load-module module-pipe-sink sink_name=capture file=%s format=s16le rate=44100 channels=2 "
                    "use_system_clock_for_timing=yes\n" % fifo)
            f.write("set-default-sink capture\n")
        self._spawn(["pulseaudio", "-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1",
                     "--use-pid-file=no", "--disable-shm=yes"])
        _wait_for(lambda: os.path.exists(os.path.join(self.root, "pulse.socket")), 20, "pulseaudio")

        self.run(["wineboot", "-i"], timeout=240)
        self.run(["wineserver", "-w"], timeout=240)
        # Without a window manager wine draws the caption only when told to.
        self.run(["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Decorated", "/t", "REG_SZ",
                  "/d", "N", "/f"], timeout=60)
        self.set_audio_driver("pulse")
        self.run(["wineserver", "-w"], timeout=120)

    def set_audio_driver(self, driver):
        """Which sound driver wine's programs use from their next start on;
        an empty name gives them none."""
        self.run(["wine", "reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Audio", "/t", "REG_SZ", "/d", driver,
                  "/f"], timeout=60)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _start_display(self):
        # Another run may take the same free-looking display at the same
        # moment: then our Xvfb ends at once and the next number is tried.
        for _ in range(20):
            number = _free_display()
            xvfb = self._spawn(["Xvfb", ":%d" % number, "-screen", "0", "1024x768x24", "-nolisten", "tcp"])
            socket = "/tmp/.X11-unix/X%d" % number
            _wait_for(lambda: xvfb.poll() is not None or os.path.exists(socket), 20, "Xvfb")
            time.sleep(0.3)
            if xvfb.poll() is None and os.path.exists(socket):
                self.display = number
                self.env["DISPLAY"] = ":%d" % number
                return
        raise RuntimeError("Xvfb did not start")

    def run(self, args, timeout, check=True):
        result = subprocess.run(args, env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=timeout)
        if check and result.returncode != 0:
            raise RuntimeError("%s failed (%d): %s" % (" ".join(args), result.returncode,
                                                       result.stderr.decode(errors="replace")[-2000:]))
        return result

    def start(self, args):
        """Starts a program under wine; the caller waits for it."""
        return self._spawn(["wine"] + args)

    def windows_path(self, path):
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    def xdotool(self, *args, check=True):
        return self.run(["xdotool"] + list(args), timeout=30, check=check).stdout.decode().strip()

    def find_window(self, name, timeout=60, process=None):
        """The first visible window of that caption; None when none came up in
        time or `process` ended first."""
        end = time.monotonic() + timeout
        while time.monotonic() < end and (process is None or process.poll() is None):
            found = self.run(["xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"], timeout=30,
                             check=False)
            ids = found.stdout.decode().split()
            if ids:
                return ids[0]
            time.sleep(0.2)
        return None

    def window_exists(self, window):
        return self.run(["xdotool", "getwindowname", window], timeout=30, check=False).returncode == 0

    def geometry(self, window):
        """(x, y, width, height) of a window on the screen."""
        values = {}
        for line in self.xdotool("getwindowgeometry", "--shell", window).splitlines():
            key, _, value = line.partition("=")
            values[key] = int(value)
        return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]

    def screenshot(self, path, box=None):
        self.run(["import", "-window", "root", path], timeout=60)
        if box is not None:
            x, y, w, h = box
            self.run(["/usr/bin/convert", path, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", path],
                     timeout=60)

    def close(self):
        if self._closed:
            return
        self._closed = True
        if self.capture is not None:
            self.capture.close()
        if "env" in self.__dict__ and os.path.isdir(os.path.join(self.root, "prefix")):
            try:
                subprocess.run(["wineserver", "-k"], env=self.env, timeout=30, capture_output=True)
            except (subprocess.SubprocessError, OSError):
                pass
        for process in reversed(self._processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
        if self.capture is not None:
            # Unblocks the reader if it still waits for the FIFO's writer.
            try:
                fd = os.open(os.path.join(self.root, "sink.fifo"), os.O_WRONLY | os.O_NONBLOCK)
                os.close(fd)
            except OSError:
                pass
        shutil.rmtree(self.root, ignore_errors=True)
