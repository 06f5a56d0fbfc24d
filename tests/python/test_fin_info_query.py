"""Query-service requests through the module: the synchronous result buffer byte for byte, the
asynchronous callbacks, the token renewal, and bad input, against the test query server over
TLS."""
import json
import os
import pathlib
import socket
import subprocess
import sys
import threading
import time

import pytest

import IVantrelQueryService_pb2
import kvr_gateway_client as kvr
from conftest import FORK_UNDER_ASAN
from support.gateway import QueryServer, wait_until
from support.json_reference import string, to_json
from support.login import SECRET, discovery_servers, login_text
from support.logs import log_text
from support.recorder import Recorder

BUFFER_SIZE = 104857600
QUERY = {"DataType": 5, "Params": {"k": "v"}, "ZARQSecurityIDs": ["A", "B"]}


@pytest.fixture
def query_env(env, query_service):
    """The login text stores the query settings (its gateway login itself is incomplete)."""
    server = query_service
    text = {"UserName": "qu", "Password": SECRET, "QueryAddress": server.address,
            "QueryCert": str(server.ca), "QuerySSL": True}
    assert kvr.python_login(json.dumps(text), 0) == 1
    server.calls()  # forget what came before
    return server


def ok(security_id):
    response = IVantrelQueryService_pb2.VantrelQueryResponse(isSuccess=True)
    response.resultData.ZARQSecurityID = security_id
    return response


def array_text(responses):
    """The array of the responses' JSON texts as the buffer holds it."""
    return "[" + ", ".join(string(to_json(r)) for r in responses) + "]"


def as_text(text):
    return text if text is None or isinstance(text, str) else json.dumps(text)


def sync(text):
    return kvr.python_request_fin_info_query_sync(as_text(text), 0)


def read(pointer, n):
    return kvr.cdata(pointer, n).encode("utf-8", "surrogateescape")


def test_a_synchronous_query_writes_its_array_behind_the_head(query_env):
    text = {"DataType": 5, "Params": {"k": "v", "n": 1, "o": {"x": "y"}},
            "ZARQSecurityIDs": ["A", "", 5, "B"],
            "MarketdataTypes": [{"ESecurityIDSource": 1, "ESecurityType": 2},
                                {"ESecurityIDSource": 3}, 4,
                                {"ESecurityIDSource": -999, "ESecurityType": 1}]}
    pointer = sync(text)
    array = array_text([ok("A"), ok("B")]).encode()
    assert read(pointer, 10 + len(array) + 64) == \
        b"%10d" % (len(array) + 10) + array + bytes(64)
    [sign_on, query] = query_env.calls()
    assert sign_on.startswith("sign-on user=qu password=") and SECRET not in sign_on
    assert " type=5 user=qu token=token-" in query
    assert " app=101 " in query and " ids=A+B " in query
    assert query.endswith(" sources=1/2 params=k=v")
    # Each element is the response's own JSON text.
    head = int(read(pointer, 10))
    assert [json.loads(t) for t in json.loads(read(pointer, head)[10:])] == \
        [{"isSuccess": True, "resultData": {"ZARQSecurityID": i}} for i in "AB"]
    log = log_text()
    assert log.count(" request sync query parameter ZARQSecurityIDs  non conformance") == 2
    assert "DEBUG: params: size 3" in log
    # Neither the query client's password nor its token is logged.
    assert SECRET not in log and "token-" not in log


@pytest.mark.parametrize("script,expected", [
    # A query that succeeds with no response.
    ("-", b"        12[]\0"),
    # The service fails the call.
    ("status:13", b"9999999998\0"),
    # A failed response: its code and message's length in eight characters each, then the
    # message; a longer code keeps its first eight characters.
    ("ok:A,error:500:broken", b"9999999998     500       6broken\0"),
    ("error:-2147483648:x", b"9999999998-2147483       1x\0"),
])
def test_the_buffer_after_each_outcome(query_env, script, expected):
    query_env.script("queries " + script)
    pointer = sync(QUERY)
    assert read(pointer, len(expected) + 32) == expected + bytes(32)


