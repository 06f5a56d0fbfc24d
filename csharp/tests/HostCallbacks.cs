using System.Runtime.InteropServices;

namespace KvrGateway.HostTests;

// What the library delivers, by callback.
public enum Kind
{
    MarketData,
    PlaybackPayload,
    PlaybackStatus,
    PlaybackResponse,
    PlaybackControlResponse,
    ServiceMessage,
    SubscribeResponse,
    QueryResponse,
    GeneralError,
    LoginSuccess,
    LoginFailed,
    NoConnections,
    Reconnect,
}

// The thirteen callbacks of a host, recording a copy of everything they receive. The library
// calls them from its own threads, several at once.
public sealed class HostCallbacks
{
    // Delegates handed to native code must stay alive while it may call them: all are kept for
    // the life of the process.
    private static readonly List<Delegate> Alive = new();

    private readonly object _lock = new();
    private readonly Dictionary<Kind, List<byte[]>> _received =
        Enum.GetValues<Kind>().ToDictionary(k => k, _ => new List<byte[]>());
    private readonly List<(int Code, byte[] Text)> _loginFailures = new();

    public void RegisterAll()
    {
        Native.set_onmarketdata(Data(Kind.MarketData));
        Native.set_onplaybackpayload(Data(Kind.PlaybackPayload));
        Native.set_onplaybackstatus(Data(Kind.PlaybackStatus));
        Native.set_onplaybackresponse(Data(Kind.PlaybackResponse));
        Native.set_onplaybackcontrolresponse(Data(Kind.PlaybackControlResponse));
        Native.set_onservicemessage(Data(Kind.ServiceMessage));
        Native.set_onsubscriberesponse(Data(Kind.SubscribeResponse));
        Native.set_onqueryresponse(Data(Kind.QueryResponse));
        Native.set_ongeneralerror(Data(Kind.GeneralError));
        Native.set_onloginsuccess(Event(Kind.LoginSuccess));
        Native.set_onloginfailed(Keep<Native.LoginFailedCallback>((code, text) =>
        {
            var bytes = ReadNulTerminated(text);
            lock (_lock)
            {
                _loginFailures.Add((code, bytes));
                Add(Kind.LoginFailed, bytes);
            }
        }));
        Native.set_onnoconnections(Event(Kind.NoConnections));
        Native.set_onreconnect(Event(Kind.Reconnect));
    }

    public List<byte[]> Of(Kind kind)
    {
        lock (_lock) return _received[kind].ToList();
    }

    public List<(int Code, byte[] Text)> LoginFailures
    {
        get
        {
            lock (_lock) return _loginFailures.ToList();
        }
    }

    // Waits up to `seconds` until `n` deliveries of `kind` arrived; returns them.
    public List<byte[]> Wait(Kind kind, int n, int seconds = 10)
    {
        var deadline = DateTime.UtcNow.AddSeconds(seconds);
        lock (_lock)
        {
            while (_received[kind].Count < n)
            {
                var left = deadline - DateTime.UtcNow;
                if (left <= TimeSpan.Zero) break;
                Monitor.Wait(_lock, left);
            }
            return _received[kind].ToList();
        }
    }

    private static T Keep<T>(T callback) where T : Delegate
    {
        lock (Alive) Alive.Add(callback);
        return callback;
    }

    private Native.DataCallback Data(Kind kind) => Keep<Native.DataCallback>((bytes, size) =>
    {
        var copy = new byte[size];
        Marshal.Copy(bytes, copy, 0, size);
        lock (_lock) Add(kind, copy);
    });

    private Native.EventCallback Event(Kind kind) => Keep<Native.EventCallback>(() =>
    {
        lock (_lock) Add(kind, Array.Empty<byte>());
    });

    private void Add(Kind kind, byte[] bytes)
    {
        _received[kind].Add(bytes);
        Monitor.PulseAll(_lock);
    }

    private static byte[] ReadNulTerminated(IntPtr text)
    {
        var length = 0;
        while (Marshal.ReadByte(text, length) != 0) ++length;
        var bytes = new byte[length];
        Marshal.Copy(text, bytes, 0, length);
        return bytes;
    }
}
