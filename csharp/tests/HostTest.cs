using Xunit;

[assembly: CollectionBehavior(DisableTestParallelization = true)]

namespace KvrGateway.HostTests;

// One host's life per test: csharp_init_env, short time-outs, the thirteen callbacks; at the end
// logout, csharp_fini_env and the gateway's end. The library's state is process-wide, so tests
// run one at a time.
public abstract class HostTest : IDisposable
{
    private static readonly (string Name, int Value)[] ShortTimeouts =
    {
        ("connect_wait_time", 2), ("send_wait_timeout", 2), ("recv_wait_timeout", 2),
        ("recv_n_timeout", 1), ("discovery_server_wait_timeout", 2), ("heartbeat_sleep_time", 1),
        ("server_heartbeat_timeout", 3), ("login_try_count", 1), ("login_discovery_try_count", 1),
        ("subscribe_response_message_wait_time", 2), ("subscribe_try_count", 1),
        ("playback_response_message_wait_time", 2), ("mdquery_response_message_wait_time", 2),
        ("thread_pool_init_size", 2), ("thread_sleep_time", 1000), ("response_callback", 0),
    };

    protected readonly HostCallbacks Callbacks = new();
    private TestGateway? _gateway;

    protected HostTest() => InitEnv();

    // csharp_init_env with short time-outs and the callbacks registered, as each test starts.
    protected void InitEnv()
    {
        Native.csharp_init_env();
        Native.csharp_close_cout_log();
        foreach (var (name, value) in ShortTimeouts)
        {
            Assert.Equal(0, Native.csharp_set_int_property_value(name, value));
        }
        Callbacks.RegisterAll();
    }

    protected TestGateway Gateway => _gateway ?? throw new InvalidOperationException("no gateway started");

    public void Dispose()
    {
        Native.logout();
        Native.csharp_fini_env();
        _gateway?.Dispose();
        GC.SuppressFinalize(this);
    }

    // A discovery server "disc" (TLS) that sends every login to the data server "d1", which logs
    // the client in and then runs its market step with `market` (see test_gateway/market_options.h).
    protected TestGateway StartGateway(string market, params string[] moreServers) =>
        _gateway = new TestGateway(
            new[] { "disc:tls:discovery-login=d1/tok-1", $"d1:plain:data-login=tok-1,market={market}{(market.Length > 0 ? "/" : "")}beat:500" }
                .Concat(moreServers).ToArray());

    // Logs in through "disc" over TLS, trusting the gateway's CA; "disc" is its own backup.
    protected int Login(string server = "disc") =>
        Native.login("127.0.0.1", Gateway.Port(server), "user", TestGateway.Password, false, Gateway.CaFolder, 2,
                     $"127.0.0.1:{Gateway.Port(server)},");

    protected static byte[] Bytes(IMessage message) => message.ToByteArray();

    // The value of "key=value" in a gateway event line.
    protected static string Field(string line, string key) =>
        line.Split(' ').First(part => part.StartsWith(key + "=", StringComparison.Ordinal))[(key.Length + 1)..];
}
