"""Subscribe, playback and market-data query texts: the frames the gateway receives for them,
the codes they return, and their answers reaching Notify as JSON."""
import json
import time

import pytest

import MDPlayback_pb2
import kvr_gateway_client as kvr
from support.frames import body_of, field
from support.login import discovery_servers, login_text
from support.logs import log_text


def logged_in(start_gateway, certs, market="beat:500", **values):
    gateway = start_gateway(*discovery_servers(market=market))
    assert kvr.python_login(login_text(gateway, certs, **values), 0) == 0
    return gateway


def subscribe(gateway, text, result=0):
    assert kvr.python_subscribe(json.dumps(text), 0) == result
    event = gateway.wait_event("subscribe d1")
    assert event is not None
    return event, body_of(event).mdSubscribeRequest


SECURITY = {"ZARQSecurityIDs": [{"ZARQSecurityID": "600000.SH", "EMarketDataType": 1}]}


def test_subscribe_actions(env, recorder, start_gateway, certs):
    gateway = logged_in(start_gateway, certs)
    for data_type, action in [(None, 0), (1, 0), (2, 1), (3, 2), (4, 3), (0, 0), (9, 9),
                              (-5, -5), (2 ** 32 + 2, 1)]:
        text = dict(SECURITY) if data_type is None else dict(SECURITY, DataType=data_type)
        event, request = subscribe(gateway, text)
        assert int(field(event, "action")) == action, data_type
        assert request.subscribeActionType == action
        # One call, by id only.
        assert not request.HasField("subscribeBySourceType")
        [detail] = request.subscribeByID.subscribeByIDDetails
        assert (detail.zarqSecurityID, list(detail.marketDataTypes)) == ("600000.SH", [1])
        assert list(request.subscribeByID.globalMarketDataTypes) == []


def test_subscribe_elements(env, recorder, start_gateway, certs):
    gateway = logged_in(start_gateway, certs)
    text = {
        "DataType": 2,
        "MarketdataTypes": [
            {"ESecurityIDSource": 101, "ESecurityType": 2, "EMarketDataType": 1},
            {"ESecurityIDSource": -999, "ESecurityType": 2, "EMarketDataType": 1},
            7,
            {"ESecurityIDSource": 102, "ESecurityType": 3},
            {"ESecurityIDSource": 103, "ESecurityType": "2", "EMarketDataType": 1},
            {"ESecurityIDSource": 104, "ESecurityType": 4, "EMarketDataType": 20},
        ],
        "ZARQSecurityIDs": [
            {"ZARQSecurityID": "A.SH", "EMarketDataType": 1},
            {"ZARQSecurityID": "", "EMarketDataType": 1},
            {"ZARQSecurityID": "B.SH", "EMarketDataType": -999},
            "C.SH",
            {"ZARQSecurityID": "D.SZ", "EMarketDataType": 2},
        ],
    }
    assert kvr.python_subscribe(json.dumps(text), 0) == 0
    by_source = body_of(gateway.wait_event("subscribe d1")).mdSubscribeRequest
    by_id = body_of(gateway.wait_event("subscribe d1")).mdSubscribeRequest
    details = by_source.subscribeBySourceType.subscribeBySourceTypeDetail
    assert [(d.securitySourceTypes.securityIDSource, d.securitySourceTypes.securityType,
             list(d.marketDataTypes)) for d in details] == [(101, 2, [1]), (104, 4, [20])]
    assert [(d.zarqSecurityID, list(d.marketDataTypes))
            for d in by_id.subscribeByID.subscribeByIDDetails] == [("A.SH", [1]), ("D.SZ", [2])]
    assert by_source.subscribeActionType == by_id.subscribeActionType == 1
    assert log_text().count("ERROR: subscribe parameter non conformance") == 7
    # A list left with nothing is not sent beside one that names something.
    text = dict(SECURITY, MarketdataTypes=[{"ESecurityIDSource": 101}])
    assert kvr.python_subscribe(json.dumps(text), 0) == 0
    alone = body_of(gateway.wait_event("subscribe d1")).mdSubscribeRequest
    assert not alone.HasField("subscribeBySourceType")
    assert len(alone.subscribeByID.subscribeByIDDetails) == 1
    assert gateway.wait_event("subscribe d1", timeout=0.5) is None


