using Com.Zarq.Kvr.Vantrel.Model;
using Xunit;

namespace KvrGateway.HostTests;

// The host's main road through the test gateway: login over TLS, subscriptions and pushed
// records, playback, logout.
public sealed class SessionTests : HostTest
{
    private static readonly string[] Ids = { "600000.SH", "000001.SZ", "600519.SH" };

    private static MDSubscribeRequest SubscribeAllTicks() => new()
    {
        SubscribeActionType = ESubscribeActionType.Coverage,
        SubscribeAll = new SubscribeAll { MarketDataTypes = { EMarketDataType.MdTick } },
    };

    [Theory]
    [InlineData("")]            // one push per record
    [InlineData("/stream:10")]  // LZ4-compressed streams of ten records
    public void PushedRecordsArriveAsMarketDataBytesInOrderPerSecurity(string stream)
    {
        StartGateway($"push:300/rate:20000/ids:{string.Join('+', Ids)}{stream}");
        Assert.Equal(0, Login());
        Assert.Single(Callbacks.Of(Kind.LoginSuccess));
        Assert.Equal(0, Native.subscribe(Bytes(SubscribeAllTicks()), SubscribeAllTicks().CalculateSize()));

        var received = Callbacks.Wait(Kind.MarketData, 300);
        Assert.Equal(300, received.Count);
        var records = received.Select(bytes => MarketData.Parser.ParseFrom(bytes)).ToList();
        Assert.All(records, r => Assert.Equal(EMarketDataType.MdTick, r.MarketDataType));
        Assert.All(records, r => Assert.Contains(r.MdStock.ZARQSecurityID, Ids));
        // Every record once; one security's records keep their order (one worker each).
        Assert.Equal(Enumerable.Range(1, 300), records.Select(r => r.MdStock.MDTime).Order());
        foreach (var id in Ids)
        {
            var times = records.Where(r => r.MdStock.ZARQSecurityID == id).Select(r => r.MdStock.MDTime).ToList();
            Assert.Equal(times.Order(), times);
        }
    }

    [Fact]
    public void TypedSubscriptionsReachTheServerWithTheirActionAndItsCodesComeBack()
    {
        StartGateway("sub:accept+accept+accept+refuse");
        Assert.Equal(0, Login());
        var all = new SubscribeAll { MarketDataTypes = { EMarketDataType.MdTick } };
        var byId = new SubscribeByID
        {
            SubscribeByIDDetails = { new SubscribeByIDDetail { ZarqSecurityID = "600000.SH", MarketDataTypes = { EMarketDataType.MdTick } } },
        };
        var bySourceType = new SubscribeBySourceType
        {
            SubscribeBySourceTypeDetail =
            {
                new SubscribeBySourceTypeDetail
                {
                    SecuritySourceTypes = new SecuritySourceType(),
                    MarketDataTypes = { EMarketDataType.MdTick },
                },
            },
        };
        Assert.Equal(0, Native.subscribe_all((int)ESubscribeActionType.Coverage, Bytes(all), all.CalculateSize()));
        Assert.Equal(0, Native.subscribe_by_id((int)ESubscribeActionType.Add, Bytes(byId), byId.CalculateSize()));
        Assert.Equal(0, Native.subscribe_by_source_type((int)ESubscribeActionType.Decrease, Bytes(bySourceType),
                                                          bySourceType.CalculateSize()));
        // The fourth is refused by the server: its code comes back unchanged.
        Assert.Equal(-2107, Native.subscribe_by_id((int)ESubscribeActionType.Cancel, Bytes(byId), byId.CalculateSize()));
        var events = Gateway.WaitEvents("subscribe d1", 4);
        Assert.Equal(new[] { "0", "1", "2", "3" }, events.Select(e => Field(e, "action")));
    }

