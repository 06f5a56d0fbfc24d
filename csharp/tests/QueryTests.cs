using System.Runtime.InteropServices;
using Com.Zarq.Kvr.Vantrel.Model;
using Xunit;

namespace KvrGateway.HostTests;

// Market-data queries: the synchronous form's result buffers, and the callback form.
public sealed class QueryTests : HostTest
{
    private static MDQueryRequest Query(int type) => new() { QueryType = type, ZarqSecurityIDs = { "600000.SH" } };

    // The synchronous query's outputs, read as a host reads them: count responses, sizes[i] bytes
    // each, back to back in data.
    private static (int Code, List<int> Sizes, List<MDQueryResponse> Responses, IntPtr Data) QueryNow(MDQueryRequest request)
    {
        var data = new IntPtr(1);
        var sizes = new IntPtr(2);
        var count = -7;
        var code = Native.request_mdquery(request.ToByteArray(), request.CalculateSize(), ref data, ref sizes, ref count);
        if (code != 0)
        {
            // Left untouched.
            Assert.Equal((new IntPtr(1), new IntPtr(2), -7), (data, sizes, count));
            return (code, new List<int>(), new List<MDQueryResponse>(), IntPtr.Zero);
        }
        var sizeList = new List<int>();
        var responses = new List<MDQueryResponse>();
        long offset = 0;
        for (var i = 0; i < count; ++i)
        {
            var size = (int)(uint)Marshal.ReadInt32(sizes, i * sizeof(uint));
            var bytes = new byte[size];
            Marshal.Copy(data + (nint)offset, bytes, 0, size);
            sizeList.Add(size);
            responses.Add(MDQueryResponse.Parser.ParseFrom(bytes));
            offset += size;
        }
        return (code, sizeList, responses, data);
    }

    [Fact]
    public void ASynchronousQueryHandsOutEveryResponseBackToBack()
    {
        StartGateway("query:1+2+3f");
        Assert.Equal(0, Login());
        var first = QueryNow(Query(1002));
        Assert.Equal(0, first.Code);
        Assert.Equal(3, first.Responses.Count);
        Assert.Equal(new[] { 1, 2, 3 }, first.Responses.Select(r => r.MarketDataStream.Serial));
        Assert.All(first.Responses, r => Assert.True(r.IsSuccess && r.QueryType == 1002));
        Assert.All(first.Responses, r => Assert.Equal("600000.SH", r.MarketDataStream.MarketDataList.MarketDatas[0].MdStock.ZARQSecurityID));
        Assert.Equal(first.Responses.Select(r => r.CalculateSize()), first.Sizes);
        // The buffers are the library's and are reused by the next query.
        var second = QueryNow(Query(1003));
        Assert.Equal(0, second.Code);
        Assert.Equal(first.Data, second.Data);
        Assert.All(second.Responses, r => Assert.Equal(1003, r.QueryType));
        Assert.Equal(2, Gateway.WaitEvents("query d1", 2).Count);
    }

    // Each thread has its own result buffers: a query on another thread leaves this thread's
    // result as it was handed out.
    [Fact]
    public void AQueryOnAnotherThreadLeavesThisThreadsResultAlone()
    {
        StartGateway("query:1+2+3f");
        Assert.Equal(0, Login());
        var mine = QueryNow(Query(1002));
        Assert.Equal(0, mine.Code);
        var otherCode = -1;
        var otherTypes = new List<int>();
        Exception? failure = null;
        var thread = new Thread(() =>
        {
            try
            {
                var other = QueryNow(Query(1003));
                otherCode = other.Code;
                otherTypes.AddRange(other.Responses.Select(r => r.QueryType));
            }
            catch (Exception e)
            {
                failure = e;
            }
        });
        thread.Start();
        Assert.True(thread.Join(TimeSpan.FromSeconds(60)));
        Assert.Null(failure);
        Assert.Equal(0, otherCode);
        Assert.Equal(new[] { 1003, 1003, 1003 }, otherTypes);
        // This thread's result, read again where it was handed out.
        long offset = 0;
        foreach (var size in mine.Sizes)
        {
            var bytes = new byte[size];
            Marshal.Copy(mine.Data + (nint)offset, bytes, 0, size);
            Assert.Equal(1002, MDQueryResponse.Parser.ParseFrom(bytes).QueryType);
            offset += size;
        }
    }

    // A series of n responses, the last one marked finished.
    private static string Series(int n) => "query:" + string.Join('+', Enumerable.Range(1, n - 1)) + $"+{n}f";

