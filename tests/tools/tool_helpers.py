"""What the tools' end-to-end tests share: console-sim in the background with
its lines collected, host-sim runs, and watch in a terminal of tmux."""
import os
import queue
import re
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "support"))
from time_scale import SCALE  # noqa: E402,F401  (the one factor every wait is stretched by)


class Background:
    """A program in the background, its output lines collected as they come."""

    def __init__(self, program, *arguments, env=None):
        self.process = subprocess.Popen([program, *arguments], stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, env=env)
        self.lines = []
        self.arrived = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))
            self.arrived.put(None)

    def wait_for(self, pattern, seconds=5.0, start=0):
        """The first line from line `start` on matching `pattern`, waiting at
        most `seconds` (stretched on slow legs)."""
        end = time.monotonic() + seconds * SCALE
        while True:
            for line in self.lines[start:]:
                if re.search(pattern, line):
                    return line
            left = end - time.monotonic()
            if left <= 0:
                return None
            try:
                self.arrived.get(timeout=left)
            except queue.Empty:
                pass

    def wait_count(self, pattern, count, seconds=5.0):
        """Whether `count` lines matching `pattern` came within `seconds`
        (stretched on slow legs)."""
        end = time.monotonic() + seconds * SCALE
        while sum(1 for line in self.lines if re.search(pattern, line)) < count:
            left = end - time.monotonic()
            if left <= 0:
                return False
            try:
                self.arrived.get(timeout=left)
            except queue.Empty:
                pass
        return True

    def stop(self, how=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(how)
        try:
            return self.process.wait(timeout=5 * SCALE)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return None


class ConsoleSim(Background):
    """console-sim in the background; it knows how fast it really sent."""

    def __init__(self, program, *arguments, env=None):
        super().__init__(program, *arguments, env=env)
        self.ready_at = time.monotonic()
        self.stopped_at = None

    def wait_ready(self, pattern):
        """wait_for() of the ready line; the sending is timed from it."""
        line = self.wait_for(pattern)
        self.ready_at = time.monotonic()
        return line

    def stop(self, how=signal.SIGTERM):
        if self.stopped_at is None:
            self.stopped_at = time.monotonic()
        return super().stop(how)

    def frames_per_second(self, address):
        """What console-sim itself sent from `address`, per second, between
        its ready line and the stop: its last status line, over that time."""
        counts = [int(m.group(1)) for line in self.lines
                  for m in [re.match(rf"^dmx {re.escape(address)} frames=(\d+) ", line)] if m]
        if not counts or self.stopped_at is None:
            return None
        return counts[-1] / max(self.stopped_at - self.ready_at, 0.001)


def rate_matches(rate, sent):
    """A rate the tools show against what console-sim sent in the same run:
    positive, and of the same size. The band is wide because the tools count
    over one second and console-sim's figure is its average."""
    return sent is not None and rate > 0 and 0.5 * sent <= rate <= 1.5 * sent


def run(command, seconds=20, env=None):
    """A program to its end: exit code, standard output, standard error."""
    result = subprocess.run(command, capture_output=True, text=True, timeout=seconds * SCALE,
                            env=env)
    return result.returncode, result.stdout, result.stderr


class Pane:
    """A program in a detached tmux session of its own, as a user's terminal."""

    def __init__(self, command, columns, rows, env=None):
        self.server = f"pv-test-{os.getpid()}-{id(self)}"
        config = os.path.join(os.environ.get("TMPDIR", "/tmp"), self.server + ".conf")
        with open(config, "w") as f:
            f.write("set -g remain-on-exit on\nset -g status off\n")
        self.tmux = ["tmux", "-L", self.server, "-f", config]
        subprocess.run([*self.tmux, "new-session", "-d", "-x", str(columns), "-y", str(rows),
                        "--", *command], check=True, timeout=10, env=env)
        os.remove(config)

    def show(self, *words):
        result = subprocess.run([*self.tmux, "display-message", "-p", *words],
                                capture_output=True, text=True, timeout=10)
        return result.stdout.strip()

    def pid(self):
        return int(self.show("#{pane_pid}"))

    def tty(self):
        return self.show("#{pane_tty}")

    def dead(self):
        return self.show("#{pane_dead}") == "1"

    def keys(self, *keys):
        subprocess.run([*self.tmux, "send-keys", *keys], check=True, timeout=10)

    def resize(self, columns, rows):
        subprocess.run([*self.tmux, "resize-window", "-x", str(columns), "-y", str(rows)],
                       check=True, timeout=10)

    def screen(self):
        """The pane's lines, as many as it has rows."""
        result = subprocess.run([*self.tmux, "capture-pane", "-p"], capture_output=True,
                                text=True, timeout=10)
        return result.stdout.split("\n")[:-1]

    def wait_for(self, test, seconds=5.0):
        """The screen once test(lines) holds, or None after `seconds`."""
        end = time.monotonic() + seconds * SCALE
        while time.monotonic() < end:
            lines = self.screen()
            if test(lines):
                return lines
            time.sleep(0.1)
        return None

    def close(self):
        subprocess.run([*self.tmux, "kill-server"], capture_output=True, timeout=10)
