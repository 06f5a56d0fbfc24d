"""A host that leaves without logging out: the interpreter exits cleanly, the session is closed
first, and no callback runs once the interpreter finalizes. The exit waits for one query-service
sign-on however many requests wait, and an exception a callback raises meanwhile cuts none of
the program's exit functions short."""
import concurrent.futures
import json
import os
import pathlib
import re
import signal
import subprocess
import sys

import pytest

from conftest import FORK_UNDER_ASAN
from support.gateway import QueryServer
from support.login import discovery_servers, login_text

HOST = pathlib.Path(__file__).parent / "support" / "session_host.py"
DAEMON_HOST = pathlib.Path(__file__).parent / "support" / "daemon_host.py"
CODES_HOST = pathlib.Path(__file__).parent / "support" / "codes_host.py"


def run_host(start_gateway, certs, mode, ids="600000.SH"):
    """Runs the host against a gateway that pushes `ids`; the host must end with status 0."""
    gateway = start_gateway(*discovery_servers(
        market=f"push:1000000/rate:20000/ids:{ids}/push-at:login/beat:500"))
    text = login_text(gateway, certs, Thread_Count=4)
    result = subprocess.run([sys.executable, str(HOST), mode, text], capture_output=True,
                            text=True, timeout=60, env=dict(os.environ))
    assert result.returncode == 0, result.stderr
    return gateway, result


@pytest.mark.parametrize("mode", ["exit", "exit-during-callback"])
def test_the_interpreter_exits_with_a_live_session(start_gateway, certs, mode):
    gateway, result = run_host(start_gateway, certs, mode, ids="600000.SH+000001.SZ")
    assert "records True" in result.stdout
    assert gateway.wait_event("closed d1") is not None
    assert "Fatal" not in result.stderr and "Traceback" not in result.stderr


@FORK_UNDER_ASAN
def test_a_forked_child_leaves_the_parents_session_alone(start_gateway, certs):
    gateway, result = run_host(start_gateway, certs, "fork")
    # The child ended with its own status; the parent's session went on receiving.
    assert "child 3" in result.stdout
    assert "after fork True" in result.stdout
    assert gateway.wait_event("closed d1") is not None
    assert len(gateway.events("accept d1")) == 1


@FORK_UNDER_ASAN
def test_a_child_forked_in_a_callback_ends_when_the_callback_returns(start_gateway, certs):
    # Forked on a worker thread, which the callback returns to: the child ends there with 0, as
    # a child whose thread returns ends in Python.
    _, result = run_host(start_gateway, certs, "fork-in-callback")
    assert "child 0" in result.stdout, result.stdout


def test_fini_env_with_a_live_client_logs_out_first(start_gateway, certs):
    gateway, result = run_host(start_gateway, certs, "fini")
    assert "records True" in result.stdout
    # Logged out at fini: no record arrived after it.
    assert "after fini 0" in result.stdout
    assert gateway.wait_event("closed d1") is not None


# Calls that take the interpreter lock back when their native part returns, and, inside it, to
# store a receiver or to deliver an answer on the calling thread; the answers' callbacks take a
# while, so some are under way when the program ends.
DAEMON_CALLS = [("python_is_trace", None), ("Notify_Regist", None),
                ("python_request_playback", "session"),
                ("python_request_fin_info_query_async", "query service")]


@pytest.mark.parametrize("call,uses", DAEMON_CALLS, ids=[c[0] for c in DAEMON_CALLS])
def test_the_interpreter_exits_with_daemon_threads_inside_module_calls(
        start_gateway, certs, tmp_path, call, uses):
    args = [call]
    if uses == "session":
        args.append(login_text(start_gateway(*discovery_servers(market="pb:accept/beat:500")),
                               certs))
    elif uses == "query service":
        server = QueryServer(tmp_path / "query-ca.crt")
        args.append(json.dumps({"UserName": "qu", "Password": "pw", "QueryAddress": server.address,
                                "QueryCert": str(tmp_path / "query-ca.crt")}))
    try:
        result = subprocess.run([sys.executable, str(DAEMON_HOST), *args], capture_output=True,
                                text=True, timeout=60, env=dict(os.environ))
    finally:
        if uses == "query service":
            server.stop()
    assert result.returncode == 0, result.stderr
    assert "looping True" in result.stderr
    assert "terminate" not in result.stderr and "Fatal" not in result.stderr