def test_the_result_is_reachable_inside_the_buffer_until_fini(query_env):
    pointer = sync(QUERY)
    assert read(pointer, 10) == b"%10d" % int(read(pointer, 10))
    with pytest.raises(ValueError, match="the %d bytes at .* are not all inside data that the "
                                         "module handed out" % (BUFFER_SIZE + 1)):
        kvr.cdata(pointer, BUFFER_SIZE + 1)
    kvr.python_fini_env()
    # Freed: the pointer the program kept reaches nothing.
    with pytest.raises(ValueError, match="not all inside data"):
        kvr.cdata(pointer, 10)
    with pytest.raises(ValueError, match="not all inside data"):
        kvr.memmove(pointer, "x")
    kvr.python_init_env()  # for the fixture, which finishes it again


def test_a_token_that_expired_is_renewed(query_env):
    query_env.script("sign-ons accept:first accept:second")
    query_env.script("queries error:401401:expired|ok:A")
    pointer = sync(QUERY)
    array = array_text([ok("A")]).encode()
    assert read(pointer, 10 + len(array) + 1) == b"%10d" % (len(array) + 10) + array + b"\0"
    calls = query_env.calls()
    assert [c.split()[0] for c in calls] == ["sign-on", "sign-on", "query", "query"]
    assert " token=first " in calls[2] and " token=second " in calls[3]
    assert "first" not in log_text() and "second" not in log_text()


def test_a_renewal_that_fails_gives_the_error_block(query_env):
    query_env.script("sign-ons accept " + " ".join(["refuse:1:no"] * 10))
    query_env.script("queries error:401401:expired")
    assert read(sync(QUERY), 40) == b"9999999998  401401       7expired" + bytes(7)


def big(n):
    response = ok("BIG")
    response.resultData.stringContent = "b" * n
    return response