def test_subscribe_codes_are_summed(env, recorder, start_gateway, certs):
    gateway = logged_in(start_gateway, certs, market="sub:refuse/beat:500")
    text = dict(SECURITY, MarketdataTypes=[
        {"ESecurityIDSource": 101, "ESecurityType": 2, "EMarketDataType": 1}])
    assert kvr.python_subscribe(json.dumps(text), 0) == 2 * -2107
    assert gateway.wait_event("subscribe d1") and gateway.wait_event("subscribe d1")
    assert gateway.wait_event("subscribe d1", timeout=0.5) is None


def playback(gateway, text, result=0, count=1):
    assert kvr.python_request_playback(json.dumps(text), 0) == result
    events = [gateway.wait_event("playback d1") for _ in range(count)]
    assert None not in events
    return [body_of(e).playbackRequest for e in events]


PLAYBACK = {"StartTime": "20240102093000", "EndTime": "20240102150000", "TaskID": "task-7",
            "DataType": 3, "Sort": 2,
            "MarketdataTypes": [{"ESecurityIDSource": 1, "ESecurityType": 2, "EMarketDataType": 1}],
            "ZARQSecurityIDs": [{"ZARQSecurityID": "600000.SH", "EMarketDataType": 14}]}


def test_playback_requests(env, recorder, start_gateway, certs):
    gateway = logged_in(start_gateway, certs, market="pb:accept/beat:500")
    for exrights, sent in [(None, 0), (0, 0), (1, 10), (2, 11), (3, 12), (7, 7)]:
        text = dict(PLAYBACK) if exrights is None else dict(PLAYBACK, ExrightsType=exrights)
        [request] = playback(gateway, text)
        assert request.exrightsType == sent
        assert (request.taskId, list(request.zarqSecurityIDs), request.startTime,
                request.stopTime, request.replayDataType, request.sortType,
                request.replayFuncType) == ("task-7", ["600000.SH"], "20240102093000",
                                            "20240102150000", 14, 2, 0)
    assert "DEBUG: ExrightsType: 2 \r\n" in log_text()
    # The task's status and payloads reach Notify as JSON.
    statuses = recorder.wait("OnPlaybackStatus", 12)
    assert json.loads(statuses[0]) == {"taskId": "task-7", "taskStatus": MDPlayback_pb2.RUNNING}
    payload = json.loads(recorder.wait("OnPlaybackPayload", 12)[0])
    assert payload["taskId"] == "task-7"
    assert len(payload["marketDataStream"]["marketDataList"]["marketDatas"]) == 3


def test_playback_one_request_per_usable_element(env, recorder, start_gateway, certs):
    gateway = logged_in(start_gateway, certs, market="pb:refuse/beat:500")
    ids = [{"ZARQSecurityID": "A", "EMarketDataType": 1}, {"ZARQSecurityID": "B"},
           {"ZARQSecurityID": "C", "EMarketDataType": 2}, 5,
           {"ZARQSecurityID": "", "EMarketDataType": 1},
           {"ZARQSecurityID": "D", "EMarketDataType": 3}]
    requests = playback(gateway, dict(PLAYBACK, ZARQSecurityIDs=ids), -6915, count=3)
    assert [list(r.zarqSecurityIDs) for r in requests] == [["A"], ["C"], ["D"]]
    assert {r.taskId for r in requests} == {"task-7"}
    assert log_text().count("ERROR: request playback parameter non conformance") == 3
    # A sort the client does not take fails each element without sending it.
    assert kvr.python_request_playback(json.dumps(dict(PLAYBACK, Sort=1, ZARQSecurityIDs=ids)),
                                       0) == 3 * -2305
    assert gateway.wait_event("playback d1", timeout=0.5) is None


