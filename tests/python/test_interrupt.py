"""KeyboardInterrupt and SystemExit raised inside a Notify method end the host as they end any
Python program: from the module function under way on the callback's thread, or, for a callback
on a gateway thread, in the main thread, woken from whatever it waits in. Ctrl-C ends a request
that waits for its answer at once. Each host runs in a child process."""
import json
import os
import pathlib
import re
import signal
import socket
import subprocess
import sys
import threading
import time

import pytest

from conftest import PROPERTIES
from support.login import discovery_servers, login_text

HOST = pathlib.Path(__file__).parent / "support" / "interrupt_host.py"

PUSH = "push:100/ids:600000.SH/push-at:login/beat:500"
# Enough to be waiting for the worker as a run when the host's first callback returns.
RUN = "push:500/ids:600000.SH/push-at:login/beat:500"

# mode, the gateway's servers, the host's exit status, what standard error ends with
CASES = [
    ("ctrl-c-in-login", ("disc:tls:login-refuse=401/wrong password",), -signal.SIGINT,
     "KeyboardInterrupt"),
    ("exit-in-login", ("disc:tls:login-refuse=401/wrong password",), 7, ""),
    ("exit-on-worker", discovery_servers(market=PUSH), 5, ""),
    ("interrupt-on-worker", discovery_servers(market=PUSH), -signal.SIGINT, "KeyboardInterrupt"),
    ("interrupt-in-run", discovery_servers(market=RUN), -signal.SIGINT, "KeyboardInterrupt"),
]


@pytest.mark.parametrize("mode,servers,status,last_words", CASES, ids=[c[0] for c in CASES])
def test_the_exception_ends_the_host(start_gateway, certs, mode, servers, status, last_words):
    gateway = start_gateway(*servers)
    result = subprocess.run([sys.executable, str(HOST), mode, login_text(gateway, certs)],
                            capture_output=True, text=True, timeout=60, env=dict(os.environ))
    assert result.returncode == status, (result.stdout[-2000:], result.stderr)
    assert "still running" not in result.stdout
    assert result.stderr.rstrip().endswith(last_words)
    assert "Fatal" not in result.stderr and "terminate" not in result.stderr


WAIT_HOST = pathlib.Path(__file__).parent / "support" / "wait_host.py"
WAITS = ["poll", "sleep", "event", "pause", "join", "lock"]
# exception, the host's exit status, what standard error ends with
ENDINGS = [("interrupt", -signal.SIGINT, "KeyboardInterrupt"), ("exit", 5, "")]
# The main thread must be woken as a signal wakes it, not when it next runs Python code.
WAKE_BOUND = 0.5


def run_wait_host(start_gateway, certs, wait, exception, *options, timeout=60):
    gateway = start_gateway(*discovery_servers(market=PUSH))
    result = subprocess.run([sys.executable, str(WAIT_HOST), wait, exception,
                             login_text(gateway, certs), *options],
                            capture_output=True, text=True, timeout=timeout, env=dict(os.environ))
    assert "still waiting" not in result.stdout
    assert "Fatal" not in result.stderr and "terminate" not in result.stderr
    marks = dict(re.findall(r"(raised|woken) ([\d.]+)\n", result.stdout))
    assert set(marks) == {"raised", "woken"}, (result.stdout, result.stderr)
    return result, float(marks["woken"]) - float(marks["raised"])


@pytest.mark.parametrize("exception,status,last_words", ENDINGS, ids=[e[0] for e in ENDINGS])
@pytest.mark.parametrize("wait", WAITS)
def test_an_exception_on_a_worker_wakes_the_main_thread_whatever_it_waits_in(
        start_gateway, certs, wait, exception, status, last_words):
    result, delay = run_wait_host(start_gateway, certs, wait, exception)
    assert result.returncode == status, result.stderr
    assert result.stderr.rstrip().endswith(last_words)
    assert delay < WAKE_BOUND


# SIGINT's handler, the exception, the host's exit status, what standard error ends with: a
# KeyboardInterrupt comes as Ctrl-C does, to the program's own handler; where the interpreter
# does not handle SIGINT, the KeyboardInterrupt itself is raised in the main thread.
SIGINT_HANDLERS = [("own", "interrupt", 3, ""), ("own", "exit", 5, ""),
                   ("ignore", "interrupt", -signal.SIGINT, "KeyboardInterrupt"),
                   ("system", "interrupt", -signal.SIGINT, "KeyboardInterrupt")]