def test_an_array_that_does_not_fit_gives_the_overflow_marker(query_env):
    # Responses of about 3 MB (the service's messages stay under gRPC's 4 MB) whose array text
    # makes head and text together exactly the buffer's size.
    element = len(string(to_json(big(1)))) - 1  # an element's length without its n bytes
    count = 35
    rest = BUFFER_SIZE - 10 - 2 - 2 * (count - 1) - count * element
    sizes = [rest // count] * (count - 1) + [rest - (rest // count) * (count - 1)]
    query_env.script("queries " + ",".join("big:%d" % n for n in sizes))
    kvr.python_close_trace()  # the trace would log every record's text form
    assert read(sync(QUERY), 11) == b"9999999999\0"


def test_without_params_the_query_fails_after_the_sign_on(query_env, recorder):
    for text in ({"DataType": 1}, {"Params": {"n": 1}}, {"Params": ["k"]}, "not json", None,
                 '{"DataType": 99999999999999999999, "Params": {"k": "v"}}'):
        assert read(sync(text), 20) == b"9999999998" + bytes(10)
        assert kvr.python_request_fin_info_query_async(as_text(text), 0) == 0
    assert recorder.values("OnFinInfoQueryResponse") == []
    calls = query_env.calls()
    assert calls and all(c.startswith("sign-on") for c in calls)


def test_a_sign_on_that_fails_gives_none_and_minus_1023(query_env, recorder):
    query_env.script("sign-ons refuse:7:denied refuse:7:denied")
    assert sync(QUERY) is None
    assert kvr.python_request_fin_info_query_async(json.dumps(QUERY), 0) == -1023
    # No service at the address: the same, at once.
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        closed = s.getsockname()[1]
    kvr.python_login(json.dumps({"QueryAddress": "127.0.0.1:%d" % closed}), 0)
    assert sync(QUERY) is None
    # An empty address is not stored.
    kvr.python_login(json.dumps({"QueryAddress": ""}), 0)
    assert sync(QUERY) is None
    assert recorder.values("OnFinInfoQueryResponse") == []


def test_asynchronous_responses_come_on_the_callers_thread(query_env, recorder):
    assert kvr.python_request_fin_info_query_async(json.dumps(QUERY), 0) == 1
    assert recorder.values("OnFinInfoQueryResponse") == [to_json(ok("A")), to_json(ok("B"))]
    assert recorder.threads("OnFinInfoQueryResponse") == {threading.get_ident()}
    # A failed query delivers the responses it kept, the failed one included.
    query_env.script("queries ok:C,error:500:broken")
    assert kvr.python_request_fin_info_query_async(json.dumps(QUERY), 0) == 0
    failed = IVantrelQueryService_pb2.VantrelQueryResponse()
    failed.errorContext.errorCode = 500
    failed.errorContext.message = "broken"
    assert recorder.values("OnFinInfoQueryResponse")[2:] == [to_json(ok("C")), to_json(failed)]


def test_a_raising_method_ends_the_asynchronous_call_with_its_exception(query_env):
    class Raising(Recorder):
        def OnFinInfoQueryResponse(self, data, length):
            self._add("OnFinInfoQueryResponse", kvr.cdata(data, length))
            raise KeyError("stop here")

    notify = Raising()
    kvr.Notify_Regist(notify)
    with pytest.raises(KeyError, match="stop here"):
        kvr.python_request_fin_info_query_async(json.dumps(QUERY), 0)
    assert notify.values("OnFinInfoQueryResponse") == [to_json(ok("A"))]
    # Without a Notify the query runs and nothing is delivered.
    kvr.Notify_Regist(None)
    assert kvr.python_request_fin_info_query_async(json.dumps(QUERY), 0) == 1
    assert len(notify.values("OnFinInfoQueryResponse")) == 1
    assert len([c for c in query_env.calls() if c.startswith("query")]) == 2


def test_overlapping_synchronous_requests_keep_their_results_apart(query_env):
    results = {}
    start = threading.Barrier(4)

    def ask(security_id):
        start.wait()
        for _ in range(2):
            pointer = sync({"Params": {"k": "v"}, "ZARQSecurityIDs": [security_id]})
            head = int(read(pointer, 10))
            results.setdefault(security_id, []).append(read(pointer, head + 1))

    threads = [threading.Thread(target=ask, args=(i,)) for i in "WXYZ"]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    for security_id in "WXYZ":
        array = array_text([ok(security_id)]).encode()
        assert results[security_id] == [b"%10d" % (len(array) + 10) + array + b"\0"] * 2


def test_the_file_log_switches_hold_for_both_logs(query_env):
    sync(QUERY)
    log = log_text()
    assert "DEBUG: login response: SUCCESS!" in log  # the query client's own line
    assert "DEBUG: request sync query json:" in log  # the gateway log's
    kvr.python_close_file_log()
    sync(QUERY)
    kvr.python_debug_print("after close")
    assert log_text() == log
    kvr.python_open_file_log()
    sync(QUERY)
    assert log_text().count("DEBUG: login response: SUCCESS!") == 2


CODES_HOST = pathlib.Path(__file__).parent / "support" / "codes_host.py"
# What the parent's query-service request does when it forks (see codes_host.py), the service's
# script for it, and the calls the service sees: the parent's alone.
PARENT_REQUESTS = [("fork-child-after-query", None, ["sign-on", "query"]),
                   ("fork-child-during-sign-on", "sign-ons hang:4000", ["sign-on"]),
                   ("fork-child-during-query", "queries hang:4000", ["sign-on", "query"])]


@FORK_UNDER_ASAN
@pytest.mark.parametrize("situation,script,calls", PARENT_REQUESTS,
                         ids=[c[0] for c in PARENT_REQUESTS])
def test_a_forked_childs_query_service_requests_answer_at_once_once_the_parent_asked(
        start_gateway, certs, tmp_path, situation, script, calls):
    """gRPC serves no child of a process that used it, and the query client is the parent's:
    the child's requests ask nothing and answer at once (the host gives the child 10 s)."""
    server = QueryServer(tmp_path / "query-ca.crt")
    if script is not None:
        server.script(script)
    text = login_text(start_gateway(*discovery_servers()), certs, QueryAddress=server.address,
                      QueryCert=str(tmp_path / "query-ca.crt"), QuerySSL=True)
    try:
        result = subprocess.run([sys.executable, str(CODES_HOST), situation, text],
                                capture_output=True, text=True, timeout=60,
                                env=dict(os.environ))
        seen = server.calls()
    finally:
        server.stop()
    assert result.returncode == 0, result.stderr
    found = json.loads(result.stdout.splitlines()[-1])
    assert found["python_request_fin_info_query_sync"] is None
    assert found["python_request_fin_info_query_async"] == -2103
    assert [call.split()[0] for call in seen] == calls, seen


# Asks the query service with the settings of no login text, then of each login text it is
# given, in turn: whether the synchronous request gave a result, and what the asynchronous one
# returned.
SETTINGS_PROGRAM = """
import json, sys
import kvr_gateway_client as kvr
text = json.dumps({"DataType": 5, "Params": {"k": "v"}, "ZARQSecurityIDs": ["A"]})
def ask():
    return [kvr.python_request_fin_info_query_sync(text, 0) is not None,
            kvr.python_request_fin_info_query_async(text, 0)]
kvr.python_close_cout_log()
kvr.python_init_env()
found = [ask()]
for login_text in sys.argv[1:]:
    kvr.python_login(login_text, 0)
    found.append(ask())
print(json.dumps(found))
"""


def test_each_request_uses_the_query_settings_of_the_last_login_text(tmp_path):
    """Whatever came before: a request before any login text named a service, or one with
    the other transport."""
    plain = QueryServer()
    tls = QueryServer(tmp_path / "query-ca.crt")
    account = {"UserName": "qu", "Password": "pw"}
    texts = [dict(account, QueryAddress=plain.address, QuerySSL=False),
             dict(account, QueryAddress=tls.address, QueryCert=str(tmp_path / "query-ca.crt"),
                  QuerySSL=True),
             dict(account, QueryAddress=plain.address, QuerySSL=False)]
    try:
        result = subprocess.run([sys.executable, "-c", SETTINGS_PROGRAM,
                                 *[json.dumps(t) for t in texts]], capture_output=True,
                                text=True, timeout=60, env=dict(os.environ))
        calls = (plain.calls(), tls.calls())
    finally:
        plain.stop()
        tls.stop()
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout.splitlines()[-1]) == [[False, -1023]] + [[True, 1]] * 3
    # Each request signed on and queried where its login text said.
    assert [len(c) for c in calls] == [8, 4]


