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
from support.login import SECRET, discovery_servers, login_text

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


# Where the child is forked, the step it takes there (fork_host.py), what its calls return there
# (a python_subscribe where it is forked, the step's, then the call under way, if any), and how
# it ends: the library ends a child forked on its worker thread when the callback returns
# (status 0); the others leave as the host tells them (5). A login on the main thread runs its
# native part on the module's stand-in thread, which the child does not have: its Notify call,
# and what the call writes, must not live there (the child's threads are given that memory as
# their stacks), nor may the text it hands to Python, nor may its query wait for a lock a thread
# of the parent held (the parent's worker makes the JSON form of its first records meanwhile).
SUBSCRIBE_STEP_LOGIN = ["python_subscribe", "step", "python_login"]
FORKED_IN = [
    ("worker-OnMarketData", None, ["python_subscribe"], [-2103], 0),
    ("main-OnLoginSuccess", None, ["python_subscribe", "python_login"], [-2103, -2103], 5),
    ("main-OnLoginSuccess", "sync-query", SUBSCRIBE_STEP_LOGIN, [-2103, None, -2103], 5),
    ("main-OnLoginSuccess", "own-sync-query", SUBSCRIBE_STEP_LOGIN, [-2103, "result", -2103], 5),
    ("main-OnLoginSuccess", "threads", SUBSCRIBE_STEP_LOGIN, [-2103, "joined", -2103], 5),
    ("main-OnLoginFailed", "sync-query", SUBSCRIBE_STEP_LOGIN, [-2103, None, -2103], 5),
    ("main-OnLoginFailed", "threads", SUBSCRIBE_STEP_LOGIN, [-2103, "joined", -2103], 5),
    ("main-OnLoginFailed", "handed-text", SUBSCRIBE_STEP_LOGIN, [-2103, "same", -2103], 5),
    ("thread-OnLoginSuccess", None, ["python_subscribe", "python_login"], [-2103, -2103], 5),
    ("signal-during-sync-query", None, ["python_subscribe", "python_request_fin_info_query_sync"],
     [-2103, None], 5),
]


@pytest.mark.parametrize("where,step,calls,returned,status", FORKED_IN,
                         ids=["-".join(filter(None, f[:2])) for f in FORKED_IN])
def test_a_child_forked_where_python_code_runs_gets_the_forked_childs_code_and_ends(
        start_gateway, certs, tmp_path, where, step, calls, returned, status):
    if where == "signal-during-sync-query":
        server = QueryServer(tmp_path / "query-ca.crt")
        # The parent's request waits for its sign-on while its signal handler forks.
        server.script("sign-ons hang:3000")
        try:
            found = run_host(where, query_login_text(server, tmp_path / "query-ca.crt"))
        finally:
            server.stop()
    elif step == "handed-text":
        # A refusal text short enough to be kept inside its string, on the thread that got it.
        gateway = start_gateway("disc:tls:login-refuse=401/refused")
        found = run_host(where, login_text(gateway, certs), step)
    else:
        gateway = start_gateway(*discovery_servers(
            market="push:1000000/rate:200/ids:600000.SH/push-at:login/beat:500"))
        # OnLoginFailed comes from a login that the discovery server refuses. With eight workers
        # the parent has more threads than the C library keeps the stacks of for reuse: a
        # child's thread that ends unmaps some of them, in the child.
        password = "wrong" if where.endswith("OnLoginFailed") else SECRET
        server = QueryServer()
        try:
            text = login_text(gateway, certs, Password=password, Thread_Count=8,
                              QueryAddress=server.address, QuerySSL=False)
            found = run_host(where, text, *filter(None, [step]))
        finally:
            server.stop()
    assert found == {"returned": returned, "status": status}, (calls, found)


# A child forked while another thread makes the process's first use of what the module makes
# before any thread of its own can (jansson's hash seed, the callback handler): the preload makes
# that first use take 2 s, were it left to the thread. The child's use of the same returns.
FIRST_USES = [("json", {"KVR_SLOW_URANDOM_MS": "2000"}, None),
              ("handle", {"KVR_SLOW_GUARD_MS": "2000"}, "registered")]


@pytest.mark.parametrize("what,slow,returned", FIRST_USES, ids=[f[0] for f in FIRST_USES])
def test_a_child_forked_during_a_threads_first_use_waits_for_nothing_of_it(what, slow, returned):
    result = subprocess.run([sys.executable, str(HOST), "first-use-" + what], capture_output=True,
                            text=True, timeout=60,
                            env=dict(os.environ, LD_PRELOAD=os.environ["KVR_SLOW_FIRST_USE"],
                                     **slow))
    assert result.returncode == 0, result.stdout + result.stderr
    assert json.loads(result.stdout.splitlines()[-1]) == {"returned": [-2103, returned],
                                                          "status": 5}


# A child forked as soon as a login returned while the server pushes from the login on: the
# parent's worker makes the JSON form of its first records (protobuf makes the descriptors of a
# type on first use, under locks of its own), and the child's first query-service requests make
# theirs. The window is the parent's first records, so each fork is a process of its own.
FORKS_AFTER_LOGIN = 8


def test_children_forked_as_records_begin_make_their_queries(start_gateway, certs):
    gateway = start_gateway(*discovery_servers(
        market="push:1000000/rate:2000/ids:600000.SH/push-at:login/beat:500"))
    server = QueryServer()
    try:
        text = login_text(gateway, certs, QueryAddress=server.address, QuerySSL=False)
        found = [run_host("after-pushing-login", text) for _ in range(FORKS_AFTER_LOGIN)]
    finally:
        server.stop()
    assert found == [{"returned": [-2103, ["result", 1]], "status": 5}] * FORKS_AFTER_LOGIN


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