@pytest.mark.parametrize("sigint,exception,status,last_words", SIGINT_HANDLERS,
                         ids=["-".join(c[:2]) for c in SIGINT_HANDLERS])
def test_a_program_that_handles_sigint_itself(start_gateway, certs, sigint, exception, status,
                                              last_words):
    result, delay = run_wait_host(start_gateway, certs, "sleep", exception, "sigint=" + sigint)
    assert result.returncode == status, result.stderr
    assert result.stderr.rstrip().endswith(last_words)
    assert delay < WAKE_BOUND


# A program that handles SIGRTMAX itself, from before the module's import or from after it:
# the module wakes the main thread with another real-time signal, and never runs the program's
# handler. The waits last 60 s or for ever; the bound tells a wake from their end.
@pytest.mark.parametrize("exception,status,last_words", ENDINGS, ids=[e[0] for e in ENDINGS])
@pytest.mark.parametrize("wait", ["event", "sleep"])
@pytest.mark.parametrize("when", ["before", "after"])
def test_a_program_that_handles_the_last_real_time_signal_itself(
        start_gateway, certs, when, wait, exception, status, last_words):
    result, delay = run_wait_host(start_gateway, certs, wait, exception, "rtmax=" + when,
                                  timeout=30)
    assert result.returncode == status, result.stderr
    assert result.stderr.rstrip().endswith(last_words)
    assert "SIGRTMAX" not in result.stdout
    assert delay < 5


BLOCKING_HOST = pathlib.Path(__file__).parent / "support" / "blocking_host.py"
# Long enough that a request which is not interrupted plainly outlasts the bound below.
LONG_WAITS = dict(PROPERTIES, connect_wait_time=30, recv_wait_timeout=30,
                  discovery_server_wait_timeout=30, subscribe_response_message_wait_time=30,
                  mdquery_response_message_wait_time=30, playback_response_message_wait_time=30)
# A blocking call runs the signal handlers at least every 100 ms.
INTERRUPT_BOUND = 1.0
SILENT_MARKET = "sub:silent/pb:silent/beat:500"


@pytest.fixture
def silent_service():
    """A query service that takes connections and never answers."""
    listener = socket.create_server(("127.0.0.1", 0))
    taken = []
    stop = threading.Event()

    def accept():
        listener.settimeout(0.1)
        while not stop.is_set():
            try:
                taken.append(listener.accept()[0])
            except socket.timeout:
                pass

    acceptor = threading.Thread(target=accept, daemon=True)
    acceptor.start()
    yield "127.0.0.1:%d" % listener.getsockname()[1]
    stop.set()
    acceptor.join(5)
    for connection in taken:
        connection.close()
    listener.close()


def interrupt_host(request, text, config, timeout=60):
    """Runs the host, sends it SIGINT once it waits, and gives back its output and the time
    from the signal to the KeyboardInterrupt its request raised (None when none came)."""
    host = subprocess.Popen([sys.executable, str(BLOCKING_HOST), request, text],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=dict(os.environ, ZARQ_VANTREL_ENV_CONFIG_FOLDER=str(config)))
    lines = []
    waiting = threading.Event()

    def read_until_waiting():
        for line in host.stdout:
            lines.append(line)
            if line.startswith("waiting"):
                waiting.set()
                return

    # A host that hangs before it waits must fail the test, not block it.
    reader = threading.Thread(target=read_until_waiting, daemon=True)
    reader.start()
    reached = waiting.wait(30)
    if not reached:
        host.kill()
        host.wait()
        reader.join(5)
        lines.append(host.communicate()[1])
    assert reached, "the host did not come to its wait:\n" + "".join(lines)
    time.sleep(0.5)  # inside the request's wait
    sent = time.monotonic()
    host.send_signal(signal.SIGINT)
    try:
        out, err = host.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        host.kill()
        host.communicate()
        raise
    out = "".join(lines) + out
    marks = re.findall(r"interrupted ([\d.]+)\n", out)
    return host.returncode, out, err, float(marks[0]) - sent if marks else None


@pytest.fixture
def long_waits(tmp_path):
    folder = tmp_path / "config"
    folder.mkdir()
    (folder / "zarq-vantrel-cpp-config.conf").write_text(
        "".join("%s=%d\n" % item for item in LONG_WAITS.items()))
    return folder