@pytest.mark.parametrize("first,second", [("plain", "tls"), ("tls", "plain")])
def test_a_request_waiting_for_its_sign_on_keeps_the_query_settings_it_came_under(
        env, tmp_path, first, second):
    """A login text that switches the transport while a request waits for its turn to sign on:
    that request signs on and queries with the settings of the text it came under, all of them
    (address, CA file, account, transport), at its first service; the next request with the new
    text's at the other."""
    ca = tmp_path / "query-ca.crt"
    services = {"plain": QueryServer(), "tls": QueryServer(ca)}
    texts = {"plain": {"UserName": "plain-user", "Password": "pw",
                       "QueryAddress": services["plain"].address, "QuerySSL": False},
             "tls": {"UserName": "tls-user", "Password": "pw",
                     "QueryAddress": services["tls"].address, "QueryCert": str(ca),
                     "QuerySSL": True}}
    seen = {kind: [] for kind in services}

    def calls(kind):
        seen[kind] += [call.split()[:2] for call in services[kind].calls()]
        return seen[kind]

    results = {}

    def ask(name):
        pointer = sync(QUERY)
        results[name] = pointer and json.loads(read(pointer, int(read(pointer, 10)))[10:])

    try:
        assert kvr.python_login(json.dumps(texts[first]), 0) == 1
        # The first request holds the turn with a sign-on the service leaves unanswered for 3 s.
        services[first].script("sign-ons hang:3000")
        holding = threading.Thread(target=ask, args=("holding",))
        holding.start()
        assert wait_until(lambda: calls(first))
        waiting = threading.Thread(target=ask, args=("waiting",))
        waiting.start()
        time.sleep(0.5)  # the second one waits for its turn
        assert kvr.python_login(json.dumps(texts[second]), 0) == 1
        holding.join(30)
        waiting.join(30)
        ask("after")
        assert results["holding"] is None
        user = "user=%s-user" % first
        assert sorted(calls(first)) == [["query", "type=5"]] + [["sign-on", user]] * 2
        assert len(results["waiting"]) == 2
        assert sorted(calls(second)) == [["query", "type=5"], ["sign-on", "user=%s-user" % second]]
        assert len(results["after"]) == 2
    finally:
        for service in services.values():
            service.stop()