# A crash comes in some runs only: each of these runs must end cleanly, four at a time.
SESSION_RUNS = 20
SESSION_RUNS_AT_ONCE = 4


def test_the_interpreter_exits_while_daemon_threads_log_in_and_out(start_gateway, certs):
    """Daemon threads loop over a login, a subscription and a logout while the main thread
    leaves: a call after the exit hook must start nothing, no client whose threads and TLS
    handshake would run on while the process's exit handlers tear down what they use."""
    gateway = start_gateway(*discovery_servers(market="sub:accept/beat:500"))
    text = login_text(gateway, certs)

    def run_host(_):
        return subprocess.run([sys.executable, str(DAEMON_HOST), "session", text],
                              capture_output=True, text=True, timeout=60, env=dict(os.environ))

    with concurrent.futures.ThreadPoolExecutor(SESSION_RUNS_AT_ONCE) as runs:
        results = list(runs.map(run_host, range(SESSION_RUNS)))
    for run, result in enumerate(results):
        assert result.returncode == 0, (run, result.returncode, result.stderr[-3000:])
        assert "looping True" in result.stderr
        assert "threads started after the exit hook: 0" in result.stderr, (run, result.stderr)
        assert "terminate" not in result.stderr and "Fatal" not in result.stderr


def test_the_exit_hook_waits_for_a_query_service_request_under_way(tmp_path):
    """A request that began before the exit is counted among the calls the exit hook waits
    for: still reading its text when the hook begins, it returns before the hook ends, and asks
    the service nothing (no sign-on starts once the exit has begun), so nothing of it runs under
    the process's exit handlers."""
    server = QueryServer(tmp_path / "query-ca.crt")
    text = json.dumps({"UserName": "qu", "Password": "pw", "QueryAddress": server.address,
                       "QueryCert": str(tmp_path / "query-ca.crt")})
    try:
        # What fails here is a request left under way or one that asks after the hook began.
        result = subprocess.run([sys.executable, str(DAEMON_HOST), "query-at-exit", text],
                                capture_output=True, text=True, timeout=150, env=dict(os.environ))
        calls = server.calls()
    finally:
        server.stop()
    assert result.returncode == 0, result.stderr
    assert "under way after the exit hook: False" in result.stderr, result.stderr
    assert "result -2103" in result.stderr, result.stderr
    assert calls == [], calls
    assert "terminate" not in result.stderr and "Fatal" not in result.stderr


def test_requests_after_the_exit_hook_give_a_code_and_start_nothing(start_gateway, certs,
                                                                     query_service):
    gateway = start_gateway(*discovery_servers())
    text = login_text(gateway, certs, QueryAddress=query_service.address,
                      QueryCert=str(query_service.ca), QuerySSL=True)
    query_service.calls()  # those of earlier tests
    result = subprocess.run([sys.executable, str(CODES_HOST), "after-exit", text],
                            capture_output=True, text=True, timeout=60, env=dict(os.environ))
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert json.loads(lines[-1]) == {
        "python_login": -2103, "python_subscribe": -2103, "python_request_playback": -2103,
        "python_request_mdquery": -2103, "python_request_fin_info_query_sync": None,
        "python_request_fin_info_query_async": -2103}
    [before, after] = [int(n) for n in lines[-2].split()[1::2]]
    assert after == before
    # Only the host's own login reached the servers.
    assert gateway.wait_event("accept disc") is not None
    assert gateway.wait_event("accept disc", timeout=1) is None
    assert query_service.calls() == []


EXIT_WAIT_HOST = pathlib.Path(__file__).parent / "support" / "exit_wait_host.py"
# How long the service leaves a sign-on or a query unanswered, in place of the client's 30 s
# time-outs. The exit waits for the one sign-on under way and that request's query: within twice
# this, where waiting for each request's sign-on in turn takes three times it with three.
HANG = 6
HUNG = "hang:%d" % (HANG * 1000)

