using System.Diagnostics;
using System.Net;
using System.Security.Cryptography;
using System.Security.Cryptography.X509Certificates;

namespace KvrGateway.HostTests;

// The project's test gateway (KVR_TEST_GATEWAY names the program) as a child process, with a
// TLS identity for 127.0.0.1 signed by a CA made for the test; the CA's folder is what the
// host trusts. Its standard output carries one event per line; closing its standard input
// ends it.
public sealed class TestGateway : IDisposable
{
    // The password every test logs in with.
    public const string Password = "secret";

    private readonly Process _process;
    private readonly List<string> _events = new();
    private readonly Dictionary<string, int> _ports = new();
    private readonly TaskCompletionSource<bool> _ready = new(TaskCreationOptions.RunContinuationsAsynchronously);

    public string Folder { get; }
    public string CaFolder => Path.Combine(Folder, "ca");

    // `servers` are --server values, e.g. "disc:tls:discovery-login=d1/tok".
    public TestGateway(params string[] servers)
    {
        Folder = Directory.CreateTempSubdirectory("kvr_host_test_").FullName;
        var (certificate, key) = MakeIdentity();
        var start = new ProcessStartInfo(GatewayPath())
        {
            RedirectStandardInput = true,
            RedirectStandardOutput = true,
            RedirectStandardError = true,
            UseShellExecute = false,
        };
        // The discovery server takes Password, encoded with the key the tests give the library.
        start.Environment["KVR_TEST_GATEWAY_ENCODE_KEY"] =
            Environment.GetEnvironmentVariable("ZARQ_VANTREL_ENCODE_KEY") ?? "";
        start.Environment["KVR_TEST_GATEWAY_PASSWORD"] = Password;
        foreach (var arg in new[] { "--cert", certificate, "--key", key }) start.ArgumentList.Add(arg);
        foreach (var server in servers)
        {
            start.ArgumentList.Add("--server");
            start.ArgumentList.Add(server);
        }
        _process = Process.Start(start) ?? throw new InvalidOperationException("cannot start the test gateway");
        _process.OutputDataReceived += (_, e) => OnEvent(e.Data);
        _process.ErrorDataReceived += (_, _) => { };
        _process.BeginOutputReadLine();
        _process.BeginErrorReadLine();
        if (!_ready.Task.Wait(TimeSpan.FromSeconds(10)))
        {
            Dispose();
            throw new InvalidOperationException("the test gateway did not start");
        }
    }

    public int Port(string server)
    {
        lock (_events) return _ports[server];
    }

    // Event lines so far that start with `prefix`.
    public List<string> Events(string prefix)
    {
        lock (_events) return _events.Where(e => e.StartsWith(prefix, StringComparison.Ordinal)).ToList();
    }

    // Waits up to `seconds` until `n` event lines start with `prefix`; returns those there are.
    public List<string> WaitEvents(string prefix, int n, int seconds = 10)
    {
        var deadline = DateTime.UtcNow.AddSeconds(seconds);
        while (true)
        {
            var found = Events(prefix);
            if (found.Count >= n || DateTime.UtcNow >= deadline) return found;
            Thread.Sleep(10);
        }
    }

    public void Dispose()
    {
        try
        {
            _process.StandardInput.Close();
            if (!_process.WaitForExit(5000)) _process.Kill();
            _process.WaitForExit();
        }
        catch (InvalidOperationException)
        {
        }
        _process.Dispose();
        Directory.Delete(Folder, true);
    }

    private static string GatewayPath() =>
        Environment.GetEnvironmentVariable("KVR_TEST_GATEWAY")
        ?? throw new InvalidOperationException("KVR_TEST_GATEWAY names no test gateway program");

    private void OnEvent(string? line)
    {
        if (line == null) return;
        lock (_events)
        {
            _events.Add(line);
            var parts = line.Split(' ');
            if (parts.Length == 3 && parts[0] == "port") _ports[parts[1]] = int.Parse(parts[2]);
        }
        if (line == "ready") _ready.TrySetResult(true);
    }

    // A CA (written to ca/ca.crt) and a server certificate for 127.0.0.1 that it signs; returns
    // the server's certificate and key files.
    private (string Certificate, string Key) MakeIdentity()
    {
        var notBefore = DateTimeOffset.UtcNow.AddHours(-1);
        var notAfter = DateTimeOffset.UtcNow.AddDays(1);
        using var caKey = ECDsa.Create(ECCurve.NamedCurves.nistP256);
        var caRequest = new CertificateRequest("CN=kvr host test CA", caKey, HashAlgorithmName.SHA256);
        caRequest.CertificateExtensions.Add(new X509BasicConstraintsExtension(true, false, 0, true));
        caRequest.CertificateExtensions.Add(
            new X509KeyUsageExtension(X509KeyUsageFlags.KeyCertSign | X509KeyUsageFlags.CrlSign, true));
        caRequest.CertificateExtensions.Add(new X509SubjectKeyIdentifierExtension(caRequest.PublicKey, false));
        using var ca = caRequest.CreateSelfSigned(notBefore, notAfter);

        using var serverKey = ECDsa.Create(ECCurve.NamedCurves.nistP256);
        var request = new CertificateRequest("CN=kvr test gateway", serverKey, HashAlgorithmName.SHA256);
        request.CertificateExtensions.Add(new X509BasicConstraintsExtension(false, false, 0, true));
        request.CertificateExtensions.Add(new X509KeyUsageExtension(X509KeyUsageFlags.DigitalSignature, true));
        request.CertificateExtensions.Add(
            new X509EnhancedKeyUsageExtension(new OidCollection { new Oid("1.3.6.1.5.5.7.3.1") }, false));
        var names = new SubjectAlternativeNameBuilder();
        names.AddIpAddress(IPAddress.Loopback);
        request.CertificateExtensions.Add(names.Build());
        request.CertificateExtensions.Add(X509AuthorityKeyIdentifierExtension.CreateFromCertificate(ca, true, false));
        var serial = RandomNumberGenerator.GetBytes(16);
        serial[0] &= 0x7F;  // a positive serial number
        using var server = request.Create(ca, notBefore, notAfter, serial);

        Directory.CreateDirectory(CaFolder);
        File.WriteAllText(Path.Combine(CaFolder, "ca.crt"), ca.ExportCertificatePem());
        var certificate = Path.Combine(Folder, "server.pem");
        var key = Path.Combine(Folder, "server.key");
        File.WriteAllText(certificate, server.ExportCertificatePem());
        File.WriteAllText(key, serverKey.ExportPkcs8PrivateKeyPem());
        return (certificate, key);
    }
}
