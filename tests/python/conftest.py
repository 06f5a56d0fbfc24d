"""Fixtures of the Python front end's tests: the module from the build tree, a working folder
with short time-outs, certificates made for the run, and the test gateway."""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import kvr_gateway_client as kvr
from support.gateway import Gateway, QueryServer
from support.recorder import Recorder
from support.unraisable import Unraisable

SOURCE_DIR = pathlib.Path(os.environ.get("KVR_SOURCE_DIR", pathlib.Path(__file__).parents[2]))

ENCODE_KEY = "0123456789abcdef"

# A forked child's malloc may wait for ever under AddressSanitizer's allocator (that of clang 14
# and gcc 12 takes no care of fork): a thread of the parent may have held its lock.
FORK_UNDER_ASAN = pytest.mark.skipif(
    "asan" in os.environ.get("LD_PRELOAD", ""),
    reason="AddressSanitizer's allocator is not fork-safe here: a forked child may hang")

# Short time-outs and idle stages that sleep, read by init_env from the configuration file.
PROPERTIES = {
    "connect_wait_time": 2,
    "send_wait_timeout": 2,
    "recv_wait_timeout": 2,
    "discovery_server_wait_timeout": 2,
    "login_discovery_try_count": 1,
    "login_try_count": 1,
    "subscribe_try_count": 1,
    "subscribe_response_message_wait_time": 3,
    "mdquery_response_message_wait_time": 3,
    "playback_response_message_wait_time": 3,
    "heartbeat_sleep_time": 1,
    "server_heartbeat_timeout": 10,
    "thread_sleep_time": 1000,
}


@pytest.fixture(scope="session", autouse=True)
def workdir(tmp_path_factory):
    """The process works in a folder of its own: the log file and the configuration live there."""
    folder = tmp_path_factory.mktemp("work")
    config = folder / "config"
    config.mkdir()
    (config / "zarq-vantrel-cpp-config.conf").write_text(
        "".join("%s=%d\n" % item for item in PROPERTIES.items()))
    os.environ["ZARQ_VANTREL_ENV_CONFIG_FOLDER"] = str(config)
    os.environ["ZARQ_VANTREL_ENCODE_KEY"] = ENCODE_KEY
    os.environ.pop("ZARQ_VANTREL_CLIENT_TRACE", None)
    previous = os.getcwd()
    os.chdir(folder)
    yield folder
    os.chdir(previous)


@pytest.fixture(scope="session", autouse=True)
def certs(tmp_path_factory, workdir):
    """A CA folder to trust and the discovery server's certificate for 127.0.0.1. The CA is
    also in "./cert", the folder a login trusts when its text names none."""
    folder = tmp_path_factory.mktemp("certs")
    subprocess.run(["bash", str(SOURCE_DIR / "scripts" / "make-demo-certs.sh"), str(folder)],
                   check=True)
    shutil.copytree(folder / "ca", workdir / "cert")
    return folder


@pytest.fixture
def env(workdir):
    """An initialised environment with the file log on and the console log off; afterwards the
    session is logged out and the environment finished."""
    kvr.python_close_cout_log()
    kvr.python_init_env()
    kvr.python_open_file_log()
    yield kvr
    kvr.Notify_Regist(None)
    kvr.python_logout()
    kvr.python_fini_env()


@pytest.fixture
def unraisable():
    """sys.unraisablehook, keeping what it is given for the test."""
    hook = Unraisable()
    previous, sys.unraisablehook = sys.unraisablehook, hook
    yield hook
    sys.unraisablehook = previous


@pytest.fixture
def recorder(env):
    notify = Recorder()
    kvr.Notify_Regist(notify)
    return notify


@pytest.fixture
def start_gateway(workdir, certs):
    """start_gateway(*server_specs, script=FILE) starts a gateway with a TLS identity; each is
    stopped afterwards."""
    started = []

    def start(*servers, script=None):
        args = ["--cert", str(certs / "server.crt"), "--key", str(certs / "server.key")]
        for spec in servers:
            args += ["--server", spec]
        if script is not None:
            args += ["--script", str(script)]
        gateway = Gateway(args, log_path=workdir / "gateway.log")
        started.append(gateway)
        return gateway

    yield start
    for gateway in started:
        gateway.stop()


@pytest.fixture(scope="module")
def query_service(tmp_path_factory):
    """The test query service for a module's tests, with `ca`, the certificate to trust."""
    ca = tmp_path_factory.mktemp("query") / "query-ca.crt"
    server = QueryServer(ca)
    server.ca = ca
    yield server
    server.stop()
