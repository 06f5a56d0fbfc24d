"""The project's test gateway (kvr_test_gateway) as a child process of the test."""
import os
import subprocess
import threading
import time

GATEWAY = os.environ.get("KVR_TEST_GATEWAY", "kvr_test_gateway")


class Gateway:
    """Starts the gateway with the given options and waits for its ports; events are the lines
    it writes after "ready" (see test_gateway/main.cpp)."""

    def __init__(self, args, log_path=None, timeout=10):
        self._log = open(log_path or os.devnull, "ab")
        self._proc = subprocess.Popen([GATEWAY, *args], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=self._log)
        self._changed = threading.Condition()
        self._ports = {}
        self._lines = []
        self._taken = []
        self._ready = False
        self._ended = False
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        with self._changed:
            self._changed.wait_for(lambda: self._ready or self._ended, timeout)
        if not self._ready:
            self.stop()
            raise RuntimeError("the test gateway did not start: %s" % " ".join(args))

    def _read(self):
        for raw in self._proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            with self._changed:
                if line.startswith("port "):
                    _, name, port = line.split()
                    self._ports[name] = int(port)
                elif line == "ready":
                    self._ready = True
                else:
                    self._lines.append(line)
                    self._taken.append(False)
                self._changed.notify_all()
        with self._changed:
            self._ended = True
            self._changed.notify_all()

    def port(self, name):
        return self._ports[name]

    def wait_event(self, prefix, timeout=10):
        """The next event line not taken before that starts with prefix, or None."""
        found = []

        def take():
            for i, line in enumerate(self._lines):
                if not self._taken[i] and line.startswith(prefix):
                    self._taken[i] = True
                    found.append(line)
                    return True
            return self._ended

        with self._changed:
            self._changed.wait_for(take, timeout)
        return found[0] if found else None

    def events(self, prefix=""):
        with self._changed:
            return [line for line in self._lines if line.startswith(prefix)]

    def stop(self):
        if self._proc.poll() is None:
            self._proc.stdin.close()
            try:
                self._proc.wait(3)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait()
        self._reader.join(5)
        self._log.close()


def wait_until(condition, timeout=10, step=0.02):
    """Polls condition until it holds or the time is up; returns its last value."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= end:
            return value
        time.sleep(step)
