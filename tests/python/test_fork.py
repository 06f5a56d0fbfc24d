"""Children of os.fork() made where a Python program may make them: inside a callback on the
client's threads or on the main thread, in a signal handler, beside another thread's login. The
child's call gives the code of a forked child at once, and the child ends; the child never waits
for what only its parent had (the module's stand-in thread, a lock a parent's thread held)."""
import json
import os
import pathlib
import subprocess
import sys

import pytest

from conftest import FORK_UNDER_ASAN
from support.gateway import QueryServer
from support.login import discovery_servers, login_text

pytestmark = FORK_UNDER_ASAN

HOST = pathlib.Path(__file__).parent / "support" / "fork_host.py"


def run_host(*args):
    result = subprocess.run([sys.executable, str(HOST), *args], capture_output=True, text=True,
                            timeout=60, env=dict(os.environ))
    assert result.returncode == 0, result.stdout + result.stderr
    return json.loads(result.stdout.splitlines()[-1])


def query_login_text(server, ca):
    """A login text that names no gateway: it stores the query settings and returns 1."""
    return json.dumps({"UserName": "qu", "Password": "pw", "QueryAddress": server.address,
                       "QueryCert": str(ca), "QuerySSL": True})


# Where the child is forked, what its calls return there (a python_subscribe where it is forked,
# then the call under way, if any), and how it ends: the library ends a child forked on its
# worker thread when the callback returns (status 0); the others leave as the host tells them
# (5).
FORKED_IN = [
    ("worker-OnMarketData", ["python_subscribe"], [-2103], 0),
    ("main-OnLoginSuccess", ["python_subscribe", "python_login"], [-2103, -2103], 5),
    ("thread-OnLoginSuccess", ["python_subscribe", "python_login"], [-2103, -2103], 5),
    ("signal-during-sync-query", ["python_subscribe", "python_request_fin_info_query_sync"],
     [-2103, None], 5),
]


@pytest.mark.parametrize("where,calls,returned,status", FORKED_IN, ids=[f[0] for f in FORKED_IN])
def test_a_child_forked_where_python_code_runs_gets_the_forked_childs_code_and_ends(
        start_gateway, certs, tmp_path, where, calls, returned, status):
    if where == "signal-during-sync-query":
        server = QueryServer(tmp_path / "query-ca.crt")
        # The parent's request waits for its sign-on while its signal handler forks.
        server.script("sign-ons hang:3000")
        try:
            found = run_host(where, query_login_text(server, tmp_path / "query-ca.crt"))
        finally:
            server.stop()
    else:
        gateway = start_gateway(*discovery_servers(
            market="push:1000000/rate:200/ids:600000.SH/push-at:login/beat:500"))
        found = run_host(where, login_text(gateway, certs))
    assert found == {"returned": returned, "status": status}, (calls, found)


# With the parent pinned to one processor, a child forked while the other thread stored a login
# text's settings found them locked for good: once in about 300 forks with short texts, once in
# about seven with the host's accounts of 1 MB.
FORKS_BESIDE_LOGINS = 100


def test_children_forked_while_another_thread_logs_in_are_refused_at_once(tmp_path):
    server = QueryServer(tmp_path / "query-ca.crt")
    try:
        found = run_host("beside-login-loop", str(FORKS_BESIDE_LOGINS),
                         query_login_text(server, tmp_path / "query-ca.crt"))
    finally:
        server.stop()
    assert found == {"forks": FORKS_BESIDE_LOGINS, "statuses": {"0": FORKS_BESIDE_LOGINS}}
