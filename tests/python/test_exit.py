"""A host that leaves without logging out: the interpreter exits cleanly, the session is closed
first, and no callback runs once the interpreter finalizes."""
import os
import pathlib
import subprocess
import sys

import pytest

from support.login import discovery_servers, login_text

HOST = pathlib.Path(__file__).parent / "support" / "session_host.py"


def run_host(mode, gateway, certs):
    text = login_text(gateway, certs, Thread_Count=4)
    return subprocess.run([sys.executable, str(HOST), mode, text], capture_output=True,
                          text=True, timeout=60, env=dict(os.environ))


@pytest.mark.parametrize("mode", ["exit", "exit-during-callback"])
def test_the_interpreter_exits_with_a_live_session(start_gateway, certs, mode):
    gateway = start_gateway(*discovery_servers(
        market="push:1000000/rate:20000/ids:600000.SH+000001.SZ/push-at:login/beat:500"))
    result = run_host(mode, gateway, certs)
    assert result.returncode == 0, result.stderr
    assert "records True" in result.stdout
    assert gateway.wait_event("closed d1") is not None
    assert "Fatal" not in result.stderr and "Traceback" not in result.stderr


def test_fini_env_with_a_live_client_logs_out_first(start_gateway, certs):
    gateway = start_gateway(*discovery_servers(
        market="push:1000000/rate:20000/ids:600000.SH/push-at:login/beat:500"))
    result = run_host("fini", gateway, certs)
    assert result.returncode == 0, result.stderr
    assert "records True" in result.stdout
    # Logged out at fini: no record arrived after it.
    assert "after fini 0" in result.stdout
    assert gateway.wait_event("closed d1") is not None
