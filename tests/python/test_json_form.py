"""The JSON form of delivered messages, compared byte for byte with the reference written from
the form's rules. The records travel as frames from the test gateway to the module's Notify."""
import pytest

import kvr_gateway_client as kvr
import MDPlayback_pb2
import MDQuery_pb2
import MDIndex_pb2
import MarketData_pb2
import VantrelErrorContext_pb2
from support import frames
from support.json_reference import to_json
from support.logs import log_text
from support.login import discovery_servers, login_text
from support.records import full_record, record_fields

MD = MarketData_pb2.MarketData


def stock(**fields):
    data = MD(marketDataType=1)
    for name, value in fields.items():
        setattr(data.mdStock, name, value)
    return data


def empty_stock():
    data = MD(marketDataType=1)
    data.mdStock.SetInParent()
    return data


def basic_info(**fields):
    data = MD(marketDataType=8)
    for name, value in fields.items():
        setattr(data.mdConstant, name, value)
    return data


def dynamic(content):
    data = MD(marketDataType=9)
    data.dynamicPacket.ZARQSecurityID = "D"
    data.dynamicPacket.bytesContent = content
    return data


def repeated_records():
    data = MD(marketDataType=52)
    ranking = data.mdIndicatorsRanking
    ranking.ZARQSecurityID = "R"
    for i in (3, 1, 2):
        ranking.RankingList.add(ZARQSecurityID="T%d" % i, MDTime=i)
    data.mdStock.BuyPriceQueue.extend([5, -4, 3])
    return data


def nan_in_nested():
    data = basic_info(ZARQSecurityID="N", TickSize=float("nan"))
    return data


# (case, record); the order is the order on the wire.
CASES = [
    ("defaults absent", stock(ZARQSecurityID="A", MDDate=0, TradingPhaseCode="")),
    ("empty present record", empty_stock()),
    ("field-number order", stock(DataMultiplePowerOf10=2, LastPx=9, ZARQSecurityID="B", MDDate=3)),
    ("negative ints", stock(MDDate=-1, LastPx=-9223372036854775808, NumBuyOrders=-2147483648)),
    ("doubles", basic_info(TickSize=2.5, PreSettlePx=3.0, PreIOPV=0.1, OptionExercisePrice=1e21,
                           OptionSecurityClosePx=1e-7)),
    ("more doubles", basic_info(TickSize=100.0, PreSettlePx=-0.5, PreIOPV=123456789012.25,
                                OptionExercisePrice=5e-324)),
    ("NaN", basic_info(ZARQSecurityID="X", TickSize=float("nan"))),
    ("infinity", basic_info(ZARQSecurityID="Y", PreIOPV=float("-inf"))),
    ("escapes", stock(ZARQSecurityID='q"b\\s/\b\f\n\r\t\x01\x1b\x1f\x7f \u4e2d\u6587 \U0001F600')),
    ("NUL cut", stock(ZARQSecurityID="ab\0cd", TradingPhaseCode="\0x")),
    ("base64 one byte", dynamic(b"\xff")),
    ("base64 two bytes", dynamic(b"\xfb\x01")),
    ("base64 three bytes", dynamic(b"abc")),
    ("base64 four bytes", dynamic(b"\x00\x00\x00\x00")),
    ("nested and repeated", repeated_records()),
    ("channel", MD(marketDataType=2, MessageChannelNumber=9223372036854775807,
                   mdIndex=MDIndex_pb2.MDIndex(ZARQSecurityID="I"))),
]


def payload(records):
    message = MDPlayback_pb2.PlaybackPayload(taskId="task-1")
    stream = message.marketDataStream
    stream.serial = 2
    stream.isFinished = True
    stream.marketDataList.marketDatas.extend(records)
    return message


def compressed_payload():
    message = MDPlayback_pb2.PlaybackPayload(taskId="task-2")
    stream = message.marketDataStream
    stream.isCompressed = True
    stream.originalLength = 42
    stream.compressedData = b"\x04\x22\x4d\x18\x00"
    return message