def test_playback_answers_with_the_response_callback(env, recorder, start_gateway, certs):
    kvr.python_open_response_callback()
    gateway = logged_in(start_gateway, certs, market="pb:accept+refuse/beat:500")
    playback(gateway, PLAYBACK)
    playback(gateway, PLAYBACK, -2305)
    responses = [json.loads(r) for r in recorder.values("OnPlaybackResponse")]
    # The gateway's responses carry an empty error context: present, so written as {}.
    assert responses[0] == {"taskId": "task-7", "isSuccess": True, "errorContext": {}}
    assert "isSuccess" not in responses[1]  # false is the default, absent from the form
    assert responses[1]["errorContext"]["message"] == "playback refused"


def query(gateway, text, result=0):
    assert kvr.python_request_mdquery(text if isinstance(text, str) else json.dumps(text),
                                      0) == result
    event = gateway.wait_event("query d1")
    assert event is not None
    return body_of(event).mdQueryRequest


def test_mdquery_requests_and_their_answers(env, recorder, start_gateway, certs):
    kvr.python_open_response_callback()
    gateway = logged_in(start_gateway, certs, market="query:1+2f/beat:500")
    for data_type, sent in [(None, 1012), (1, 1011), (2, 1012), (3, 1021), (4, 1013), (7, 7)]:
        text = {} if data_type is None else {"DataType": data_type}
        assert query(gateway, text).queryType == sent
    request = query(gateway, {
        "MarketdataTypes": [{"ESecurityIDSource": 1, "ESecurityType": 2},
                            {"ESecurityIDSource": 3},
                            {"ESecurityIDSource": -999, "ESecurityType": 1},
                            "x", {"ESecurityIDSource": 4, "ESecurityType": 5}],
        "ZARQSecurityIDs": ["600000.SH", "", 5, "000001.SZ"]})
    assert [(s.securityIDSource, s.securityType) for s in request.securitySourceType] == \
        [(1, 2), (4, 5)]
    assert list(request.zarqSecurityIDs) == ["600000.SH", "000001.SZ"]
    assert len(request.queryParams) == 0
    # A selection that is no list is left out beside one that names something.
    request = query(gateway, {"ZARQSecurityIDs": ["600000.SH"], "MarketdataTypes": "101"})
    assert (list(request.zarqSecurityIDs), len(request.securitySourceType)) == (["600000.SH"], 0)
    # Each query's two responses reach Notify.OnQueryResponse.
    answers = [json.loads(a) for a in recorder.wait("OnQueryResponse", 16)]
    assert sorted((a["queryType"], a["marketDataStream"]["serial"]) for a in answers) == \
        sorted((t, serial) for t in (1012, 1011, 1012, 1021, 1013, 7, 1012, 1012)
               for serial in (1, 2))
    assert all(a["isSuccess"] is True for a in answers)


# Selections that are no list, each alone: none names anything, so the market-data query too
# must not go out as a query of everything.
NOT_LISTS = [{"ZARQSecurityIDs": "600000.SH"},
             {"ZARQSecurityIDs": {"ZARQSecurityID": "600000.SH", "EMarketDataType": 1}},
             {"ZARQSecurityIDs": None}, {"MarketdataTypes": "101"}]
PLAYBACK_TIMES = {k: v for k, v in PLAYBACK.items()
                  if k not in ("ZARQSecurityIDs", "MarketdataTypes")}