    [Fact]
    public void PlaybackByIdsDeliversItsStatusAndWholePayloads()
    {
        StartGateway("pb-payloads:2/pb-records:3");
        Assert.Equal(0, Login());
        var request = new PlaybackRequest
        {
            TaskId = "host-task",
            ZarqSecurityIDs = { "600000.SH", "000001.SZ" },
            StartTime = "20250102093000000",
            StopTime = "20250102150000000",
            ReplayDataType = EMarketDataType.MdTick,
            ExrightsType = EPlaybackExrightsType.NoExrights,
            ReplayFuncType = 3,
            SortType = 1,
        };
        Assert.Equal(0, Native.request_playback(Bytes(request), request.CalculateSize()));

        // The id-list form: the library names the task and keeps sortType 1.
        var sent = Assert.Single(Gateway.WaitEvents("playback d1", 1));
        var task = Field(sent, "task");
        Assert.NotEqual("host-task", task);
        Assert.Contains($"_{Environment.ProcessId}_", task);
        Assert.Equal(("1", "3", "1", "10", "600000.SH+000001.SZ"),
                     (Field(sent, "sort"), Field(sent, "func"), Field(sent, "type"), Field(sent, "exrights"), Field(sent, "ids")));

        var statuses = Callbacks.Wait(Kind.PlaybackStatus, 2).Select(b => PlaybackStatus.Parser.ParseFrom(b)).ToList();
        Assert.Equal(new[] { EPlaybackTaskStatus.Running, EPlaybackTaskStatus.Completed }, statuses.Select(s => s.TaskStatus));
        var payloads = Callbacks.Wait(Kind.PlaybackPayload, 2).Select(b => PlaybackPayload.Parser.ParseFrom(b)).ToList();
        Assert.All(payloads, p => Assert.Equal(task, p.TaskId));
        Assert.All(payloads, p => Assert.Equal(3, p.MarketDataStream.MarketDataList.MarketDatas.Count));
        // Records of a payload come inside it, not one by one.
        Assert.Empty(Callbacks.Of(Kind.MarketData));
    }

    [Fact]
    public void PlaybackRequestFormsFollowTheirReplayFunction()
    {
        StartGateway("pb-payloads:1/pb-records:1");
        Assert.Equal(0, Login());
        // replayFuncType, sortType, the code, and the sortType the server then sees (null: none sent).
        var cases = new (int Function, int Sort, int Code, string? SentSort)[]
        {
            (1, 0, -2305, null),  // an unknown function is refused
            (0, 1, -2305, null),  // sent as it is, but the client refuses sortType 1
            (0, 0, 0, "0"),       // sent as it is, the host's task id included
            (2, 2, 0, "2"),
        };
        var sent = 0;
        foreach (var (function, sort, code, sentSort) in cases)
        {
            var request = new PlaybackRequest { TaskId = $"host-task-{function}-{sort}", ZarqSecurityIDs = { "600000.SH" }, ReplayFuncType = function, SortType = sort };
            Assert.Equal(code, Native.request_playback(Bytes(request), request.CalculateSize()));
            if (sentSort == null) continue;
            var events = Gateway.WaitEvents("playback d1", ++sent);
            Assert.Equal(sent, events.Count);
            Assert.Equal((request.TaskId, sentSort, function.ToString()),
                         (Field(events[^1], "task"), Field(events[^1], "sort"), Field(events[^1], "func")));
        }
    }

    [Fact]
    public void ARequestBeforeTheLoginDoesNotTakeTheLoginOutOfTls()
    {
        StartGateway("");
        var byId = new SubscribeByID();
        // Not logged in: the request fails, leaving a client made without TLS behind.
        Assert.True(Native.subscribe_by_id(0, Bytes(byId), byId.CalculateSize()) < 0);
        // The login replaces it: "disc" speaks TLS only.
        Assert.Equal(0, Login());
        Assert.Single(Gateway.WaitEvents("login disc", 1));
        // Events come in order: the one connection to "disc" spoke TLS.
        Assert.Single(Gateway.Events("tls-accepted disc"));
    }

    [Fact]
    public void LogoutEndsTheSessionAndALaterLoginStartsANewOne()
    {
        StartGateway("");
        Assert.Equal(0, Login());
        Native.logout();
        Assert.Single(Gateway.WaitEvents("closed d1", 1));
        Assert.Equal(0, Login());
        Assert.Equal(2, Callbacks.Of(Kind.LoginSuccess).Count);
        Assert.Equal(2, Gateway.WaitEvents("login d1", 2).Count);
    }
}