# count, form, the service's script, what the requests return, the calls the service sees
EXIT_WAITS = [
    (1, "sync", "sign-ons " + HUNG, [None], ["sign-on"]),
    (3, "sync", "sign-ons " + " ".join([HUNG] * 3), [None] * 3, ["sign-on"]),
    # Those waiting for their turn to sign on give up, asking nothing.
    (3, "async", "sign-ons " + " ".join([HUNG] * 3), [-1023, -2103, -2103], ["sign-on"]),
    # Signed on, in its query when the exit begins: the exit waits for the query.
    (1, "async", "queries " + HUNG, [0], ["sign-on", "query"]),
]


@pytest.mark.parametrize("count,form,script,results,calls", EXIT_WAITS,
                         ids=["%d-%s-%s" % (c[0], c[1], c[2].split()[0]) for c in EXIT_WAITS])
def test_the_exit_waits_for_one_sign_on_however_many_requests_wait(tmp_path, count, form, script,
                                                                   results, calls):
    server = QueryServer(tmp_path / "query-ca.crt")
    server.script(script)
    text = json.dumps({"UserName": "qu", "Password": "pw", "QueryAddress": server.address,
                       "QueryCert": str(tmp_path / "query-ca.crt"), "QuerySSL": True})
    try:
        result = subprocess.run([sys.executable, str(EXIT_WAIT_HOST), "queries", str(count), form,
                                 text], capture_output=True, text=True, timeout=60,
                                env=dict(os.environ))
        seen = server.calls()
    finally:
        server.stop()
    assert result.returncode == 0, result.stderr
    took = float(re.search(r"exit took ([\d.]+)", result.stdout).group(1))
    assert took < 2 * HANG, result.stdout
    assert json.loads(re.search(r"results (.*)", result.stdout).group(1)) == \
        sorted(results, key=str)
    assert [call.split()[0] for call in seen] == calls, seen
    assert "terminate" not in result.stderr and "Fatal" not in result.stderr


# A service that answers "expired token" and then leaves every sign-on unanswered: each query's
# token refresh would sign on again up to ten times, HANG each. Once the exit has begun no
# sign-on starts, a refresh's neither, so the exit waits for the one under way.
EXPIRED_THEN_HUNG = [(1, "sync", {"result"}), (3, "async", {0, -1023, -2103})]


@pytest.mark.parametrize("count,form,results", EXPIRED_THEN_HUNG,
                         ids=["%d-%s" % c[:2] for c in EXPIRED_THEN_HUNG])
def test_the_exit_starts_no_sign_on_of_a_token_refresh(tmp_path, count, form, results):
    server = QueryServer(tmp_path / "query-ca.crt")
    server.script("sign-ons accept " + " ".join([HUNG] * 10 * count))
    server.script("queries error:401401:expired")
    text = json.dumps({"UserName": "qu", "Password": "pw", "QueryAddress": server.address,
                       "QueryCert": str(tmp_path / "query-ca.crt"), "QuerySSL": True})
    try:
        result = subprocess.run([sys.executable, str(EXIT_WAIT_HOST), "queries", str(count), form,
                                 text], capture_output=True, text=True, timeout=5 * HANG,
                                env=dict(os.environ))
        seen = [call.split()[0] for call in server.calls()]
    finally:
        server.stop()
    assert result.returncode == 0, result.stderr
    took = float(re.search(r"exit took ([\d.]+)", result.stdout).group(1))
    assert took < 2 * HANG, result.stdout
    found = json.loads(re.search(r"results (.*)", result.stdout).group(1))
    assert len(found) == count and set(found) <= results, found
    # One request signed on and queried; at most one more sign-on, the refresh's or another
    # request's, was under way when the exit began.
    assert seen.count("query") == 1 and seen.count("sign-on") in (1, 2), seen


# The exception, how standard error shows it, and when the callback raises it: while the module's
# exit hook waits for the callback, or just before the hook, while the main thread, which blocks
# the module's wake signal, runs an exit function of no Python code (the exception then waits
# for the main thread's next Python code, which comes once the hook has begun).
RAISES_AT_EXIT = [("SystemExit", "SystemExit: 7", "during-hook"),
                  ("KeyboardInterrupt", "KeyboardInterrupt", "during-hook"),
                  ("SystemExit", "SystemExit: 7", "before-hook")]