    [Fact]
    public void AResultBeyondTheBuffersIsRefusedAndNothingIsHandedOut()
    {
        // d1: as many responses as the size array holds, d2: one more; d3: 64 responses, each
        // carrying the id the request names, so that the id's length decides the bytes.
        StartGateway(Series(8192),
                     "disc2:tls:discovery-login=d2/tok-2", $"d2:plain:data-login=tok-2,market={Series(8193)}",
                     "disc3:tls:discovery-login=d3/tok-3", $"d3:plain:data-login=tok-3,market={Series(64)}");
        Assert.Equal(0, Native.csharp_set_int_property_value("mdquery_response_message_wait_time", 10));
        Assert.Equal(0, Login());
        Assert.Equal(8192, QueryNow(Query(1002)).Responses.Count);
        Native.logout();
        Assert.Equal(0, Login("disc2"));
        Assert.Equal(-2120, QueryNow(Query(1002)).Code);
        Native.logout();
        Assert.Equal(0, Login("disc3"));
        // 64 responses of a little over 1,040,000 bytes fit in 64 MiB, of 1,050,000 they do not.
        var fits = QueryNow(new MDQueryRequest { QueryType = 1002, ZarqSecurityIDs = { new string('a', 1_040_000) } });
        Assert.Equal(0, fits.Code);
        Assert.Equal(64, fits.Responses.Count);
        Assert.InRange(fits.Sizes.Sum(), 64 * 1_040_000, 67_108_864);
        var beyond = QueryNow(new MDQueryRequest { QueryType = 1002, ZarqSecurityIDs = { new string('a', 1_050_000) } });
        Assert.Equal(-2120, beyond.Code);
    }

    [Theory]
    [InlineData("query:x", -2307)]  // the server's answer says it failed
    [InlineData("query:", -2304)]   // no answer in time
    public void AFailedQueryLeavesTheOutputsUntouched(string market, int expected)
    {
        Assert.Equal(0, Native.csharp_set_int_property_value("mdquery_response_message_wait_time", 1));
        StartGateway(market);
        Assert.Equal(0, Login());
        Assert.Equal(expected, QueryNow(Query(1002)).Code);
    }

    [Fact]
    public void WithResponseCallbacksAnswersArriveThroughTheirCallbacks()
    {
        StartGateway("query:1+2+3f/pb:accept+control");
        Native.csharp_open_response_callback();
        Assert.True(Native.csharp_is_response_callback());
        Assert.Equal(0, Login());

        var subscribe = new MDSubscribeRequest { SubscribeAll = new SubscribeAll { MarketDataTypes = { EMarketDataType.MdTick } } };
        Assert.Equal(0, Native.subscribe(subscribe.ToByteArray(), subscribe.CalculateSize()));
        Assert.True(MDSubscribeResponse.Parser.ParseFrom(Assert.Single(Callbacks.Of(Kind.SubscribeResponse))).IsSuccess);

        var playback = new PlaybackRequest { TaskId = "t", ZarqSecurityIDs = { "600000.SH" }, ReplayFuncType = 0 };
        Assert.Equal(0, Native.request_playback(playback.ToByteArray(), playback.CalculateSize()));
        Assert.Equal(0, Native.request_playback(playback.ToByteArray(), playback.CalculateSize()));
        Assert.True(PlaybackResponse.Parser.ParseFrom(Assert.Single(Callbacks.Of(Kind.PlaybackResponse))).IsSuccess);
        Assert.True(PlaybackControlResponse.Parser.ParseFrom(Assert.Single(Callbacks.Of(Kind.PlaybackControlResponse))).IsSuccess);

        var query = Query(1002);
        Assert.Equal(0, Native.request_mdquery_callback(query.ToByteArray(), query.CalculateSize()));
        var answers = Callbacks.Wait(Kind.QueryResponse, 3).Select(b => MDQueryResponse.Parser.ParseFrom(b));
        Assert.Equal(new[] { 1, 2, 3 }, answers.Select(r => r.MarketDataStream.Serial));
        // Query type 1031: each response's record stream arrives whole, its records not one by one.
        var service = Query(1031);
        Assert.Equal(0, Native.request_mdquery_callback(service.ToByteArray(), service.CalculateSize()));
        var streams = Callbacks.Wait(Kind.ServiceMessage, 3).Select(b => MarketDataStream.Parser.ParseFrom(b)).ToList();
        Assert.Equal(new[] { 1, 2, 3 }, streams.Select(s => s.Serial));
        Assert.All(streams, s => Assert.Single(s.MarketDataList.MarketDatas));
        Assert.Empty(Callbacks.Of(Kind.MarketData));

        // The synchronous form is refused in this mode, its outputs untouched.
        Assert.Equal(-2403, QueryNow(query).Code);
        Native.csharp_close_response_callback();
        Assert.Equal(-2404, Native.request_mdquery_callback(query.ToByteArray(), query.CalculateSize()));
    }
}
