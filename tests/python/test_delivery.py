"""What reaches a Python Notify from the gateway's threads: pushed records, session events, a
method that raises (reported as Python reports an exception no caller can receive), a Notify
replaced or removed while records flow."""
import contextlib
import ctypes
import gc
import json
import os
import pathlib
import re
import subprocess
import sys
import threading
import weakref

import pytest

import kvr_gateway_client as kvr
from support.gateway import wait_until
from support.login import SECRET, discovery_servers, login_text
from support.logs import log_text
from support.recorder import Recorder

PUSH = "push:%d/rate:%d/ids:600000.SH+000001.SZ+600519.SH/push-at:login/beat:500"
NOTIFY_HOST = pathlib.Path(__file__).parent / "support" / "notify_host.py"


def login(gateway, certs, **values):
    assert kvr.python_login(login_text(gateway, certs, **values), 0) == 0


def test_pushed_records_arrive_as_json_on_workers_that_keep_their_python_state(
        env, start_gateway, certs):
    class Counting(Recorder):
        local = threading.local()

        def OnMarketData(self, data, length):
            # A thread state made per call would forget this between calls.
            self.local.seen = getattr(self.local, "seen", 0) + 1
            self._add("OnMarketData", (json.loads(kvr.cdata(data, length)), self.local.seen))

    notify = Counting()
    kvr.Notify_Regist(notify)
    gateway = start_gateway(*discovery_servers(market=PUSH % (300, 0)))
    login(gateway, certs, Thread_Count=3)
    assert len(notify.wait("OnMarketData", 300)) == 300
    counts = {}
    for operation, value, thread in list(notify.calls):
        if operation != "OnMarketData":
            continue
        record, seen = value
        counts.setdefault(thread, []).append(seen)
        assert record["mdStock"]["ZARQSecurityID"] in ("600000.SH", "000001.SZ", "600519.SH")
    assert len(counts) == 3 and threading.get_ident() not in counts
    for seen in counts.values():
        assert seen == list(range(1, len(seen) + 1))


def test_cdata_and_memmove_on_the_data_of_a_callback(env, start_gateway, certs):
    class Probe(Recorder):
        def OnMarketData(self, data, length):
            text = kvr.cdata(data, length)
            first, one = kvr.cdata(data, 5), kvr.cdata(data)
            kvr.memmove(data, "x\u00e9")
            self._add("OnMarketData", (text, length, first, one, kvr.cdata(data, 4),
                                       type(kvr.cdata(data, 2 ** 31)).__name__,
                                       kvr.cdata(None, 5)))

    notify = Probe()
    kvr.Notify_Regist(notify)
    login(start_gateway(*discovery_servers(market=PUSH % (1, 0))), certs)
    [(text, length, first, one, moved, big, none)] = notify.wait("OnMarketData")
    assert len(text.encode()) == length and text.startswith('{"marketDataType": 1')
    assert (first, one) == (text[:5], "{")
    assert moved == "x\u00e9\0"  # the UTF-8 bytes of the text and its NUL
    assert big == "SwigPyObject"  # 2**31 bytes or more: a pointer, not a text
    assert none is None


def test_cdata_and_memmove_reach_only_the_data_of_the_callback(env, start_gateway, certs):
    class Probe(Recorder):
        def OnMarketData(self, data, length):
            outcomes = []
            for probe in (lambda: kvr.cdata(data, length + 1),
                          lambda: kvr.cdata(data, length + 2),
                          lambda: kvr.cdata(data, 2 ** 30),
                          lambda: kvr.memmove(data, "x" * length),
                          lambda: kvr.memmove(data, "x" * (length + 1))):
                try:
                    outcomes.append(type(probe()).__name__)
                except ValueError as error:
                    outcomes.append(str(error))
            self._add("OnMarketData", (data, length, outcomes))

    notify = Probe()
    kvr.Notify_Regist(notify)
    login(start_gateway(*discovery_servers(market=PUSH % (1, 0))), certs)
    [(data, length, outcomes)] = notify.wait("OnMarketData")
    # The text and its NUL are the data; a byte further is not.
    assert outcomes[0] == "str" and outcomes[3] == "NoneType"
    refused = "in method '%s', the %d bytes at "
    for outcome, (function, size) in zip(outcomes[1:3] + outcomes[4:],
                                         [("cdata", length + 2), ("cdata", 2 ** 30),
                                          ("memmove", length + 2)]):
        assert outcome.startswith(refused % (function, size)), outcome
        assert "are not all inside data that the module handed out" in outcome
    # Kept beyond its callback (the workers are gone), the pointer reaches nothing.
    kvr.python_logout()
    with pytest.raises(ValueError, match="not all inside data"):
        kvr.cdata(data, 1)