def test_a_request_keeps_the_query_client_from_its_sign_on_to_its_query_end(env, tmp_path):
    """A request's query and its token refresh go over its own sign-on. The first request's
    query answers slowly that its token expired, while the second request, under another login
    text, waits: the refresh and the repeated query go to the first request's service, with its
    account."""
    ca = tmp_path / "query-ca.crt"
    first, second = QueryServer(), QueryServer(ca)
    texts = [{"UserName": "first", "Password": "pw", "QueryAddress": first.address,
              "QuerySSL": False},
             {"UserName": "second", "Password": "pw", "QueryAddress": second.address,
              "QueryCert": str(ca), "QuerySSL": True}]
    seen = {first: [], second: []}

    def calls(service):
        """Each call so far as its kind and its user."""
        for call in service.calls():
            words = call.split()
            seen[service].append(words[0] + " " + [w for w in words if w.startswith("user=")][0])
        return seen[service]

    results = {}

    def ask(name):
        results[name] = kvr.python_request_fin_info_query_async(json.dumps(QUERY), 0)

    try:
        # About 30 MB of responses before the expired token, so the pass takes a while.
        first.script("queries " + ",".join(["big:3000000"] * 10) + ",error:401401:expired|ok:A")
        assert kvr.python_login(json.dumps(texts[0]), 0) == 1
        asking = threading.Thread(target=ask, args=("first",))
        asking.start()
        assert wait_until(lambda: calls(first))
        assert kvr.python_login(json.dumps(texts[1]), 0) == 1
        ask("second")
        asking.join(30)
        assert results == {"first": 1, "second": 1}
        assert sorted(calls(first)) == ["query user=first"] * 2 + ["sign-on user=first"] * 2
        assert sorted(calls(second)) == ["query user=second", "sign-on user=second"]
    finally:
        first.stop()
        second.stop()


# Under the first login text a synchronous request's query hangs, and the second text raises
# QueryMaxQuerySize until it returns (a line on the standard input says when): whether the
# request's result buffer reaches the first text's size and no further.
SIZE_PROGRAM = """
import json, sys, threading
import kvr_gateway_client as kvr
first, second, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
kvr.python_close_cout_log()
kvr.python_init_env()
kvr.python_login(first, 0)
found = []
def ask():
    text = json.dumps({"DataType": 5, "Params": {"k": "v"}, "ZARQSecurityIDs": ["A"]})
    found.append(kvr.python_request_fin_info_query_sync(text, 0))
asking = threading.Thread(target=ask)
asking.start()
sys.stdin.readline()
kvr.python_login(second, 0)
asking.join()
pointer = found[0]
within = pointer is not None and len(kvr.cdata(pointer, size)) == size
try:
    kvr.cdata(pointer, size + 1)
    beyond = "reached"
except ValueError:
    beyond = "refused"
print(json.dumps([within, beyond]))
"""


def test_a_request_makes_its_buffer_of_the_size_its_login_text_gave():
    """QueryMaxQuerySize is read with the other query settings when the request is made."""
    server = QueryServer()
    texts = [json.dumps({"UserName": "qu", "Password": "pw", "QueryAddress": server.address,
                         "QuerySSL": False, "QueryMaxQuerySize": size})
             for size in (BUFFER_SIZE + 1000, BUFFER_SIZE + 2000)]
    try:
        # The query hangs (then fails: the buffer holds the failure) while the second text
        # raises the size.
        server.script("queries ok:A,hang:2000")
        program = subprocess.Popen([sys.executable, "-c", SIZE_PROGRAM, *texts,
                                    str(BUFFER_SIZE + 1000)], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   env=dict(os.environ))
        try:
            assert wait_until(lambda: any(c.startswith("query ") for c in server.calls()))
            program.stdin.write("the query is under way\n")
            program.stdin.flush()
            out, err = program.communicate(timeout=60)
        finally:
            if program.poll() is None:
                program.kill()
                program.communicate()
    finally:
        server.stop()
    assert program.returncode == 0, err
    assert json.loads(out.splitlines()[-1]) == [True, "refused"]


