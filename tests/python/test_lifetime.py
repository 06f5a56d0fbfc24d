"""Hosts that use the module from several threads and from inside callbacks: requests while other
threads log out or fail to log in, python_fini_env from inside each callback, every call
between a fini and the next init, and task ids and synchronous query-service requests while
another thread loops over fini and init. Each runs in a child process with a time bound."""
import json
import os
import pathlib
import socket
import subprocess
import sys

import pytest

from support.login import login_text

HOST = pathlib.Path(__file__).parent / "support" / "lifetime_host.py"

PLAIN = "d1:plain:data-login=tok,market=beat:500"


def servers(data=PLAIN):
    return ("disc:tls:discovery-login=d1/tok", data)


def run_host(*args, timeout=60):
    return subprocess.run([sys.executable, str(HOST), *args], capture_output=True, text=True, errors="replace",
                          timeout=timeout, env=dict(os.environ))


def test_requests_racing_logouts_and_failed_logins(start_gateway, certs):
    gateway = start_gateway(*servers(
        "d1:plain:data-login=tok,market=push:1000000/rate:2000/push-at:login/beat:500"))
    result = run_host("race", login_text(gateway, certs, Thread_Count=2), "5")
    assert result.returncode == 0, result.stdout + result.stderr
    assert "0 failed" in result.stdout


@pytest.mark.parametrize("callback, data", [
    ("OnMarketData", "d1:plain:data-login=tok,market=push:1000000/rate:2000/push-at:login/beat:500"),
    ("OnLoginSuccess", PLAIN),
    ("OnLoginFailed", PLAIN),
    ("OnQueryResponse", PLAIN),
    ("OnPlaybackStatus", PLAIN),
    # The first session ends after 800 ms; the relogin reaches the server again.
    ("OnReconnect", "d1:plain:data-login=tok,market=beat:300/for:800;data-login=tok,market=beat:500"),
])
def test_fini_from_inside_a_callback_returns_and_later_calls_work(start_gateway, certs,
                                                                   callback, data):
    """Refused, with its reason in the log; the host's later logout, fini, init and login
    neither block nor fail."""
    gateway = start_gateway(*servers(data))
    result = run_host("fini-in-callback", callback, login_text(gateway, certs), timeout=40)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "0 failed" in result.stdout


def test_every_call_between_fini_and_init_gives_a_code(start_gateway, certs):
    """-2103 at once, before the first init and after a fini, also for a 50 MB text that is no
    JSON: the state refuses the call before its text is read."""
    gateway = start_gateway(*servers())
    result = run_host("after-fini", login_text(gateway, certs))
    assert result.returncode == 0, result.stdout + result.stderr
    assert "0 failed" in result.stdout
    # Nothing reached the gateway before the login after the new init.
    assert len(gateway.events("accept disc")) == 1


def test_finis_from_several_threads_while_records_flow(start_gateway, certs):
    gateway = start_gateway(*servers(
        "d1:plain:data-login=tok,market=push:100000000/rate:20000/push-at:login/sub:accept/"
        "beat:500"))
    result = run_host("fini-race", login_text(gateway, certs, Thread_Count=2))
    assert result.returncode == 0, result.stdout + result.stderr
    assert "0 failed" in result.stdout


INTERPRETERS_HOST = pathlib.Path(__file__).parent / "support" / "interpreters_host.py"
RECORDS = "d1:plain:data-login=tok,market=push:1000000/rate:2000/push-at:login/beat:500"


def run_interpreters_host(start_gateway, certs, mode):
    gateway = start_gateway(*servers(RECORDS))
    result = subprocess.run([sys.executable, str(INTERPRETERS_HOST), mode,
                             login_text(gateway, certs)], capture_output=True, text=True,
                            errors="replace", timeout=60, env=dict(os.environ))
    assert result.returncode == 0, result.stdout + result.stderr
    lines = result.stderr.splitlines()
    assert not [line for line in lines if "Fatal" in line or "Traceback" in line], lines
    return lines


def served(line):
    """Whether the line tells of a login that worked and 20 records or more."""
    words = line.split()
    return len(words) == 3 and words[:2] == ["served:", "0"] and int(words[2]) >= 20


# The module's callbacks run on the client's threads in the main interpreter, and its exit hook
# and its signal handling are the main interpreter's: a subinterpreter's import is refused.
REFUSAL = ("refused: the gateway client module serves the main interpreter only, not a "
           "subinterpreter")


def test_subinterpreters_one_after_another_are_refused_and_the_main_interpreter_served(
        start_gateway, certs):
    lines = run_interpreters_host(start_gateway, certs, "one-after-another")
    assert len(lines) == 3, lines
    assert [line.split(":")[0] for line in lines[:2]] == ["refused", "refused"], lines
    assert all(line.startswith(REFUSAL) for line in lines[:2]), lines
    assert served(lines[2]), lines


def test_no_notify_of_an_ended_subinterpreter_is_called(start_gateway, certs):
    lines = run_interpreters_host(start_gateway, certs, "notify-of-ended")
    assert len(lines) == 3, lines
    assert lines[0] == "login 0 reports 0", lines
    assert lines[1].startswith(REFUSAL), lines
    assert served(lines[2]), lines


# Each race crashed within a second or two when the end freed what the other thread used.
RACE_SECONDS = "3"


def test_task_ids_read_while_fini_and_init_loop(workdir):
    result = run_host("task-id-race", RACE_SECONDS)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "0 failed" in result.stdout


def test_a_synchronous_query_while_fini_and_init_loop(query_service):
    text = json.dumps({"UserName": "qu", "Password": "pw", "QueryAddress": query_service.address,
                       "QueryCert": str(query_service.ca), "QuerySSL": True})
    result = run_host("query-fini-race", text, RACE_SECONDS)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "0 failed" in result.stdout


def test_logins_while_fini_and_init_loop(workdir):
    """A login beside a fini on another thread gives the code of a set-up undone or of a client
    being ended, never "no client" (-1023): the client a fini ends still was made with TLS. The
    text names a port where nothing listens, so each login that gets through fails at once."""
    with socket.socket() as closed:
        closed.bind(("127.0.0.1", 0))
        port = closed.getsockname()[1]
    text = json.dumps({"UserName": "u", "Password": "p", "MainServerIP": "127.0.0.1",
                       "MainServerPort": port, "BackServer": [{"IP": "127.0.0.1", "Port": port}]})
    result = run_host("login-fini-race", text, RACE_SECONDS)
    assert result.returncode == 0, result.stdout[-3000:] + result.stderr
    assert "0 failed" in result.stdout
