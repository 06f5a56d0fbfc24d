"""What a program meets first: the codes the README's table gives for each request in each
situation, from a real interpreter; the help texts that name them; a start that stays quiet; the
test gateway's usage."""
import json
import os
import pathlib
import subprocess
import sys

import pytest

import kvr_gateway_client as kvr
from conftest import FORK_UNDER_ASAN, SOURCE_DIR
from support.gateway import GATEWAY
from support.login import discovery_servers, login_text

CODES_HOST = pathlib.Path(__file__).parent / "support" / "codes_host.py"

# The README's situations and the host's names for them.
SITUATIONS = {
    "logged in": "logged-in",
    "before `python_init_env`": "before-init",
    "after `python_init_env`, before any login": "before-login",
    "after `python_logout`": "after-logout",
    "after a login and `python_fini_env`": "after-fini",
    "logged in, the text is not JSON": "not-json",
    "logged in, the text names nothing": "nothing-named",
    "before any login, the text names nothing": "nothing-named-no-login",
    "the login's `CertPath` holds no certificate": "no-ca",
    "in the child of `os.fork()`": "fork-child",
    "in the child of `os.fork()` once the parent asked the query service":
        "fork-child-after-query",
    "at interpreter exit, once the module's exit hook has run": "after-exit",
}


def readme_table():
    """The columns and the rows of the README's table of codes: {situation: {function: code}},
    the codes as the README writes them (an empty cell is left out)."""
    text = (SOURCE_DIR / "README.md").read_text()
    lines = text[text.index("| situation |"):].splitlines()
    rows = lines[:next(i for i, line in enumerate(lines) if not line.startswith("|"))]
    header = [cell.strip().strip("`") for cell in rows[0].strip("|").split("|")]
    table = {}
    for row in rows[2:]:
        cells = [cell.strip() for cell in row.strip("|").split("|")]
        table[cells[0]] = {name: cell for name, cell in zip(header[1:], cells[1:]) if cell}
    return header[1:], table


FUNCTIONS, TABLE = readme_table()


def as_readme_writes(value):
    return {None: "None", "result": "result"}.get(value, str(value))


def test_the_table_covers_every_situation_and_request():
    assert set(TABLE) == set(SITUATIONS)
    assert FUNCTIONS == ["python_login", "python_subscribe", "python_request_playback",
                         "python_request_mdquery", "python_request_fin_info_query_sync",
                         "python_request_fin_info_query_async"]


@pytest.mark.parametrize("situation", [
    pytest.param(name, marks=FORK_UNDER_ASAN) if host.startswith("fork-child") else name
    for name, host in SITUATIONS.items()])
def test_each_request_returns_the_code_the_readme_gives(start_gateway, certs, query_service,
                                                        situation):
    gateway = start_gateway(*discovery_servers())
    text = login_text(gateway, certs, QueryAddress=query_service.address,
                      QueryCert=str(query_service.ca), QuerySSL=True)
    result = subprocess.run([sys.executable, str(CODES_HOST), SITUATIONS[situation], text],
                            capture_output=True, text=True, timeout=60, env=dict(os.environ))
    assert result.returncode == 0, result.stderr
    found = json.loads(result.stdout.splitlines()[-1])
    expected = TABLE[situation]
    assert {name: as_readme_writes(found[name]) for name in expected} == expected


# The error codes the table gives each request: cells such as "0" or "None" would be found in
# any help text.
ERROR_CODES = {function: {row[function] for row in TABLE.values()
                          if row.get(function, "").startswith("-")} for function in FUNCTIONS}


@pytest.mark.parametrize("function", [name for name in FUNCTIONS if ERROR_CODES[name]])
def test_each_requests_help_names_its_codes(function):
    doc = getattr(kvr, function).__doc__
    assert [code for code in ERROR_CODES[function] if code not in doc] == []


def test_log_regist_names_nothing_the_module_lacks():
    doc = kvr.Log_Regist.__doc__
    assert "None" in doc
    assert "PyLog" not in doc or hasattr(kvr, "PyLog")
    assert kvr.Log_Regist(None) is None


def test_closing_the_console_log_before_init_keeps_the_start_quiet(workdir):
    program = ("import kvr_gateway_client as kvr\n"
               "kvr.python_close_cout_log()\n"
               "kvr.python_init_env()\n"
               "kvr.python_fini_env()\n")
    result = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True,
                            timeout=60, env=dict(os.environ))
    assert result.returncode == 0, result.stderr
    # Only the lines the module's functions always print, none of the library's.
    assert result.stdout.splitlines() == ["init env ...", "fini env ..."]


def test_the_test_gateway_gives_its_usage():
    result = subprocess.run([GATEWAY, "--help"], capture_output=True, text=True, timeout=10)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("usage: kvr_test_gateway ")
    assert "--server NAME[@PORT]:KIND[:SCRIPT]" in result.stdout
    unknown = subprocess.run([GATEWAY, "--bogus", "x"], capture_output=True, text=True,
                             timeout=10)
    assert unknown.returncode == 2 and "--help" in unknown.stderr