# A thread's first sync request makes its buffer at the size its login text gave, also when the
# system gives the thread the id of an ended thread that had a buffer (of the smaller size made
# before the text raised it). The ended thread's result is gone then. Several threads end at once
# first, so that one of their ids comes back even when a thread started meanwhile (by a library
# in the process) takes the stack of one of them.
REUSED_ID_PROGRAM = """
import json, sys, threading
import kvr_gateway_client as kvr
address, size = sys.argv[1], int(sys.argv[2])
kvr.python_close_cout_log()
kvr.python_init_env()
kvr.python_login(json.dumps({"UserName": "qu", "Password": "pw", "QueryAddress": address,
                             "QuerySSL": False}), 0)
text = json.dumps({"DataType": 5, "Params": {"k": "v"}, "ZARQSecurityIDs": ["A"]})
found = {}
def ask():
    found[threading.get_ident()] = kvr.python_request_fin_info_query_sync(text, 0)
firsts = [threading.Thread(target=ask) for _ in range(8)]
for thread in firsts:
    thread.start()
for thread in firsts:
    thread.join()
ended = set(found)
kvr.python_login(json.dumps({"QueryMaxQuerySize": size}), 0)
# The system gives a joined thread's id to a later thread, mostly the next one.
reused = None
for _ in range(50):
    later = threading.Thread(target=ask)
    later.start()
    later.join()
    if later.ident in ended:
        reused = later.ident
        break
within = False
if reused is not None:
    pointer = found[reused]
    try:
        within = pointer is not None and len(kvr.cdata(pointer, size)) == size
    except ValueError:
        within = False
print(json.dumps([reused is not None, within]))
"""


def test_a_thread_given_an_ended_threads_id_makes_its_own_buffer():
    server = QueryServer()
    try:
        result = subprocess.run([sys.executable, "-c", REUSED_ID_PROGRAM, server.address,
                                 str(BUFFER_SIZE + 1000)],
                                capture_output=True, text=True, timeout=120, env=dict(os.environ))
    finally:
        server.stop()
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout.splitlines()[-1]) == [True, True]


# Two login texts, each naming its own service and account, the password long, so that reading
# it takes a while between the account and the service; logged in by turns on one thread while
# others make requests. A request reads all of one text's settings: each service sees only its
# own account. (Storing the settings key by key, a request came between two keys of a text in
# several of every hundred.)
MIXING_PROGRAM = """
import json, sys, threading
import kvr_gateway_client as kvr
# Each text's password, long, is made here: no argument may be that long.
texts = [json.dumps(dict(json.loads(text), Password="p" * 2000000)) for text in sys.argv[1:3]]
per_thread = int(sys.argv[3])
kvr.python_close_cout_log()
kvr.python_init_env()
kvr.python_close_trace()
kvr.python_login(texts[0], 0)
done = threading.Event()
def log_in_by_turns():
    while not done.is_set():
        for text in texts:
            kvr.python_login(text, 0)
query = json.dumps({"DataType": 5, "Params": {"k": "v"}, "ZARQSecurityIDs": ["A"]})
returned = []
def ask():
    for _ in range(per_thread):
        returned.append(kvr.python_request_fin_info_query_async(query, 0))
logging_in = threading.Thread(target=log_in_by_turns)
logging_in.start()
asking = [threading.Thread(target=ask) for _ in range(4)]
for thread in asking:
    thread.start()
for thread in asking:
    thread.join()
done.set()
logging_in.join()
print(json.dumps(sorted(set(returned))))
"""


def test_a_request_never_reads_between_two_keys_of_a_login_text(tmp_path):
    services = {"a": QueryServer(), "b": QueryServer()}
    # A folder without certificates ends each login once it stored the settings.
    texts = [json.dumps({"UserName": name, "QueryAddress": service.address, "QuerySSL": False,
                         "CertPath": str(tmp_path)})
             for name, service in services.items()]
    try:
        result = subprocess.run([sys.executable, "-c", MIXING_PROGRAM, *texts, "50"],
                                capture_output=True, text=True, timeout=120, env=dict(os.environ))
        users = {name: sorted({word for call in service.calls() if call.startswith("sign-on ")
                               for word in call.split() if word.startswith("user=")})
                 for name, service in services.items()}
    finally:
        for service in services.values():
            service.stop()
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout.splitlines()[-1]) == [1]
    assert users == {"a": ["user=a"], "b": ["user=b"]}