def test_session_events_and_a_failed_login(env, recorder, start_gateway, certs):
    gateway = start_gateway("disc:tls:discovery-login=d1/tok",
                            "d1:plain:data-login=tok,market=beat:300/for:800;"
                            "data-login=tok,market=beat:300")
    login(gateway, certs)
    assert recorder.values("OnLoginSuccess") == [None]
    # The data server drops the first session; the relogin reaches it again.
    assert recorder.wait("OnReconnect") == [None]
    kvr.python_logout()

    # (A relogin may itself have reported a failed try before it succeeded.)
    before = len(recorder.values("OnLoginFailed"))
    refused = start_gateway("disc:tls:login-refuse=7/no entry")
    assert kvr.python_login(login_text(refused, certs), 0) == -1001
    assert recorder.values("OnLoginFailed")[before:] == [(7, b"no entry"), (7, b"no entry")]


def test_no_connections_when_every_relogin_fails(env, recorder, start_gateway, certs):
    gateway = start_gateway("disc:tls:discovery-login=d1/tok;close",
                            "d1:plain:data-login=tok,market=beat:300/for:500;close")
    login(gateway, certs)
    assert recorder.wait("OnNoConnections", timeout=20) == [None]


def test_a_method_that_raises_does_not_stop_the_next_record(env, start_gateway, certs,
                                                            unraisable):
    class Raising(Recorder):
        def OnMarketData(self, data, length):
            record = json.loads(kvr.cdata(data, length))
            self._add("OnMarketData", record["mdStock"]["MDTime"])
            if record["mdStock"]["MDTime"] % 2 == 1:
                raise ValueError("odd record")

    notify = Raising()
    kvr.Notify_Regist(notify)
    login(start_gateway(*discovery_servers(market=PUSH % (6, 0))), certs, Thread_Count=1)
    assert notify.wait("OnMarketData", 6) == [1, 2, 3, 4, 5, 6]
    kvr.python_logout()
    assert unraisable.count("OnMarketData") == 3


@pytest.mark.parametrize("trace", [True, False], ids=["trace on", "trace off"])
def test_a_raising_method_is_reported_as_python_reports_it(env, start_gateway, certs, unraisable,
                                                            trace):
    class Raising(kvr.Notify):
        def __init__(self):
            super().__init__()
            self.count = 0

        def OnMarketData(self, data, length):
            self.count += 1
            raise ValueError("record %d is \u00e9trange" % self.count)

        def OnLoginFailed(self, code, msg):
            raise LookupError("refused with %d" % code)

    (kvr.python_open_trace if trace else kvr.python_close_trace)()
    notify = Raising()
    kvr.Notify_Regist(notify)
    login(start_gateway(*discovery_servers(market=PUSH % (3, 0))), certs, Thread_Count=1)
    assert wait_until(lambda: notify.count == 3)
    # The first whole, with its traceback and the Notify; the repeats counted, shown when the
    # session ends.
    [(err_msg, error, message, entries, reported)] = unraisable.reports
    assert (err_msg, error, message) == ("Exception ignored in Notify.OnMarketData", ValueError,
                                         "record 1 is \u00e9trange")
    assert entries[-1] == "OnMarketData" and reported is notify
    assert log_text().count("Error detected when calling 'Notify.OnMarketData'") == 1
    assert "ValueError: record 1 is \u00e9trange" in log_text()
    assert "Traceback" not in log_text()
    kvr.python_logout()
    assert unraisable.repeats("OnMarketData") == [(2, "record 3 is \u00e9trange")]
    assert unraisable.reports[-1][3] == ["OnMarketData"]  # only the line that raised
    # On the login's own thread the failure is cleared as well: the login gives its code.
    refused = start_gateway("disc:tls:login-refuse=401/wrong password")
    assert kvr.python_login(login_text(refused, certs), 0) == -1001
    assert unraisable.whole("OnLoginFailed") == ["refused with 401"]
    kvr.python_fini_env()
    assert unraisable.repeats("OnLoginFailed") == [(1, "refused with 401")]