# Texts that name nothing, for each request: what it gives, and how each text misses.
NOTHING_NAMED = {
    ("python_subscribe", "subscribe d1", -2121): [
        "not json", "[]", "{}", '{"DataType": 2}',
        {"ZARQSecurityIDs": ["600000.SH", "000001.SZ"]},
        {"ZARQSecurityIDs": []},
        {"MarketdataTypes": [], "ZARQSecurityIDs": [{"ZARQSecurityID": "A.SH"}]},
        {"MarketdataTypes": [{"ESecurityIDSource": 101, "ESecurityType": 2}, 7]},
        *NOT_LISTS,
    ],
    ("python_request_playback", "playback d1", -2113): [
        "not json", "[]", json.dumps(dict(PLAYBACK, ZARQSecurityIDs=None)),
        dict(PLAYBACK, ZARQSecurityIDs=["600000.SH"]),
        dict(PLAYBACK, ZARQSecurityIDs=[]),
        dict(PLAYBACK, ZARQSecurityIDs=[{"ZARQSecurityID": "600000.SH"}, 14]),
        *[dict(PLAYBACK_TIMES, **text) for text in NOT_LISTS],
    ],
    ("python_request_mdquery", "query d1", -2113): [
        "not json", "[]",
        {"ZARQSecurityIDs": [{"ZARQSecurityID": "600000.SH"}]},
        {"ZARQSecurityIDs": []},
        {"DataType": 3, "ZARQSecurityIDs": ["", 5], "MarketdataTypes": [{"ESecurityType": 2}]},
        *NOT_LISTS,
        {"ZARQSecurityIDs": "600000.SH", "MarketdataTypes": []},
    ],
}


@pytest.mark.parametrize("logged", [True, False], ids=["logged-in", "no-session"])
@pytest.mark.parametrize("function,event,code", NOTHING_NAMED, ids=[k[0] for k in NOTHING_NAMED])
def test_a_text_that_names_nothing_gives_its_code_and_sends_nothing(
        env, recorder, start_gateway, certs, logged, function, event, code):
    kvr.python_open_response_callback()
    gateway = start_gateway(*discovery_servers(market="pb:accept/query:1/beat:500"))
    if logged:
        assert kvr.python_login(login_text(gateway, certs), 0) == 0
    for text in NOTHING_NAMED[(function, event, code)]:
        text = text if isinstance(text, str) else json.dumps(text)
        assert getattr(kvr, function)(text, 0) == code, text
    assert gateway.wait_event(event, timeout=0.5) is None


def test_mdquery_returns_once_sent_without_waiting_for_an_answer(env, recorder, start_gateway,
                                                                  certs):
    kvr.python_open_response_callback()
    gateway = logged_in(start_gateway, certs, market="query:/beat:500")  # never answers a query
    started = time.monotonic()
    assert kvr.python_request_mdquery(json.dumps({"ZARQSecurityIDs": ["600000.SH"]}), 0) == 0
    # Waiting for an answer would take the client's 3 s (mdquery_response_message_wait_time).
    assert time.monotonic() - started < 2.5
    assert gateway.wait_event("query d1") is not None
    assert recorder.values("OnQueryResponse") == []


def test_mdquery_needs_the_response_callback(env, recorder, start_gateway, certs):
    gateway = logged_in(start_gateway, certs, market="beat:500")
    for text in ("{}", '{"DataType": 3}', '{"ZARQSecurityIDs": ["A.SH"]}'):
        assert kvr.python_request_mdquery(text, 0) == -2404
    # A text that names nothing is refused before the switch is looked at.
    assert kvr.python_request_mdquery("nope", 0) == -2113
    assert gateway.events("query d1") == []


def test_requests_before_a_login_make_a_plain_client_the_login_replaces(
        env, recorder, start_gateway, certs):
    gateway = start_gateway(*discovery_servers())
    # No client yet: the request makes one without TLS, not logged in, so the send fails.
    assert kvr.python_request_playback(json.dumps(PLAYBACK), 0) < 0
    assert kvr.python_login(login_text(gateway, certs), 0) == 0
    # The password went to the discovery server over TLS all the same.
    assert gateway.wait_event("tls-accepted disc") is not None
    assert gateway.wait_event("login disc") is not None


def test_a_playback_sum_below_the_int_range_stays_at_its_bottom(env):
    # Each element is refused at once (a sort the client does not take, -2305); enough of them
    # add up to less than any int, which must not wrap round to a code that reads as success.
    kvr.python_close_trace()
    count = 931700  # count * -2305 < -2**31
    element = '{"ZARQSecurityID": "A", "EMarketDataType": 1}'
    text = '{"Sort": 1, "ZARQSecurityIDs": [%s]}' % ",".join([element] * count)
    assert kvr.python_request_playback(text, 0) == -2 ** 31
