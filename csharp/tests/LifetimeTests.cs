using Com.Zarq.Kvr.Vantrel.Model;
using Xunit;

namespace KvrGateway.HostTests;

// The library used from several threads, and between csharp_fini_env and the next
// csharp_init_env.
public sealed class LifetimeTests : HostTest
{
    private static readonly SubscribeAll AllTicks = new() { MarketDataTypes = { EMarketDataType.MdTick } };
    private static readonly MDSubscribeRequest AddAllTicks = new()
    {
        SubscribeActionType = ESubscribeActionType.Add,
        SubscribeAll = AllTicks,
    };
    private static readonly PlaybackRequest PlaybackByIds = new()
    {
        ZarqSecurityIDs = { "600000.SH" },
        ReplayDataType = EMarketDataType.MdTick,
        ReplayFuncType = 3,
        SortType = 1,
    };
    private static readonly MDQueryRequest Query = new() { QueryType = 1012, ZarqSecurityIDs = { "600000.SH" } };

    private static int SynchronousQuery()
    {
        var data = IntPtr.Zero;
        var sizes = IntPtr.Zero;
        var count = 0;
        return Native.request_mdquery(Bytes(Query), Query.CalculateSize(), ref data, ref sizes, ref count);
    }

    // The login without a backup server: refused at once (-1022), which ends the client.
    private int FailedLogin() =>
        Native.login("127.0.0.1", Gateway.Port("disc"), "user", TestGateway.Password, false, Gateway.CaFolder, 2, "");

    [Fact]
    public void BetweenFiniAndInitEveryCallGivesACodeAndStartsNothing()
    {
        StartGateway("");
        Native.csharp_fini_env();
        var calls = new (string Name, Func<int> Call)[]
        {
            ("login", () => Login()),
            ("subscribe", () => Native.subscribe(Bytes(AddAllTicks), AddAllTicks.CalculateSize())),
            ("subscribe_all", () => Native.subscribe_all(0, Bytes(AllTicks), AllTicks.CalculateSize())),
            ("subscribe_by_id", () => Native.subscribe_by_id(1, null, 0)),
            ("subscribe_by_source_type", () => Native.subscribe_by_source_type(1, null, 0)),
            ("request_playback", () => Native.request_playback(Bytes(PlaybackByIds), PlaybackByIds.CalculateSize())),
            ("request_mdquery", SynchronousQuery),
            ("request_mdquery_callback", () => Native.request_mdquery_callback(Bytes(Query), Query.CalculateSize())),
        };
        foreach (var (name, call) in calls)
        {
            Assert.True(-2103 == call(), name);
        }
        Native.csharp_clear_expire_message();
        Native.logout();
        Native.csharp_fini_env();
        Assert.Empty(Gateway.Events("accept disc"));

        // The next csharp_init_env sets the process up again.
        InitEnv();
        Assert.Equal(0, Login());
        Assert.Single(Gateway.WaitEvents("login d1", 1));
    }