# After a first request, sync and async requests one after the other on a thread of the
# program's, where they run as they are called (the main thread's sync requests run on a stand-in
# thread each): how many succeeded, and how many threads the process started meanwhile (counted
# by the preloaded thread_starts.c). At exit, after the module's exit hook (registered later, so
# run earlier), whether the threads are those before the first request again (waiting up to 5 s
# for the last to end).
KEPT_UP_PROGRAM = """
import atexit, ctypes, json, os, sys, threading, time
def threads():
    return set(os.listdir("/proc/self/task"))
def left_at_exit():
    end = time.monotonic() + 5
    while threads() != before and time.monotonic() < end:
        time.sleep(0.01)
    print(json.dumps(threads() == before))
atexit.register(left_at_exit)
import kvr_gateway_client as kvr
address, count = sys.argv[1], int(sys.argv[2])
thread_starts = ctypes.CDLL(os.environ["KVR_THREAD_STARTS"]).thread_starts
thread_starts.restype = ctypes.c_long
kvr.python_close_cout_log()
kvr.python_init_env()
kvr.python_login(json.dumps({"UserName": "qu", "Password": "pw", "QueryAddress": address,
                             "QuerySSL": False, "CertPath": "/nonexistent/ca"}), 0)
text = json.dumps({"DataType": 5, "Params": {"k": "v"}, "ZARQSecurityIDs": ["A"]})
found = []
before = threads()
def ask():
    before = thread_starts()
    answered = 0
    for i in range(count):
        if i % 2:
            answered += kvr.python_request_fin_info_query_async(text, 0) == 1
        else:
            answered += kvr.python_request_fin_info_query_sync(text, 0) is not None
    found.extend([answered, thread_starts() - before])
kvr.python_request_fin_info_query_async(text, 0)
asking = threading.Thread(target=ask)
asking.start()
asking.join()
print(json.dumps(found))
"""


def test_requests_start_no_query_machinery_anew():
    """Each request signs on with a client of its own and ends it, while the query machinery
    (gRPC's threads, its event engine) that the first request started runs on: the requests
    after it start no threads, where shutting gRPC down with each request's client and starting
    it again with the next started about twelve a request. The exit ends it."""
    server = QueryServer()
    count = 20
    try:
        result = subprocess.run([sys.executable, "-c", KEPT_UP_PROGRAM, server.address,
                                 str(count)], capture_output=True, text=True, timeout=60,
                                env=dict(os.environ, LD_PRELOAD=" ".join(filter(None, [
                                    os.environ.get("LD_PRELOAD"),
                                    os.environ["KVR_THREAD_STARTS"]]))))
        calls = [call.split()[0] for call in server.calls()]
    finally:
        server.stop()
    assert result.returncode == 0, result.stderr
    answered, started = json.loads(result.stdout.splitlines()[-2])
    assert answered == count
    # Each request still costs its own sign-on and its query.
    assert (calls.count("sign-on"), calls.count("query")) == (count + 1, count + 1)
    # gRPC's pool may add a thread now and then; a start of the machinery adds a dozen.
    assert started < count / 2, started
    # The exit let it go: none of its threads runs into the process's exit handlers.
    assert json.loads(result.stdout.splitlines()[-1]) is True


# Sync requests to a plain-text service while a C++ library in the same process asks the query
# factory for the client in a loop, naming a CA file of its own: with the transport of the
# QuerySSL setting, which the login text set to plain text, or with TLS given. Each request signs
# on over the transport it read with its settings: none fails. The login text's QuerySSL is the
# process's setting, which the library reads.
FACTORY_CALLER_PROGRAM = """
import ctypes, json, sys
import kvr_gateway_client as kvr
address, caller_path, tls, count = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
kvr.python_close_cout_log()
kvr.python_init_env()
kvr.python_login(json.dumps({"UserName": "qu", "Password": "pw", "QueryAddress": address,
                             "QuerySSL": False, "CertPath": "/nonexistent/ca"}), 0)
caller = ctypes.CDLL(caller_path)
ssl_after_text = caller.query_ssl()
caller.start_creating(b"/nonexistent/query-ca.crt", tls)
text = json.dumps({"DataType": 5, "Params": {"k": "v"}, "ZARQSecurityIDs": ["A"]})
failed = sum(kvr.python_request_fin_info_query_sync(text, 0) is None for _ in range(count))
calls = caller.stop_creating()
print(json.dumps([failed, calls > 0, ssl_after_text]))
"""


@pytest.mark.parametrize("tls", [-1, 1], ids=["the QuerySSL setting's transport", "TLS given"])
def test_sync_requests_keep_their_transport_beside_a_cpp_caller_of_the_factory(tls):
    server = QueryServer()
    try:
        result = subprocess.run([sys.executable, "-c", FACTORY_CALLER_PROGRAM, server.address,
                                 os.environ["KVR_QUERY_FACTORY_CALLER"], str(tls), "200"],
                                capture_output=True, text=True, timeout=120, env=dict(os.environ))
    finally:
        server.stop()
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout.splitlines()[-1]) == [0, True, 0]


