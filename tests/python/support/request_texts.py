"""The request texts the test hosts send: a subscription to the 600000.SH snapshots, a playback
task, a market-data query and a fin-info query; and the same texts with their lists holding
elements of the wrong shape only, so that they name nothing."""
import json

SUBSCRIBE = json.dumps({"DataType": 2, "ZARQSecurityIDs": [
    {"ZARQSecurityID": "600000.SH", "EMarketDataType": 1}]})
PLAYBACK = json.dumps({"StartTime": "20240102093000", "EndTime": "20240102150000",
                       "TaskID": "t", "Sort": 2,
                       "ZARQSecurityIDs": [{"ZARQSecurityID": "600000.SH",
                                            "EMarketDataType": 14}]})
MDQUERY = json.dumps({"DataType": 2, "ZARQSecurityIDs": ["600000.SH"]})
FIN_INFO = json.dumps({"DataType": 5, "Params": {"k": "v"}, "ZARQSecurityIDs": ["A"]})

# Ids as bare strings where subscribe and playback take objects, and as an object where the
# market-data query takes strings.
NOTHING_NAMED = {
    "python_subscribe": json.dumps({"DataType": 2, "ZARQSecurityIDs": ["600000.SH"]}),
    "python_request_playback": json.dumps(dict(json.loads(PLAYBACK),
                                               ZARQSecurityIDs=["600000.SH"])),
    "python_request_mdquery": json.dumps({"DataType": 2, "ZARQSecurityIDs": [
        {"ZARQSecurityID": "600000.SH"}]}),
}