@pytest.mark.parametrize("exception,shown,when", RAISES_AT_EXIT,
                         ids=["-".join((c[0], c[2])) for c in RAISES_AT_EXIT])
def test_an_exception_a_callback_raises_during_the_exit_cuts_no_exit_function_short(
        start_gateway, certs, exception, shown, when):
    gateway = start_gateway(*discovery_servers(
        market="push:1000000/rate:200/ids:600000.SH/push-at:login/beat:500"))
    result = subprocess.run([sys.executable, str(EXIT_WAIT_HOST), "raise-at-exit", exception,
                             when, login_text(gateway, certs)], capture_output=True, text=True,
                            timeout=60, env=dict(os.environ))
    assert result.returncode == 0, result.stderr
    assert "last exit function ran" in result.stdout, result.stderr
    assert "raised after the hook began: %s" % (when == "during-hook") in result.stdout, \
        result.stdout
    assert "Exception ignored in atexit callback" not in result.stderr, result.stderr
    heading = "Exception ignored in Notify.OnMarketData, raised after the program's exit began"
    assert heading in result.stderr, result.stderr
    assert shown in result.stderr[result.stderr.index(heading):], result.stderr


# The exception, the SIGINT handling, when the callbacks begin to raise (see exit_wait_host.py)
# and the exit status that follows. The module's exit hook reports the exceptions raised while it
# runs, and the main thread may take one meanwhile: a crash comes in some runs only.
RAISING_ALWAYS = [("SystemExit", "default", "sleeping", 7),
                  ("KeyboardInterrupt", "default", "sleeping", -signal.SIGINT),
                  ("KeyboardInterrupt", "ignore", "sleeping", -signal.SIGINT),
                  ("SystemExit", "default", "before-hook", 0),
                  ("KeyboardInterrupt", "ignore", "before-hook", 0),
                  ("ExitSaid", "default", "held-through-hook", 0)]
RAISING_ALWAYS_RUNS = 30
RAISING_ALWAYS_AT_ONCE = 4


def reported_after_exit_began(stderr):
    """How many exceptions stderr reports as raised after the exit began: shown whole, or
    counted in a report of repeats."""
    heading = r"Exception ignored in Notify\.OnMarketData, raised after the program's exit began"
    whole = len(re.findall(heading + ":", stderr))
    counted = sum(int(n) for n in re.findall(heading + r" \((\d+) more of the same", stderr))
    return whole + counted


def test_callbacks_that_raise_for_every_record_before_and_during_the_exit_hook(start_gateway,
                                                                                certs):
    gateway = start_gateway(*discovery_servers(market=(
        "push:1000000/rate:20000/ids:600000.SH+000001.SZ+600519.SH+000002.SZ/push-at:login/"
        "beat:500")))
    text = login_text(gateway, certs, Thread_Count=4)

    def run_host(run):
        exception, sigint, when, _ = RAISING_ALWAYS[run % len(RAISING_ALWAYS)]
        return subprocess.run([sys.executable, str(EXIT_WAIT_HOST), "raise-always", exception,
                               sigint, when, text], capture_output=True, text=True, timeout=60,
                              env=dict(os.environ))

    with concurrent.futures.ThreadPoolExecutor(RAISING_ALWAYS_AT_ONCE) as runs:
        results = list(runs.map(run_host, range(RAISING_ALWAYS_RUNS)))
    heading = "Exception ignored in Notify.OnMarketData, raised after the program's exit began"
    for run, result in enumerate(results):
        case = RAISING_ALWAYS[run % len(RAISING_ALWAYS)]
        assert result.returncode == case[3], (run, case, result.returncode, result.stderr[-3000:])
        assert "last exit function ran" in result.stdout, (run, case, result.stderr[-3000:])
        if case[2] != "sleeping":
            # The one that waited for the main thread is reported, not raised.
            assert heading in result.stderr, (run, case, result.stderr[-3000:])
        if case[2] == "held-through-hook":
            # Each exactly once, also the one reported while the hook reported another's text.
            raised = int(re.search(r"raised (\d+)", result.stdout).group(1))
            assert reported_after_exit_began(result.stderr) == raised, (run, result.stderr)
        assert "Exception ignored in atexit callback" not in result.stderr, (run, case)
        assert "Fatal" not in result.stderr, (run, case)