@pytest.fixture
def delivered(recorder, start_gateway, certs, workdir):
    """Sends the frames after the login and waits for the last one (a marker record); returns
    what OnMarketData, OnPlaybackPayload and OnGeneralError received."""

    def run(push_frames, extra_frames=(), extra_waits=()):
        marker = stock(ZARQSecurityID="marker")
        all_frames = list(push_frames) + list(extra_frames) + [frames.push(marker)]
        script = workdir / "json_form.script"
        disc, data = discovery_servers(market="beat:500")
        data = data.replace("data-login=tok,", "data-login=tok,%s," % frames.send_steps(all_frames))
        script.write_text("--server %s\n--server %s\n" % (disc, data))
        gateway = start_gateway(script=script)
        # One worker: everything arrives in the order it was sent. The payloads stay as sent.
        kvr.python_close_compress()
        assert kvr.python_login(login_text(gateway, certs, Thread_Count=1), 0) == 0
        # The gateway pushes at the login: OnLoginSuccess may come before or after the records.
        assert recorder.wait_until(lambda calls: any(
            name == "OnMarketData" and '"marker"' in value for name, value, _ in calls)),\
            "the marker record did not arrive"
        texts = recorder.values("OnMarketData")
        assert '"marker"' in texts[-1]
        return texts[:-1]

    return run


def test_market_data_records_match_the_reference(delivered):
    texts = delivered([frames.push(record) for _, record in CASES])
    expected = [(name, to_json(record)) for name, record in CASES]
    assert [name for name, text in expected if text is None] == ["NaN", "infinity"]
    expected = [(name, text) for name, text in expected if text is not None]
    assert len(texts) == len(expected)
    for (name, want), got in zip(expected, texts):
        assert got == want, name
    # Spot checks of the rules the reference encodes.
    by_name = dict(expected)
    assert by_name["defaults absent"] == '{"marketDataType": 1, "mdStock": {"ZARQSecurityID": "A"}}'
    assert by_name["empty present record"] == '{"marketDataType": 1, "mdStock": {}}'
    assert '"TickSize": 2.5, ' in by_name["doubles"]
    assert '"PreSettlePx": 3.0, "PreIOPV": 0.10000000000000001, ' in by_name["doubles"]
    assert '"OptionExercisePrice": 1e21, ' in by_name["doubles"]
    assert '"OptionSecurityClosePx": 9.9999999999999995e-8' in by_name["doubles"]
    assert '\\u001B' in by_name["escapes"] and '\\"' in by_name["escapes"]
    assert '"ZARQSecurityID": "ab"' in by_name["NUL cut"]
    assert by_name["base64 one byte"].endswith('"bytesContent": "/w=="}}')
    assert by_name["base64 two bytes"].endswith('"bytesContent": "+wE="}}')
    assert by_name["base64 three bytes"].endswith('"bytesContent": "YWJj"}}')
    # A record that cannot be converted is reported (trace is on by default) and dropped whole.
    assert log_text().count("ERROR: MarketData change jasson failed!") == 2


def test_every_record_type_converts(delivered):
    records = [full_record(field) for field in record_fields()]
    texts = delivered([frames.push(record) for record in records])
    assert len(texts) == len(records)
    for field, record, got in zip(record_fields(), records, texts):
        want = to_json(record)
        assert want is not None
        assert got == want, field.name


def test_service_messages_arrive_record_by_record(delivered, recorder):
    records = [stock(ZARQSecurityID="S1"), nan_in_nested(), stock(ZARQSecurityID="S3", MDTime=3),
               full_record(record_fields()[5])]
    response = MDQuery_pb2.MDQueryResponse(queryType=1031, isSuccess=True)
    response.marketDataStream.marketDataList.marketDatas.extend(records)
    delivered([], [frames.query_response(response)])
    # Query type 1031 goes to OnServiceMessage, once per record; the NaN record is skipped.
    assert recorder.values("OnServiceMessage") == [to_json(r) for r in records if to_json(r)]
    assert recorder.values("OnQueryResponse") == []
    assert log_text().count("ERROR: MarketData change jasson failed!") == 1


def test_payloads_and_errors_match_the_reference(delivered, recorder):
    records = [stock(ZARQSecurityID="P1", MDTime=1), nan_in_nested(), stock(ZARQSecurityID="P2")]
    good = payload([records[0], records[2]])
    bad = payload(records)
    error = VantrelErrorContext_pb2.VantrelErrorContext(errorCode=-7, message="bad \u4e2d")
    delivered([], [frames.playback_payload(good), frames.playback_payload(bad),
                   frames.playback_payload(compressed_payload()), frames.general_error(error)])
    payloads = recorder.values("OnPlaybackPayload")
    # The payload holding a NaN in one of its records is given up whole.
    assert payloads == [to_json(good), to_json(compressed_payload())]
    assert '"marketDataList": {"marketDatas": [{"marketDataType": 1' in payloads[0]
    assert '"isCompressed": true, "originalLength": 42, "compressedData": "BCJNGAA="' in payloads[1]
    assert recorder.values("OnGeneralError") == [to_json(error)]
    assert log_text().count("ERROR: PlaybackPayload change jasson failed!") == 1
