"""A logout from a Notify callback beside the host's own calls on another thread."""
import os
import pathlib
import re
import subprocess
import sys

import pytest

from support.login import discovery_servers, login_text

HOST = pathlib.Path(__file__).parent / "support" / "logout_host.py"
SUBSCRIBE_FAILED = -2122


# The logout leaves the client to be destroyed on a thread of its own once the callback returns,
# and the main thread's call waits for that destruction, which waits for the callback. The
# callback's subscription, made meanwhile, must not wait for the main thread's call in turn.
# The host runs in a process of its own, which ends within its bound whatever happens. The
# callback's subscription finds a new client that never logged in, and so does the main
# thread's subscription, while its login gets a TLS client in its place and logs in.
@pytest.mark.parametrize("call, main_code", [("subscribe", SUBSCRIBE_FAILED), ("login", 0)])
def test_a_request_from_the_callback_that_logged_out_beside_a_call_of_the_host(
        start_gateway, certs, call, main_code):
    gateway = start_gateway(*discovery_servers(
        market="push:1000000/rate:100/push-at:login/beat:500"))
    text = login_text(gateway, certs, Thread_Count=2)
    try:
        result = subprocess.run([sys.executable, str(HOST), call, text], capture_output=True,
                                text=True, timeout=30, env=dict(os.environ))
    except subprocess.TimeoutExpired as stuck:
        pytest.fail("the host did not end within %d s: deadlock" % stuck.timeout)
    assert result.returncode == 0, result.stdout + result.stderr
    found = re.search(r"^result main=(\S+) callback=(\S+)$", result.stdout, re.M)
    assert found is not None, result.stdout
    assert found.groups() == (str(main_code), str(SUBSCRIBE_FAILED))
    for _ in range(2 if call == "login" else 1):
        assert gateway.wait_event("login d1") is not None
