"""KeyboardInterrupt and SystemExit raised inside a Notify method end the host as they end any
Python program: from the module function under way on the callback's thread, or, for a callback
on a gateway thread, in the main thread. Each host runs in a child process."""
import os
import pathlib
import signal
import subprocess
import sys

import pytest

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