# request, the gateway's servers (a market-data query made through the module only sends: its
# answers come to Notify.OnQueryResponse)
GATEWAY_REQUESTS = [
    ("login", ("disc:tls:silent",)),
    ("subscribe", discovery_servers(market=SILENT_MARKET)),
    ("playback", discovery_servers(market=SILENT_MARKET)),
]


@pytest.mark.parametrize("request_name,servers", GATEWAY_REQUESTS,
                         ids=[r[0] for r in GATEWAY_REQUESTS])
def test_ctrl_c_ends_a_request_that_waits_for_its_answer(start_gateway, certs, long_waits,
                                                         request_name, servers):
    gateway = start_gateway(*servers)
    status, out, err, delay = interrupt_host(request_name, login_text(gateway, certs), long_waits)
    assert status == 0, err
    assert delay is not None and delay < INTERRUPT_BOUND, out
    # The client was ended as a failed login ends it: the server saw it go, and a new request
    # finds no session.
    server = "disc" if request_name == "login" else "d1"
    assert gateway.wait_event("closed " + server, timeout=5) is not None
    assert "after -2122" in out
    assert "Traceback" not in err and "Fatal" not in err


def test_ctrl_c_ends_a_synchronous_query_service_request(certs, long_waits, silent_service):
    text = json.dumps({"UserName": "qu", "Password": "pw", "QueryAddress": silent_service,
                       "QueryCert": str(certs / "ca" / "ca.crt"), "QuerySSL": True})
    status, out, err, delay = interrupt_host("fin-info", text, long_waits)
    assert status == 0, err
    assert delay is not None and delay < INTERRUPT_BOUND, out
    assert "Fatal" not in err and "terminate" not in err


SIGWAIT_HOST = pathlib.Path(__file__).parent / "support" / "sigwait_host.py"


def run_sigwait_host(start_gateway, certs, mode, *args, market=PUSH):
    gateway = start_gateway(*discovery_servers(market=market))
    result = subprocess.run([sys.executable, str(SIGWAIT_HOST), mode, login_text(gateway, certs),
                             *args], capture_output=True, text=True, timeout=60,
                            env=dict(os.environ))
    assert "Fatal" not in result.stderr and "terminate" not in result.stderr
    return result


def test_a_program_that_waits_for_sigint_in_a_thread_of_its_own_gets_it(start_gateway, certs):
    """SIGINT blocked in every thread and taken by signal.sigwait: the KeyboardInterrupt that a
    callback raised reaches that thread, as Ctrl-C does, and ends nothing else."""
    result = run_sigwait_host(start_gateway, certs, "once")
    assert result.returncode == 0, result.stderr
    marks = dict(re.findall(r"(raised|sigwait) ([\d.]+)\n", result.stdout))
    assert set(marks) == {"raised", "sigwait"}, (result.stdout, result.stderr)
    assert float(marks["sigwait"]) - float(marks["raised"]) < WAKE_BOUND
    assert "Traceback" not in result.stderr


# Records for as long as a test may take, so that each stage of a host finds one to raise in.
STREAM = "push:100000/rate:200/ids:600000.SH/push-at:login/beat:500"


@pytest.mark.parametrize("wait", ["sleep", "event", "join", "lock"])
def test_every_interrupt_a_callback_raises_reaches_the_sigwait_thread_and_the_exit_the_main_thread(
        start_gateway, certs, wait):
    """Each KeyboardInterrupt raised once the one before was taken is a SIGINT of its own, and
    the SystemExit after them ends the program, whatever its main thread waits in."""
    result = run_sigwait_host(start_gateway, certs, "twice-then-exit", wait, market=STREAM)
    assert result.returncode == 4, (result.stdout, result.stderr)
    assert re.findall(r"sigwait \d+", result.stdout) == ["sigwait 1", "sigwait 2"]
    assert "still waiting" not in result.stdout


def test_press_ctrl_c_again_to_quit(start_gateway, certs):
    result = run_sigwait_host(start_gateway, certs, "again-to-quit", market=STREAM)
    assert result.returncode == 3, (result.stdout, result.stderr)
    assert result.stdout.splitlines()[-2:] == ["press Ctrl-C again to quit", "quitting"]
