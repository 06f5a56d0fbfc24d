"""The request texts the test hosts send: a subscription to the 600000.SH snapshots, a playback
task, a market-data query and a fin-info query."""
import json

SUBSCRIBE = json.dumps({"DataType": 2, "ZARQSecurityIDs": [
    {"ZARQSecurityID": "600000.SH", "EMarketDataType": 1}]})
PLAYBACK = json.dumps({"StartTime": "20240102093000", "EndTime": "20240102150000",
                       "TaskID": "t", "Sort": 2,
                       "ZARQSecurityIDs": [{"ZARQSecurityID": "600000.SH",
                                            "EMarketDataType": 14}]})
MDQUERY = json.dumps({"DataType": 2, "ZARQSecurityIDs": ["600000.SH"]})
FIN_INFO = json.dumps({"DataType": 5, "Params": {"k": "v"}, "ZARQSecurityIDs": ["A"]})