# A C++ library in the process signs on to its own service with its own account through the
# factory's client, on a thread of its own (query_caller), while one thread of the module makes
# sync requests and another async ones, to the login text's service over the other transport.
# Prints how many requests succeeded and the C++ caller's counts: its sign-ons, those accepted,
# its queries, those answered.
SIGN_ON_BESIDE_PROGRAM = """
import ctypes, json, sys, threading
import kvr_gateway_client as kvr
text, caller_path, cpp, count = sys.argv[1], sys.argv[2], json.loads(sys.argv[3]), int(sys.argv[4])
kvr.python_close_cout_log()
kvr.python_init_env()
kvr.python_login(text, 0)
caller = ctypes.CDLL(caller_path)
caller.start_signing_on(cpp["address"].encode(), b"cpp", cpp["tls"], cpp["ca"].encode(),
                        cpp["mode"])
query = json.dumps({"DataType": 5, "Params": {"k": "v"}, "ZARQSecurityIDs": ["PY"]})
succeeded = []
def ask_sync():
    for _ in range(count):
        pointer = kvr.python_request_fin_info_query_sync(query, 0)
        succeeded.append(pointer is not None and int(kvr.cdata(pointer, 10)) < 9999999998)
def ask_async():
    for _ in range(count):
        succeeded.append(kvr.python_request_fin_info_query_async(query, 0) == 1)
asking = [threading.Thread(target=ask_sync), threading.Thread(target=ask_async)]
for thread in asking:
    thread.start()
for thread in asking:
    thread.join()
counts = (ctypes.c_long * 4)()
caller.stop_signing_on(counts)
print(json.dumps([succeeded.count(True), list(counts)]))
"""


def calls_by_field(service):
    """Each call so far as its kind and its fields."""
    return [(call.split()[0], dict(word.split("=", 1) for word in call.split()[1:]))
            for call in service.calls()]


@pytest.mark.parametrize("mode", [0, 1, 2], ids=["sign-on loop", "sign-on and query loop",
                                                 "one sign-on, query loop"])
@pytest.mark.parametrize("module_tls", [False, True], ids=["module plain", "module TLS"])
def test_module_requests_and_a_cpp_caller_keep_their_own_sign_ons(tmp_path, mode, module_tls):
    """Every query, the module's and the C++ caller's, goes to its own service, with its own
    account and a token that service gave it, whatever the other signs on meanwhile."""
    ca = tmp_path / "query-ca.crt"
    services = {"py": QueryServer(ca if module_tls else None),
                "cpp": QueryServer(None if module_tls else ca)}
    text = {"UserName": "py", "Password": "pw", "QueryAddress": services["py"].address,
            "QuerySSL": module_tls, "QueryCert": str(ca), "CertPath": "/nonexistent/ca"}
    cpp = {"address": services["cpp"].address, "tls": 0 if module_tls else 1, "ca": str(ca),
           "mode": mode}
    count = 40
    try:
        for name, service in services.items():
            service.script("tokens %s-" % name)
        result = subprocess.run([sys.executable, "-c", SIGN_ON_BESIDE_PROGRAM, json.dumps(text),
                                 os.environ["KVR_QUERY_FACTORY_CALLER"], json.dumps(cpp),
                                 str(count)],
                                capture_output=True, text=True, timeout=60, env=dict(os.environ))
        calls = {name: calls_by_field(service) for name, service in services.items()}
    finally:
        for service in services.values():
            service.stop()
    assert result.returncode == 0, result.stderr
    succeeded, (sign_ons, accepted, queries, answered) = json.loads(result.stdout.splitlines()[-1])
    assert succeeded == 2 * count
    assert sign_ons > 0 and accepted == sign_ons and answered == queries
    assert (queries > 0) == (mode != 0)
    for name, made in [("py", (2 * count, 2 * count)), ("cpp", (sign_ons, queries))]:
        strays = [(kind, fields) for kind, fields in calls[name]
                  if fields["user"] != name or kind == "query" and (
                      not fields["token"].startswith(name + "-") or
                      fields["ids"] != name.upper())]
        assert strays == [], (name, len(strays), strays[:3])
        assert ([kind for kind, _ in calls[name]].count("sign-on"),
                [kind for kind, _ in calls[name]].count("query")) == made, name
