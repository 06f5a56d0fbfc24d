using System.Runtime.InteropServices;

namespace KvrGateway.HostTests;

// The library's C interface, declared by its exported names as a .NET host declares it. A C++
// bool crosses as one byte.
internal static class Native
{
    private const string Library = "kvr_gateway_client";

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void DataCallback(IntPtr bytes, int size);

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void EventCallback();

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void LoginFailedCallback(int code, IntPtr text);

    [DllImport(Library)] public static extern void csharp_init_env();
    [DllImport(Library)] public static extern void csharp_fini_env();
    [DllImport(Library)] public static extern int csharp_get_version(out IntPtr text, out uint length);
    [DllImport(Library)] public static extern int csharp_get_error_code_value(int code, out IntPtr text, out int length);
    [DllImport(Library)] public static extern int csharp_get_task_id(out IntPtr text, out int length);
    [DllImport(Library)] public static extern int csharp_set_int_property_value(string name, int value);
    [DllImport(Library)] public static extern void csharp_debug_print(string? text);
    [DllImport(Library)] public static extern void csharp_warning_print(string? text);
    [DllImport(Library)] public static extern void csharp_error_print(string? text);
    [DllImport(Library)] public static extern void csharp_open_file_log();
    [DllImport(Library)] public static extern void csharp_close_file_log();
    [DllImport(Library)] public static extern void csharp_open_cout_log();
    [DllImport(Library)] public static extern void csharp_close_cout_log();
    [DllImport(Library)] public static extern void csharp_open_trace();
    [DllImport(Library)] public static extern void csharp_close_trace();
    [DllImport(Library)] [return: MarshalAs(UnmanagedType.U1)] public static extern bool csharp_is_trace();
    [DllImport(Library)] public static extern void csharp_open_compress();
    [DllImport(Library)] public static extern void csharp_close_compress();
    [DllImport(Library)] [return: MarshalAs(UnmanagedType.U1)] public static extern bool csharp_is_compress();
    [DllImport(Library)] public static extern void csharp_open_response_callback();
    [DllImport(Library)] public static extern void csharp_close_response_callback();
    [DllImport(Library)] [return: MarshalAs(UnmanagedType.U1)] public static extern bool csharp_is_response_callback();
    [DllImport(Library)] [return: MarshalAs(UnmanagedType.U1)] public static extern bool csharp_is_forbid_destruct();
    [DllImport(Library)] public static extern void csharp_open_node_auto();
    [DllImport(Library)] public static extern void csharp_close_node_auto();
    [DllImport(Library)] public static extern void csharp_add_ip_map(string? from, string? to);
    [DllImport(Library)] public static extern void csharp_delete_ip_map(string? ip);
    [DllImport(Library)] public static extern void csharp_add_port_map(int from, int to);
    [DllImport(Library)] public static extern void csharp_delete_port_map(int port);
    [DllImport(Library)] public static extern void csharp_clear_expire_message();

    [DllImport(Library)] public static extern void set_onmarketdata(DataCallback? callback);
    [DllImport(Library)] public static extern void set_onplaybackpayload(DataCallback? callback);
    [DllImport(Library)] public static extern void set_onplaybackstatus(DataCallback? callback);
    [DllImport(Library)] public static extern void set_onplaybackresponse(DataCallback? callback);
    [DllImport(Library)] public static extern void set_onplaybackcontrolresponse(DataCallback? callback);
    [DllImport(Library)] public static extern void set_onservicemessage(DataCallback? callback);
    [DllImport(Library)] public static extern void set_onsubscriberesponse(DataCallback? callback);
    [DllImport(Library)] public static extern void set_onqueryresponse(DataCallback? callback);
    [DllImport(Library)] public static extern void set_ongeneralerror(DataCallback? callback);
    [DllImport(Library)] public static extern void set_onloginsuccess(EventCallback? callback);
    [DllImport(Library)] public static extern void set_onloginfailed(LoginFailedCallback? callback);
    [DllImport(Library)] public static extern void set_onnoconnections(EventCallback? callback);
    [DllImport(Library)] public static extern void set_onreconnect(EventCallback? callback);

    [DllImport(Library)]
    public static extern int login(string? ip, int port, string? user, string? password,
                                   [MarshalAs(UnmanagedType.U1)] bool isToken, string? caFolder,
                                   ushort threadCount, string? backups);
    [DllImport(Library)] public static extern void logout();

    [DllImport(Library)] public static extern int subscribe(byte[]? bytes, int size);
    [DllImport(Library)] public static extern int subscribe_all(int action, byte[]? bytes, int size);
    [DllImport(Library)] public static extern int subscribe_by_id(int action, byte[]? bytes, int size);
    [DllImport(Library)] public static extern int subscribe_by_source_type(int action, byte[]? bytes, int size);
    [DllImport(Library)] public static extern int request_playback(byte[]? bytes, int size);
    [DllImport(Library)]
    public static extern int request_mdquery(byte[]? bytes, int size, ref IntPtr data, ref IntPtr sizes,
                                             ref int count);
    [DllImport(Library)] public static extern int request_mdquery_callback(byte[]? bytes, int size);
}
