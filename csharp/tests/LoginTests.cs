using System.Security.Cryptography;
using System.Security.Cryptography.X509Certificates;
using System.Text;
using Xunit;

namespace KvrGateway.HostTests;

// Logins that do not succeed, as the host sees them.
public sealed class LoginTests : HostTest
{
    [Fact]
    public void ARefusalReachesTheLoginFailedCallbackWithTheServersCodeAndText()
    {
        StartGateway("", "no:tls:login-refuse=401/bad password");
        var port = Gateway.Port("no");
        var code = Native.login("127.0.0.1", port, "user", TestGateway.Password, false, Gateway.CaFolder, 2, $"127.0.0.1:{port},");
        Assert.True(code < 0);
        // The main server and its backup, one try each.
        var failures = Callbacks.LoginFailures;
        Assert.Equal(2, failures.Count);
        Assert.All(failures, f => Assert.Equal((401, "bad password"), (f.Code, Encoding.ASCII.GetString(f.Text))));
        Assert.Empty(Callbacks.Of(Kind.LoginSuccess));
    }

    [Fact]
    public void ALibraryFailureCarriesItsNegativeCodeAndGb2312Text()
    {
        StartGateway("");
        // Nothing listens on the backup's port 1.
        var code = Native.login("127.0.0.1", 1, "user", TestGateway.Password, false, Gateway.CaFolder, 2, "127.0.0.1:1,");
        Assert.True(code < 0);
        var failures = Callbacks.LoginFailures;
        Assert.Equal(2, failures.Count);
        Native.csharp_get_error_code_value(failures[0].Code, out var text, out var length);
        Assert.True(failures[0].Code < 0);
        Assert.Equal(ExportTests.ReadBytes(text, length - 1), failures[0].Text);
    }

    [Fact]
    public void WithoutABackupEntryTheLoginIsRefusedBeforeAnyConnection()
    {
        StartGateway("");
        var port = Gateway.Port("disc");
        // One entry needs its comma; an empty or missing text has none.
        foreach (var backups in new[] { $"127.0.0.1:{port}", "", null })
        {
            Assert.Equal(-1022, Native.login("127.0.0.1", port, "user", TestGateway.Password, false, Gateway.CaFolder, 2, backups));
        }
        Assert.Empty(Callbacks.LoginFailures);
        // The failed logins left nothing in the way of the next, whose connection is the only one.
        Assert.Equal(0, Login());
        Assert.Single(Gateway.WaitEvents("login disc", 1));
        Assert.Single(Gateway.Events("accept disc"));
    }

    [Fact]
    public void ALoginTrustsOnlyTheCaFolderItNames()
    {
        StartGateway("");
        var port = Gateway.Port("disc");
        var other = OtherCaFolder();
        int LoginNaming(string? folder) =>
            Native.login("127.0.0.1", port, "user", TestGateway.Password, false, folder, 2, $"127.0.0.1:{port},");
        // After a login that trusted the gateway's CA: still logged in, logged out, and after a
        // fini and an init. Each refused login sends no password.
        Assert.Equal(0, Login());
        Assert.Equal(-2401, LoginNaming(other));
        Assert.Equal(0, Login());
        Native.logout();
        Assert.Equal(-2401, LoginNaming(null));
        Assert.Equal(0, Login());
        Native.logout();
        Native.csharp_fini_env();
        InitEnv();
        Assert.Equal(-2401, LoginNaming(""));
        Assert.Equal(3, Gateway.WaitEvents("login disc", 3).Count);
        Assert.Equal(3, Callbacks.Of(Kind.LoginSuccess).Count);
    }

    [Fact]
    public void ALoginTrustsWhatItsFolderHoldsNow()
    {
        StartGateway("");
        var port = Gateway.Port("disc");
        var folder = Path.Combine(Gateway.Folder, "named");
        Directory.CreateDirectory(folder);
        var file = Path.Combine(folder, "ca.crt");
        int LoginAs(string user) =>
            Native.login("127.0.0.1", port, user, TestGateway.Password, false, folder, 2, $"127.0.0.1:{port},");
        void TrustTheGateway() => File.Copy(Path.Combine(Gateway.CaFolder, "ca.crt"), file, true);
        // A logged-in client's next login naming the same folder, whose certificate was replaced
        // by another CA's or removed meanwhile: bob's and dave's passwords never go out.
        TrustTheGateway();
        Assert.Equal(0, LoginAs("alice"));
        File.Copy(Path.Combine(OtherCaFolder(), "ca.crt"), file, true);
        Assert.Equal(-2401, LoginAs("bob"));
        TrustTheGateway();
        Assert.Equal(0, LoginAs("carol"));
        File.Delete(file);
        Assert.Equal(-1023, LoginAs("dave"));
        TrustTheGateway();
        Assert.Equal(0, LoginAs("erin"));
        var logins = Gateway.WaitEvents("login disc", 3);
        Assert.Equal(new[] { "alice", "carol", "erin" }, logins.Select(l => Field(l, "user")));
    }

    // A folder holding a CA of its own, which signed nothing the gateway shows.
    private string OtherCaFolder()
    {
        var folder = Path.Combine(Gateway.Folder, "other");
        Directory.CreateDirectory(folder);
        using var key = ECDsa.Create(ECCurve.NamedCurves.nistP256);
        var request = new CertificateRequest("CN=kvr host test other CA", key, HashAlgorithmName.SHA256);
        request.CertificateExtensions.Add(new X509BasicConstraintsExtension(true, false, 0, true));
        using var ca = request.CreateSelfSigned(DateTimeOffset.UtcNow.AddHours(-1), DateTimeOffset.UtcNow.AddDays(1));
        File.WriteAllText(Path.Combine(folder, "ca.crt"), ca.ExportCertificatePem());
        return folder;
    }

    [Fact]
    public void CertificatesThatDoNotLoadGiveNoClient()
    {
        StartGateway("");
        var port = Gateway.Port("disc");
        Assert.Equal(-1023, Native.login("127.0.0.1", port, "user", TestGateway.Password, false, "/nonexistent/ca", 2, $"127.0.0.1:{port},"));
        Assert.Empty(Gateway.Events("accept disc"));
    }
}