    // Requests on several threads while one thread logs in and logs out or fails a login (which
    // ends the client) and another logs out: every call returns a code, and the process lives.
    // First with a session (requests only while one is up: on a client that is not logged in each
    // would start a relogin that keeps the next login from its session), then without one, where
    // requests, failed logins and logouts follow each other closely.
    [Fact]
    public void RequestsRacingLogoutsAndFailedLoginsAllReturnCodes()
    {
        StartGateway("push:1000000/rate:2000/push-at:login");
        Native.csharp_close_response_callback();
        var stop = new ManualResetEventSlim();
        var up = new ManualResetEventSlim();
        var withoutSession = new ManualResetEventSlim();
        var logins = 0;
        var calls = 0L;
        var noCodes = new System.Collections.Concurrent.ConcurrentBag<int>();

        void Result(int code)
        {
            Interlocked.Increment(ref calls);
            if (code > 0) noCodes.Add(code);
        }

        Thread Loop(Action body) => new(() =>
        {
            while (!stop.IsSet)
            {
                body();
            }
        });

        Action Requests(params Func<int>[] requests) => () =>
        {
            if (!up.IsSet && !withoutSession.IsSet)
            {
                Thread.Sleep(1);
                return;
            }
            foreach (var request in requests)
            {
                Result(request());
            }
        };

        var round = 0;
        var random = new Random(7);
        var threads = new[]
        {
            Loop(Requests(() => Native.subscribe_all(0, Bytes(AllTicks), AllTicks.CalculateSize()),
                          () => Native.subscribe(Bytes(AddAllTicks), AddAllTicks.CalculateSize()))),
            Loop(Requests(() => Native.subscribe_all(0, Bytes(AllTicks), AllTicks.CalculateSize()))),
            Loop(Requests(() => Native.request_playback(Bytes(PlaybackByIds), PlaybackByIds.CalculateSize()),
                          SynchronousQuery)),
            Loop(() =>
            {
                if (withoutSession.IsSet)
                {
                    Result(FailedLogin());
                    return;
                }
                var code = Login();
                Result(code);
                if (code == 0)
                {
                    Interlocked.Increment(ref logins);
                    up.Set();
                }
                Thread.Sleep(50 + 250 * (round % 5) / 4);
                if (round++ % 2 == 0)
                {
                    Native.logout();
                }
                else
                {
                    Result(FailedLogin());
                }
                up.Reset();
            }),
            Loop(() =>
            {
                lock (random)
                {
                    Thread.Sleep(withoutSession.IsSet ? random.Next(4) : 100 + random.Next(400));
                }
                if (withoutSession.IsSet || up.IsSet)
                {
                    Native.logout();
                }
            }),
        };
        foreach (var thread in threads)
        {
            thread.Start();
        }
        Thread.Sleep(2000);
        var sessionLogins = Volatile.Read(ref logins);
        var sessionCalls = Interlocked.Read(ref calls);
        withoutSession.Set();
        Thread.Sleep(3000);
        stop.Set();
        foreach (var thread in threads)
        {
            Assert.True(thread.Join(TimeSpan.FromSeconds(30)), "a thread is still inside a call");
        }
        Assert.True(sessionLogins > 0);
        Assert.True(Interlocked.Read(ref calls) > sessionCalls);
        Assert.Empty(noCodes);
    }

    // A delegate may be let go of once its unregistration, made outside callbacks, has returned:
    // the library never calls it again. Each round registers a fresh delegate while records flow
    // on two workers, unregisters it, drops the only reference and collects; a call through a
    // collected delegate would end the process. With `itselfFirst` the delegate first unregisters
    // itself from inside a call, which returns at once, and the host then unregisters it again as
    // the header advises: that call stores the null already there, yet returns only once the
    // calls under way have. Records keep flowing to the callback registered afterwards.
    [Theory]
    [InlineData(false)]
    [InlineData(true)]
    public void AnUnregisteredDelegateMayBeCollected(bool itselfFirst)
    {
        StartGateway("push:100000000/rate:20000/ids:600000.SH+600001.SH/push-at:login");
        Assert.Equal(0, Login());
        Callbacks.Wait(Kind.MarketData, 10);
        long calls = 0;
        long late = 0;
        for (var round = 0; round < 200; ++round)
        {
            var unregistered = 0;
            var unregisterItself = itselfFirst ? 1 : 0;
            var unregisteredItself = new ManualResetEventSlim();
            RegisterCounting(() =>
            {
                if (Volatile.Read(ref unregistered) != 0) Interlocked.Increment(ref late);
                Interlocked.Increment(ref calls);
                if (Interlocked.Exchange(ref unregisterItself, 0) != 0)
                {
                    Native.set_onmarketdata(null);
                    unregisteredItself.Set();
                }
                Thread.SpinWait(2000);
                if (Volatile.Read(ref unregistered) != 0) Interlocked.Increment(ref late);
            });
            if (itselfFirst)
            {
                Assert.True(unregisteredItself.Wait(TimeSpan.FromSeconds(10)), "no call came");
            }
            else
            {
                Thread.Sleep(2);
            }
            Native.set_onmarketdata(null);
            Volatile.Write(ref unregistered, 1);
            GC.Collect();
            GC.WaitForPendingFinalizers();
        }
        Assert.True(Interlocked.Read(ref calls) > 100);
        Assert.Equal(0, Interlocked.Read(ref late));
        var before = Callbacks.Of(Kind.MarketData).Count;
        Callbacks.RegisterAll();
        Assert.True(Callbacks.Wait(Kind.MarketData, before + 10).Count >= before + 10);
    }

    // Registers a delegate that nothing but the library refers to, so that it can be collected
    // as soon as the library lets go of it.
    [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.NoInlining)]
    private static void RegisterCounting(Action onCall) =>
        Native.set_onmarketdata((bytes, size) => onCall());
}
