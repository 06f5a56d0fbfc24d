using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace KvrGateway.HostTests;

// Finds the library the way the header's note shows a host: a resolver set before the first
// call, loading the file that KVR_LIBRARY names (the suite sets it; LD_LIBRARY_PATH is not).
internal static class LibraryResolver
{
    [ModuleInitializer]
    internal static void Install()
    {
        var path = Environment.GetEnvironmentVariable("KVR_LIBRARY");
        if (string.IsNullOrEmpty(path))
        {
            return;  // the system's search then finds it, e.g. through LD_LIBRARY_PATH
        }
        NativeLibrary.SetDllImportResolver(typeof(Native).Assembly, (name, assembly, searchPath) =>
            name == "kvr_gateway_client" ? NativeLibrary.Load(path) : IntPtr.Zero);
    }
}