@contextlib.contextmanager
def standard_output():
    """Everything written to fd 1 meanwhile, read through a pipe: pytest's capfd truncates its
    file on each read and so drops what the library's threads write during that read."""
    sys.stdout.flush()
    read_end, write_end = os.pipe()
    saved = os.dup(1)
    os.dup2(write_end, 1)
    os.close(write_end)
    chunks = []
    reader = threading.Thread(
        target=lambda: chunks.extend(iter(lambda: os.read(read_end, 65536), b"")))
    reader.start()
    try:
        yield lambda: b"".join(chunks).decode(errors="replace")
    finally:
        os.dup2(saved, 1)
        os.close(saved)
        reader.join(10)
        os.close(read_end)


def test_a_plain_or_partial_notify_gets_the_base_behaviour(env, start_gateway, certs):
    class OnlyRecords(kvr.Notify):
        def __init__(self):
            super().__init__()
            self.count = 0

        def OnMarketData(self, data, length):
            self.count += 1

    with standard_output() as output:
        partial = OnlyRecords()
        kvr.Notify_Regist(partial)
        gateway = start_gateway(*discovery_servers(market=PUSH % (3, 0)))
        login(gateway, certs)
        assert wait_until(lambda: partial.count == 3)
        assert wait_until(lambda: "Notify OnLoginSuccess" in output())
        assert "Notify OnMarketData" not in output()
        kvr.python_logout()

        plain = kvr.Notify()
        kvr.Notify_Regist(plain)
        login(gateway, certs)
        # The login's own callback may come between the records.
        assert wait_until(lambda: output().count("Notify OnMarketData") == 3), output()
        assert output().count("Notify OnLoginSuccess") == 2


def test_a_removed_notify_gets_nothing(env, start_gateway, certs):
    notify = Recorder()
    kvr.Notify_Regist(notify)
    kvr.Notify_Regist(None)
    gateway = start_gateway(*discovery_servers(market=PUSH % (5, 0)))
    login(gateway, certs)
    assert gateway.wait_event("pushed d1") is not None
    assert notify.wait("OnMarketData", 1, timeout=1) == []
    assert notify.values("OnLoginSuccess") == []
    assert "jasson" not in log_text() and "Error detected" not in log_text()


def test_replacing_the_notify_while_records_flow(env, start_gateway, certs):
    """Each replaced object is let go once the calls under way are over; none is called after."""
    notify = Recorder()
    kvr.Notify_Regist(notify)
    gateway = start_gateway(*discovery_servers(market=PUSH % (100000, 5000)))
    login(gateway, certs, Thread_Count=4)
    assert notify.wait("OnMarketData", 10)
    replaced = []
    for _ in range(100):
        replaced.append(weakref.ref(notify))
        notify = Recorder()
        kvr.Notify_Regist(notify)
        notify.wait("OnMarketData", 1, timeout=0.05)
    assert wait_until(lambda: gc.collect() is not None and all(r() is None for r in replaced))
    assert len(notify.wait("OnMarketData", 20)) >= 20


@pytest.mark.parametrize("mode", ["delete-registered", "delete-in-callback"])
def test_deleting_the_registered_notify_while_records_flow(start_gateway, certs, mode):
    gateway = start_gateway(*discovery_servers(market=PUSH % (1000000, 20000)))
    result = subprocess.run([sys.executable, str(NOTIFY_HOST), mode,
                             login_text(gateway, certs, Thread_Count=4)],
                            capture_output=True, text=True, timeout=60, env=dict(os.environ))
    assert result.returncode == 0, result.stderr
    assert "deleted True" in result.stdout
    # The handler let it go: records went on arriving, and none reached it.
    assert "calls after 0" in result.stdout


