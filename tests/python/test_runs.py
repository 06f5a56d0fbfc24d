"""Records already waiting for a worker when it takes them reach Python as a run, under one hold
of the interpreter lock: each still once, in order, as a call of its own with its own data.
The first record on each worker is held up until the gateway has pushed everything, so the
rest wait in the workers' queues and come as runs."""
import json
import os
import pathlib
import subprocess
import sys
import threading
import time

import pytest

import kvr_gateway_client as kvr
from support.login import discovery_servers, login_text
from support.recorder import Recorder

IDS = ["6%05d.SH" % i for i in range(8)]
PUSH = "push:%d/ids:" + "+".join(IDS) + "/push-at:login/beat:500"
HOSTS = pathlib.Path(__file__).parent / "support"


class Held(Recorder):
    """Records (security id, number) of each record; holds up the first record on each thread
    until `pushed` is set."""

    def __init__(self):
        super().__init__()
        self.pushed = threading.Event()
        self.local = threading.local()

    def hold(self):
        if getattr(self.local, "held", False):
            return
        self.local.held = True
        assert self.pushed.wait(10)
        time.sleep(0.2)  # the last pushed records reach the queues

    def OnMarketData(self, data, length):
        self.took(data, length)

    def took(self, data, length):
        """Records the record; its number."""
        self.hold()
        stock = json.loads(kvr.cdata(data, length))["mdStock"]
        self._add("OnMarketData", (stock["ZARQSecurityID"], stock["MDTime"]))
        return stock["MDTime"]


def push_held(notify, start_gateway, certs, count, threads):
    kvr.Notify_Regist(notify)
    gateway = start_gateway(*discovery_servers(market=PUSH % count))
    assert kvr.python_login(login_text(gateway, certs, Thread_Count=threads), 0) == 0
    assert gateway.wait_event("pushed d1") is not None
    notify.pushed.set()


def test_runs_on_four_workers_deliver_every_record_once_in_order(env, start_gateway, certs):
    count = 4000
    notify = Held()
    push_held(notify, start_gateway, certs, count, threads=4)
    assert len(notify.wait("OnMarketData", count)) == count
    calls = [(value, thread) for op, value, thread in notify.calls if op == "OnMarketData"]
    assert sorted(number for (_, number), _ in calls) == list(range(1, count + 1))
    by_id = {}
    for (security, number), thread in calls:
        by_id.setdefault(security, []).append((number, thread))
    assert sorted(by_id) == IDS
    for security, seen in by_id.items():
        # Records are pushed with the ids in turn; one security stays on one worker.
        assert [n for n, _ in seen] == list(range(IDS.index(security) + 1, count + 1, len(IDS)))
        assert len({t for _, t in seen}) == 1
    assert len({t for _, t in calls}) == 4


# (case, numbers of the records whose call raises)
RAISING = [("one in the middle", {37}), ("first and last", {1, 200}),
           ("every other", set(range(2, 201, 2)))]


@pytest.mark.parametrize("case,raising", RAISING, ids=[c[0] for c in RAISING])
def test_a_raising_call_in_a_run_is_reported_and_the_run_goes_on(env, start_gateway, certs,
                                                                  unraisable, case, raising):
    class Raising(Held):
        def OnMarketData(self, data, length):
            number = self.took(data, length)
            if number - 1 == min(raising):
                # The first failure is reported before the next call.
                self._add("reported", unraisable.whole("OnMarketData"))
            if number in raising:
                raise ValueError("record %d" % number)

    notify = Raising()
    push_held(notify, start_gateway, certs, 200, threads=1)
    assert [n for _, n in notify.wait("OnMarketData", 200)] == list(range(1, 201))
    first = "record %d" % min(raising)
    if min(raising) < 200:
        assert notify.values("reported") == [[first]]
    kvr.python_logout()
    # The rest came as repeats of the first.
    assert unraisable.whole("OnMarketData") == [first]
    repeats = unraisable.repeats("OnMarketData")
    assert sum(n for n, _ in repeats) == len(raising) - 1
    if repeats:
        assert repeats[-1][1] == "record %d" % max(raising)


def test_cdata_does_not_reach_an_earlier_record_of_the_run(env, start_gateway, certs):
    class Probe(Held):
        previous = None

        def OnMarketData(self, data, length):
            self.took(data, length)
            outcomes = [kvr.cdata(data, length + 1)[-1]]
            # (A buffer used again for this record is this record's data.)
            if self.previous is not None and int(self.previous[0]) != int(data):
                for probe in (lambda: kvr.cdata(*self.previous),
                              lambda: kvr.memmove(self.previous[0], "x")):
                    try:
                        outcomes.append(probe())
                    except ValueError as error:
                        outcomes.append(str(error))
            self.previous = (data, length)
            self._add("probe", outcomes)

    notify = Probe()
    push_held(notify, start_gateway, certs, 100, threads=1)
    assert len(notify.wait("probe", 100)) == 100
    probes = notify.values("probe")
    assert all(outcomes[0] == "\0" for outcomes in probes)
    reached = [outcomes[1:] for outcomes in probes if len(outcomes) > 1]
    # The records of the runs came in buffers of their own.
    assert len(reached) >= 90
    for outcomes in reached:
        assert all("are not all inside data that the module handed out" in o
                   for o in outcomes), outcomes


def test_delete_notify_in_a_run_ends_its_calls(start_gateway, certs):
    gateway = start_gateway(*discovery_servers(market=PUSH % 500))
    result = subprocess.run([sys.executable, str(HOSTS / "notify_host.py"), "delete-in-run",
                             login_text(gateway, certs, Thread_Count=1)],
                            capture_output=True, text=True, timeout=60, env=dict(os.environ))
    assert result.returncode == 0, result.stderr
    assert "deleted True" in result.stdout
    # The run went on past the deleting call; none of its calls reached the deleted Notify.
    assert "count 20" in result.stdout and "calls after 0" in result.stdout, result.stdout



def test_logout_from_a_call_in_a_run_returns(env, start_gateway, certs):
    class LoggingOut(Held):
        def OnMarketData(self, data, length):
            if self.took(data, length) == 20:
                self._add("logout", kvr.python_logout())

    notify = LoggingOut()
    push_held(notify, start_gateway, certs, 200, threads=1)
    assert notify.wait("logout") == [None]
    # Whatever the worker still delivers comes once and in order.
    numbers = [n for _, n in notify.values("OnMarketData")]
    assert numbers == list(range(1, len(numbers) + 1))


def test_logout_while_four_workers_deliver_runs(env, start_gateway, certs):
    notify = Recorder()
    kvr.Notify_Regist(notify)
    gateway = start_gateway(*discovery_servers(market=PUSH % 1000000))
    assert kvr.python_login(login_text(gateway, certs, Thread_Count=4), 0) == 0
    assert len(notify.wait("OnMarketData", 5000)) >= 5000
    # The workers take the interpreter lock for their runs while the logout joins them.
    logout = threading.Thread(target=kvr.python_logout, daemon=True)
    logout.start()
    logout.join(20)
    assert not logout.is_alive(), "the logout did not return"
    count = len(notify.values("OnMarketData"))
    assert len(notify.wait("OnMarketData", count + 1, timeout=0.5)) == count
