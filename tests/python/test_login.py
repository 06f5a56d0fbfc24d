"""The JSON login: its result for each kind of text, the backup servers, the worker count, the
settings it stores, that no secret reaches the log, the callbacks of a login made on the main
thread, a login while the session logs in again by itself, and the CA folder read at each login."""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import threading

import pytest

import kvr_gateway_client as kvr
from conftest import SOURCE_DIR
from support.gateway import QueryServer
from support.login import SECRET, discovery_servers, login_text
from support.logs import log_text
from support.recorder import Recorder
from support.request_texts import SUBSCRIBE


def fnv1a(text):
    value = 0xcbf29ce484222325
    for byte in text.encode():
        value = ((value ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return value


@pytest.fixture
def gateway(start_gateway):
    return start_gateway(*discovery_servers())


def test_a_complete_text_logs_in_with_the_encoded_password(env, recorder, gateway, certs):
    assert kvr.python_login(login_text(gateway, certs), 0) == 0
    assert recorder.values("OnLoginSuccess") == [None]
    event = gateway.wait_event("login disc")
    assert " user=user cred=uwp " in event
    assert SECRET not in event
    assert " version=python_4.4.0_2023/05/31 " in event


RESULTS = [
    ("no BackServer", dict(BackServer=None), -1022),
    ("BackServer not an array", dict(BackServer={"IP": "127.0.0.1", "Port": 1}), -1022),
    ("no usable BackServer element", dict(BackServer=[{"IP": "127.0.0.1"}, 7]), -1022),
    ("no MainServerPort", dict(MainServerPort=None), 1),
    ("MainServerPort as a string", dict(MainServerPort="9000"), 1),
    ("MainServerPort -999", dict(MainServerPort=-999), 1),
    ("empty UserName", dict(UserName=""), 1),
    ("no Password", dict(Password=None), 1),
    ("no MainServerIP", dict(MainServerIP=None), 1),
]


@pytest.mark.parametrize("values,result", [c[1:] for c in RESULTS], ids=[c[0] for c in RESULTS])
def test_the_result_of_each_kind_of_text(env, recorder, gateway, certs, values, result):
    assert kvr.python_login(login_text(gateway, certs, **values), 0) == result
    if result == 1:
        assert "ERROR: login parameter non conformance" in log_text()
    # Only a login that got as far as the discovery server reaches it.
    assert gateway.events("accept disc") == []
    assert recorder.values("OnLoginSuccess") == []


def test_a_cert_folder_that_cannot_be_loaded_gives_minus_1023(env, gateway, certs):
    assert kvr.python_login(login_text(gateway, certs, CertPath="/nonexistent/ca"), 0) == -1023
    assert gateway.events("accept disc") == []
    # The folder stays the setting: a text naming none still finds no client.
    assert kvr.python_login("{}", 0) == -1023
    # Later tests trust the default folder again.
    assert kvr.python_login(json.dumps({"CertPath": "./cert"}), 0) == 1


@pytest.fixture(scope="module")
def other_ca(tmp_path_factory):
    """A CA folder whose CA did not sign the gateway's certificate."""
    folder = tmp_path_factory.mktemp("other")
    subprocess.run(["bash", str(SOURCE_DIR / "scripts" / "make-demo-certs.sh"), str(folder)],
                   check=True)
    return folder / "ca"


@pytest.fixture
def cert_path_restored(env):
    """Later tests trust the default folder again: the CertPath setting outlives a test."""
    yield
    # The gateway has stopped by now, so a session still logged in may be logging in again, which
    # would refuse this login: the client is ended first.
    kvr.python_logout()
    assert kvr.python_login(json.dumps({"CertPath": "./cert"}), 0) == 1


@pytest.mark.parametrize("folder,result", [("other", -2401), ("missing", -1023)],
                         ids=["another CA's folder", "a folder that does not exist"])
def test_a_second_login_trusts_the_folder_it_names(cert_path_restored, recorder, gateway, certs,
                                                   other_ca, folder, result):
    """A logged-in client's next login trusts its own CertPath alone: its password never goes to
    a server that folder does not trust, and the failed login ends the client."""
    assert kvr.python_login(login_text(gateway, certs, UserName="alice"), 0) == 0
    assert " user=alice " in gateway.wait_event("login disc")
    path = other_ca if folder == "other" else other_ca / "missing"
    assert kvr.python_login(login_text(gateway, certs, UserName="bob", CertPath=str(path)),
                            0) == result
    assert [e for e in gateway.events("login disc") if " user=bob " in e] == []
    # The client is ended: nothing is logged in.
    assert kvr.python_subscribe(SUBSCRIBE, 0) == -2122


@pytest.mark.parametrize("folder", ["other", "missing"],
                         ids=["another CA's folder", "a folder that does not exist"])
def test_a_login_refused_inside_a_callback_stores_nothing_of_its_text(
        cert_path_restored, gateway, certs, other_ca, tmp_path, folder):
    """bob's login inside alice's OnLoginSuccess is refused (-2105) and leaves every setting of
    alice's text as it was: the query-service requests still go to her service, as her, in plain
    text, and carol's login, naming no folder, trusts alice's and logs in."""
    services = {"alice": QueryServer(), "bob": QueryServer(tmp_path / "bob-query-ca.crt")}
    seen = []

    class Host(Recorder):
        def OnLoginSuccess(self):
            super().OnLoginSuccess()
            if len(seen) == 0:
                path = other_ca if folder == "other" else tmp_path / "missing"
                seen.append(kvr.python_login(login_text(
                    gateway, certs, UserName="bob", CertPath=str(path),
                    QueryAddress=services["bob"].address, QuerySSL=True,
                    QueryCert=str(tmp_path / "bob-query-ca.crt")), 0))

    try:
        kvr.Notify_Regist(Host())
        assert kvr.python_login(login_text(gateway, certs, UserName="alice",
                                           QueryAddress=services["alice"].address,
                                           QuerySSL=False), 0) == 0
        query = json.dumps({"DataType": 5, "Params": {"k": "v"}, "ZARQSecurityIDs": ["A"]})
        found = {"bob": seen, "query": kvr.python_request_fin_info_query_async(query, 0)}
        for name, service in services.items():
            found[name + "'s service"] = [c.split()[:2] for c in service.calls()]
        found["carol"] = kvr.python_login(login_text(gateway, certs, UserName="carol",
                                                     CertPath=None), 0)
    finally:
        for service in services.values():
            service.stop()
    assert found == {"bob": [-2105], "query": 1,
                     "alice's service": [["sign-on", "user=alice"], ["query", "type=5"]],
                     "bob's service": [], "carol": 0}
    assert " user=alice " in gateway.wait_event("login disc")
    assert " user=carol " in gateway.wait_event("login disc")
    assert gateway.wait_event("login disc", timeout=0.5) is None


@pytest.mark.parametrize("text", ["not json", "[1, 2]", '{"MainServerPort": 99999999999999999999}',
                                  None])
def test_a_text_that_is_no_login_object_gives_1(env, text):
    assert kvr.python_login(text, 0) == 1
    log = log_text()
    assert "ERROR: login parameter non conformance" in log
    if text != "[1, 2]":
        assert "ERROR: load login json failed: " in log


def test_the_port_is_taken_as_its_low_32_bits(env, recorder, gateway, certs):
    port = gateway.port("disc")
    text = login_text(gateway, certs, MainServerPort=2 ** 32 + port,
                      BackServer=[{"IP": "127.0.0.1", "Port": -2 ** 32 + port}])
    assert kvr.python_login(text, 0) == 0


def test_a_refused_login_reports_the_server_code_and_text(env, recorder, start_gateway, certs):
    gateway = start_gateway("disc:tls:login-refuse=401/wrong password")
    result = kvr.python_login(login_text(gateway, certs), 0)
    assert result == -1001
    assert recorder.values("OnLoginFailed")[0] == (401, b"wrong password")
    # The main server and the backup (the same server) each refused once.
    assert gateway.wait_event("login disc") and gateway.wait_event("login disc")
    assert gateway.wait_event("login disc", timeout=0.5) is None


def test_backup_elements_are_taken_in_order_and_the_unusable_skipped(env, recorder, start_gateway,
                                                                     certs):
    gateway = start_gateway("gone:plain:close", "b1:plain:close", *discovery_servers())
    disc = gateway.port("disc")
    backups = [{"IP": "127.0.0.1", "Port": gateway.port("b1")},
               {"IP": "127.0.0.1"},
               7,
               {"Port": disc},
               {"IP": "127.0.0.1", "Port": str(disc)},
               {"IP": "127.0.0.1", "Port": -5},
               {"IP": "127.0.0.1", "Port": disc}]
    text = login_text(gateway, certs, MainServerPort=gateway.port("gone"), BackServer=backups)
    assert kvr.python_login(text, 0) == 0
    # The main server, then the backups b1, 127.0.0.1:-5 and disc: nothing else was tried.
    assert log_text().count("===  try to LoginByServiceDiscovery [1/1] ... ===") == 4
    assert gateway.wait_event("accept gone") and gateway.wait_event("accept b1")
    assert gateway.wait_event("login disc")
    assert gateway.wait_event("login disc", timeout=0.5) is None


def worker_threads(recorder, start_gateway, certs, **values):
    ids = ["6%05d.SH" % i for i in range(24)]
    gateway = start_gateway(*discovery_servers(
        market="push:%d/ids:%s/push-at:login/beat:500" % (len(ids) * 2, "+".join(ids))))
    assert kvr.python_login(login_text(gateway, certs, **values), 0) == 0
    assert len(recorder.wait("OnMarketData", len(ids) * 2)) == len(ids) * 2
    return ids, len(recorder.threads("OnMarketData"))


@pytest.mark.parametrize("count,workers", [(65537, 1), (3, 3), (0, 5), (None, 4)],
                         ids=["65537 is 1", "3", "0 keeps the default", "absent is 4"])
def test_thread_count(env, recorder, start_gateway, certs, count, workers):
    ids, threads = worker_threads(recorder, start_gateway, certs, Thread_Count=count)
    # Records without a channel number go to the worker of their security id's hash.
    assert threads == len({fnv1a(i) % workers for i in ids})
    assert threads == workers


def test_no_secret_reaches_the_log(env, recorder, gateway, certs):
    kvr.python_open_trace()
    assert kvr.python_login(login_text(gateway, certs), 0) == 0
    kvr.python_logout()
    token_text = login_text(gateway, certs, IsToken=True)
    assert kvr.python_login(token_text, 0) == 0
    log = log_text()
    assert SECRET not in log
    assert "DEBUG: Password: ****** \r\n" in log
    assert log.count('"Password": "******"') == 2
    assert "DEBUG: is_token: 1 \r\n" in log
    # A text that is not JSON is not shown at all: it may hold the secret anywhere.
    kvr.python_login('{"Password": "%s"' % SECRET, 0)
    assert SECRET not in log_text()
    assert "login json:******\r\n" in log_text()


def test_trace_off_writes_nothing_to_the_log(env, capfd, gateway, certs):
    kvr.python_close_trace()
    assert kvr.python_login(login_text(gateway, certs, MainServerPort=None), 0) == 1
    log = log_text()
    for line in ("login json", "UserName", "Password", "MainServerPort", "non conformance"):
        assert line not in log
    assert capfd.readouterr().out == "try to login ...\n"


def test_settings_are_read_and_stored_before_the_checks(env, certs):
    def login(**values):
        text = {"UserName": "", "Password": "", **values}
        kvr.python_login(json.dumps(text), 0)
        return log_text()

    size_line = "DEBUG: QueryMaxQuerySize: "
    log = login(QueryMaxQuerySize=1000, CertPath="", QueryCert="")
    assert size_line not in log
    assert "DEBUG: CertPath:  \r\n" in log and "DEBUG: QueryCert:  \r\n" in log
    log = login(QueryMaxQuerySize=209715200)
    assert log.count("DEBUG: QueryMaxQuerySize: 209715200 \r\n") == 1
    # Never lowered: the default 104857600 is below the size now stored; a negative size neither.
    log = login(QueryMaxQuerySize=104857600)
    log = login(QueryMaxQuerySize=-5)
    assert log.count(size_line) == 1
    log = login(Thread_Count=65537, QuerySSL=False, IsToken=False)
    assert "DEBUG: THREAD_COUNT: 1 \r\n" in log
    assert "DEBUG: QuerySSL: 0 \r\n" in log and "DEBUG: is_token: 0 \r\n" in log


# What a login's callback does, whether the login is refused, the login's result, what the
# callback's calls gave, in order.
NESTED = [
    # The session runs when OnLoginSuccess comes: the subscription is answered.
    ("subscribes", False, 0, ["OnLoginSuccess", 0]),
    ("logs out", False, -2104, ["OnLoginSuccess", "logged out"]),
    ("finishes the environment", True, -1001,
     ["OnLoginFailed", "refused", "OnLoginFailed", "refused"]),
    # A login inside the login under way is refused at once; the outer one's outcome stands.
    ("logs in again", True, -1001, ["OnLoginFailed", -2105, "OnLoginFailed"]),
]


@pytest.mark.parametrize("case,refused,result,calls", NESTED, ids=[n[0] for n in NESTED])
def test_a_login_made_on_the_main_thread_calls_back_there_and_its_callbacks_may_call_the_module(
        env, start_gateway, gateway, certs, case, refused, result, calls):
    """The login's native part runs on a thread of its own meanwhile; its callbacks still run
    on the main thread, and what they call runs where the login runs."""
    seen = []

    class Host(kvr.Notify):
        def OnLoginSuccess(self):
            seen.append(("OnLoginSuccess", threading.current_thread() is threading.main_thread()))
            if case == "subscribes":
                seen.append(kvr.python_subscribe(SUBSCRIBE, 0))
            elif case == "logs out":
                kvr.python_logout()
                seen.append("logged out")

        def OnLoginFailed(self, code, msg):
            seen.append(("OnLoginFailed", threading.current_thread() is threading.main_thread()))
            if case == "finishes the environment":
                kvr.python_fini_env()  # refused from inside a callback
                seen.append("refused")
            elif case == "logs in again" and len(seen) == 1:
                seen.append(kvr.python_login(login_text(gateway, certs), 0))

    host = Host()
    kvr.Notify_Regist(host)
    server = start_gateway("disc:tls:login-refuse=401/wrong password") if refused else gateway
    assert kvr.python_login(login_text(server, certs), 0) == result
    assert [c if isinstance(c, (int, str)) else c[0] for c in seen] == calls
    assert all(on_main for c in seen if isinstance(c, tuple) for on_main in c[1:])


def write_config(tmp_path, **changes):
    """A configuration folder of the tests' properties with `changes`."""
    from conftest import PROPERTIES
    folder = tmp_path / "config"
    folder.mkdir()
    (folder / "zarq-vantrel-cpp-config.conf").write_text(
        "".join("%s=%d\n" % item for item in dict(PROPERTIES, **changes).items()))
    return folder


def set_up_again(monkeypatch, tmp_path, **changes):
    """The module set up again with the tests' properties and `changes`; a Recorder of the
    callbacks registered."""
    monkeypatch.setenv("ZARQ_VANTREL_ENV_CONFIG_FOLDER", str(write_config(tmp_path, **changes)))
    kvr.python_fini_env()
    kvr.python_init_env()
    notify = Recorder()
    kvr.Notify_Regist(notify)
    return notify


def test_a_login_that_the_relogin_restored_keeps_its_client(env, start_gateway, certs, tmp_path,
                                                            monkeypatch):
    """A login again on a client taking records, whose own replay meets a server gone silent (the
    second connection), while the server behaves again for the relogin that takes over (the
    third): the login returns 0, and the client goes on taking records."""
    # Tries that outlast the relogin, and a replay that the server's silence ends.
    notify = set_up_again(monkeypatch, tmp_path, login_discovery_try_count=5,
                          server_heartbeat_timeout=2, subscribe_response_message_wait_time=10)
    sound = "data-login=tok,market=push:1000000/rate:2000/beat:500"
    gateway = start_gateway("disc:tls:discovery-login=d1/tok",
                            "d1:plain:" + ";".join(
                                [sound, "data-login=tok,market=mute-at-sub:1/beat:500", sound]))
    assert kvr.python_login(login_text(gateway, certs), 0) == 0
    assert kvr.python_subscribe(SUBSCRIBE, 0) == 0
    assert len(notify.wait("OnMarketData", 20)) >= 20
    assert kvr.python_login(login_text(gateway, certs), 0) == 0
    seen = len(notify.values("OnMarketData"))
    assert len(notify.wait("OnMarketData", seen + 20)) >= seen + 20
    assert len(gateway.events("login d1")) == 3


def test_a_login_the_relogin_restored_under_another_trust_returns_its_own_failure(
        cert_path_restored, start_gateway, certs, other_ca, tmp_path, monkeypatch):
    """alice's login again, naming another CA's folder, while the data server ends her session
    and its relogin (a token attempt straight to the data server: no TLS) logs her in again
    within the login's tries: the session is logged in as the login asks but still trusts her
    first folder, which this login never made its own. It returns its own failure, and the
    failed login ends the client."""
    notify = set_up_again(monkeypatch, tmp_path, login_discovery_try_count=2, login_try_count=1)
    # Her first data connection closes a second after her login; the next one serves.
    gateway = start_gateway("disc:tls:discovery-login=d1/tok",
                            "d1:plain:data-login=tok,market=beat:500/for:1000;"
                            "data-login=tok,market=beat:500")
    assert kvr.python_login(login_text(gateway, certs, UserName="alice"), 0) == 0
    assert kvr.python_login(login_text(gateway, certs, UserName="alice", CertPath=str(other_ca)),
                            0) == -2401
    # The relogin restored her during the login's tries; no attempt of the login reached the
    # discovery server.
    assert notify.values("OnReconnect") == [None]
    assert len(gateway.events("login d1")) == 2
    assert len(gateway.events("login disc")) == 1
    assert kvr.python_subscribe(SUBSCRIBE, 0) == -2122


RELOGIN_HOST = pathlib.Path(__file__).parent / "support" / "relogin_host.py"
SESSION = "data-login=tok,market=push:1000000/rate:2000/push-at:login/beat:500"
DISCOVERY = "discovery-login=d1/tok"
REFUSED = "login-refuse=401/not now"
# Where the second login is made, the folder it names, the discovery server's scripts (one per
# connection), and alice's logins it sees: hers and the relogins' attempts (a second relogin after
# another CA's folder). The relogin's first discovery attempt refused once (OnLoginFailed), or both
# of its attempts (the main server and the backup, the same one: OnNoConnections, then the next
# relogin after a pause); beside: the refusal tells the host's thread that the relogin runs, and
# its next attempt waits 1.5 s for its answer.
IN_RELOGIN = [
    ("in-login-success", "missing", [DISCOVERY], 2),
    ("in-login-failed", "other", [DISCOVERY, REFUSED, DISCOVERY], 4),
    ("in-reconnect", "ca", [DISCOVERY], 2),
    ("in-no-connections", "other", [DISCOVERY, REFUSED, REFUSED, DISCOVERY], 5),
    ("beside", "missing", [DISCOVERY, REFUSED, "sleep=1500," + DISCOVERY, DISCOVERY], 3),
    ("beside", "other", [DISCOVERY, REFUSED, "sleep=1500," + DISCOVERY, DISCOVERY], 4),
]


@pytest.mark.parametrize("where,folder,discovery,alice", IN_RELOGIN,
                         ids=["%s, %s" % c[:2] for c in IN_RELOGIN])
def test_a_login_while_the_session_logs_in_again_is_refused_and_changes_nothing(
        start_gateway, certs, other_ca, tmp_path, where, folder, discovery, alice):
    """bob's login while alice's session logs in again by itself through the discovery server (no
    token attempts), from inside a callback of the relogin on the heartbeat thread or beside it:
    -2105 whatever folder it names, and alice's session goes on (OnReconnect, records, a
    subscription); after another CA's folder, when the data server closes her connection again,
    the relogin through the discovery server, verified against the folder alice logged in with,
    logs her in again."""
    config = write_config(tmp_path, login_try_count=0, recv_wait_timeout=5,
                          discovery_server_wait_timeout=5)
    relogins = 2 if folder == "other" else 1
    sessions = [SESSION + "/for:800"] + [SESSION + "/for:1000"] * (relogins - 1) + [SESSION]
    gateway = start_gateway("disc:tls:" + ";".join(discovery), "d1:plain:" + ";".join(sessions))
    path = {"ca": certs / "ca", "other": other_ca, "missing": tmp_path / "missing"}[folder]
    result = subprocess.run(
        [sys.executable, str(RELOGIN_HOST), where, str(relogins),
         login_text(gateway, certs, UserName="alice"),
         login_text(gateway, certs, UserName="bob", CertPath=str(path))],
        capture_output=True, text=True, timeout=40,
        env=dict(os.environ, ZARQ_VANTREL_ENV_CONFIG_FOLDER=str(config)))
    assert result.returncode == 0, result.stderr
    seen = json.loads(next(line for line in result.stdout.splitlines() if line.startswith("{")))
    expected = {"first login": 0, "first relogin": True, "second login": [-2105, False],
                "no connections": int(where == "in-no-connections"), "subscribe": 0}
    if relogins == 2:
        expected["second relogin"] = True
    assert seen == expected
    logins = gateway.events("login disc")
    assert [e for e in logins if " user=alice " in e] == logins
    assert len(logins) == alice
    assert len(gateway.events("login d1")) == 1 + relogins


@pytest.mark.parametrize("change,result", [("replaced", -2401), ("removed", -1023)],
                         ids=["replaced by another CA's", "removed"])
def test_a_login_trusts_what_its_folder_holds_now(cert_path_restored, recorder, gateway, certs,
                                                  other_ca, tmp_path, change, result):
    """A logged-in client's next login naming the same folder, whose certificate was replaced or
    removed meanwhile, reads what the folder holds now: its password never reaches the discovery
    server, and the failed login ends the client. Once the folder holds the gateway's CA again, a
    login with it succeeds."""
    folder = tmp_path / "named"
    folder.mkdir()
    shutil.copy(certs / "ca" / "ca.crt", folder / "ca.crt")
    assert kvr.python_login(login_text(gateway, certs, UserName="alice", CertPath=str(folder)),
                            0) == 0
    if change == "replaced":
        shutil.copy(other_ca / "ca.crt", folder / "ca.crt")
    else:
        (folder / "ca.crt").unlink()
    assert kvr.python_login(login_text(gateway, certs, UserName="bob", CertPath=str(folder)),
                            0) == result
    assert kvr.python_subscribe(SUBSCRIBE, 0) == -2122
    shutil.copy(certs / "ca" / "ca.crt", folder / "ca.crt")
    assert kvr.python_login(login_text(gateway, certs, UserName="carol", CertPath=str(folder)),
                            0) == 0
    assert " user=alice " in gateway.wait_event("login disc")
    assert " user=carol " in gateway.wait_event("login disc")
    assert gateway.wait_event("login disc", timeout=0.5) is None