def c_interface():
    """The library's C interface, as another part of this process would reach it: the library
    the module loaded."""
    with open("/proc/self/maps") as maps:
        path = next(line.split()[-1] for line in maps if "/libkvr_gateway_client.so" in line)
    lib = ctypes.CDLL(path)
    lib.login.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p,
                          ctypes.c_bool, ctypes.c_char_p, ctypes.c_ushort, ctypes.c_char_p]
    return lib


@pytest.mark.parametrize("first", ["c-interface", "module"])
def test_a_login_through_the_other_front_end_takes_the_records(env, start_gateway, certs, first):
    """Both front ends share the process's client: the records go to the one that logged in
    last, and none to the other from its login on."""
    lib = c_interface()
    c_records = [0]
    on_c_record = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int)(
        lambda data, size: c_records.__setitem__(0, c_records[0] + 1))
    notify = Recorder()
    kvr.Notify_Regist(notify)
    gateway = start_gateway(*discovery_servers(market=PUSH % (400000, 2000)))
    port = gateway.port("disc")

    def c_login():
        assert lib.login(b"127.0.0.1", port, b"user", SECRET.encode(), False,
                         str(certs / "ca").encode(), 1, b"127.0.0.1:%d," % port) == 0

    def module_records():
        return len(notify.values("OnMarketData"))

    lib.set_onmarketdata(on_c_record)
    try:
        if first == "c-interface":
            c_login()
            assert wait_until(lambda: c_records[0] >= 50)
            login(gateway, certs)
            first_got, second_got = (lambda: c_records[0]), module_records
        else:
            login(gateway, certs)
            assert len(notify.wait("OnMarketData", 50)) >= 50
            c_login()
            first_got, second_got = module_records, (lambda: c_records[0])
        # Read once the second login returned: the first front end gets nothing from then on.
        before = first_got()
        seen = second_got()
        assert wait_until(lambda: second_got() >= seen + 100), "the second login got no record"
        assert first_got() == before
    finally:
        kvr.python_logout()
        lib.set_onmarketdata(None)


RAISING_HOST = pathlib.Path(__file__).parent / "support" / "raising_host.py"
COUNTED = re.compile(r"^Exception ignored in Notify\.OnMarketData \((\d+) more of the same in "
                     r"[\d.]+ s, the last one here\):$", re.M)


# case, records, their rate a second (0: at once), whether a count comes before the logout
REPEATING = [("burst", 3000, 0, False), ("for six seconds", 1300, 200, True)]


@pytest.mark.parametrize("case,records,rate,counted_before", REPEATING,
                         ids=[r[0] for r in REPEATING])
def test_a_method_that_fails_for_every_record_shows_its_failure_once_and_counts_the_rest(
        start_gateway, certs, case, records, rate, counted_before):
    gateway = start_gateway(*discovery_servers(market=PUSH % (records, rate)))
    result = subprocess.run([sys.executable, str(RAISING_HOST), str(records),
                             login_text(gateway, certs, Thread_Count=1)],
                            capture_output=True, text=True, timeout=60, env=dict(os.environ))
    assert result.returncode == 0, result.stderr
    # The log is off: nothing on standard output; standard error has Python's report.
    assert "ValueError" not in result.stdout
    raised = int(re.search(r"^raised (\d+)$", result.stdout, re.M).group(1))
    assert raised == records
    err = result.stderr
    first = err.index("Exception ignored in Notify.OnMarketData: <__main__.Raising")
    assert err.index("ValueError: record 1\n") > first
    counts = [int(n) for n in COUNTED.findall(err)]
    assert 1 + sum(counts) == raised
    # Each count with the line that raised and the last message: a few lines, not thousands.
    assert err.count("Traceback (most recent call last):") == 1 + len(counts)
    assert len(err.splitlines()) <= 6 * (1 + len(counts)) + 1
    before_logout = COUNTED.findall(err[:err.index("logging out")])
    assert bool(before_logout) == counted_before
