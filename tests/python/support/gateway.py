"""The project's test servers as child processes of the test: the gateway (kvr_test_gateway) and
the query service (kvr_test_query_server)."""
import os
import subprocess
import threading
import time

from support.login import SECRET

GATEWAY = os.environ.get("KVR_TEST_GATEWAY", "kvr_test_gateway")
QUERY_SERVER = os.environ.get("KVR_TEST_QUERY_SERVER", "kvr_test_query_server")


class ChildServer:
    """Starts a test server program and waits for its ports ("port NAME N" lines, then
    "ready"); events are the lines it writes after that."""

    def __init__(self, program, args, log_path=None, timeout=10, env=None):
        self._log = open(log_path or os.devnull, "ab")
        self._proc = subprocess.Popen([program, *args], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=self._log, env=env)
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
            raise RuntimeError("%s did not start: %s" % (program, " ".join(args)))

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

    def send(self, line):
        self._proc.stdin.write(line.encode() + b"\n")
        self._proc.stdin.flush()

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


class Gateway(ChildServer):
    """The gateway with the given options (see test_gateway/main.cpp). Its discovery server takes
    the tests' password, SECRET, encoded with the key the tests give the library."""

    def __init__(self, args, log_path=None):
        env = dict(os.environ,
                   KVR_TEST_GATEWAY_ENCODE_KEY=os.environ.get("ZARQ_VANTREL_ENCODE_KEY", ""),
                   KVR_TEST_GATEWAY_PASSWORD=SECRET)
        super().__init__(GATEWAY, args, log_path, env=env)


class QueryServer(ChildServer):
    """The query service over TLS, its CA written to ca_file, or in plain text without one (see
    tests/python/query_server/kvr_test_query_server.cpp)."""

    def __init__(self, ca_file=None):
        super().__init__(QUERY_SERVER, ["--tls", str(ca_file)] if ca_file is not None else [])
        self.address = "127.0.0.1:%d" % self.port("query")

    def script(self, line):
        self.send(line)
        assert self.wait_event("done") == "done"

    def calls(self):
        """The sign-ons and queries since the last call, one line each."""
        self.send("report")
        lines = []
        while True:
            line = self.wait_event("")
            if line in (None, "reported"):
                return lines
            lines.append(line)


def wait_until(condition, timeout=10, step=0.02):
    """Polls condition until it holds or the time is up; returns its last value."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= end:
            return value
        time.sleep(step)
