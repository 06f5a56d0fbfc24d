using System.Runtime.InteropServices;
using System.Text;
using System.Text.RegularExpressions;
using Com.Zarq.Kvr.Vantrel.Model;
using Xunit;

namespace KvrGateway.HostTests;

// The exports that need no server: texts, switches, properties, and requests whose bytes are
// no message.
public sealed class ExportTests : HostTest
{
    public static byte[] ReadBytes(IntPtr text, int length)
    {
        var bytes = new byte[length];
        Marshal.Copy(text, bytes, 0, length);
        return bytes;
    }

    [Fact]
    public void TheVersionIsTheInterfacesOwn()
    {
        Assert.Equal(18, Native.csharp_get_version(out var text, out var length));
        Assert.Equal(18u, length);
        Assert.Equal("cs_3.3.0_20251218", Marshal.PtrToStringUTF8(text));
    }

    [Fact]
    public void ErrorTextsAreGb2312WithTheirLengthPlusOne()
    {
        Encoding.RegisterProvider(CodePagesEncodingProvider.Instance);
        var gb2312 = Encoding.GetEncoding(936);
        var result = Native.csharp_get_error_code_value(-99999, out var text, out var length);
        Assert.Equal(length, result);
        Assert.Equal("未知错误类型", gb2312.GetString(ReadBytes(text, length - 1)));
        Assert.Equal(0, Marshal.ReadByte(text, length - 1));
        Native.csharp_get_error_code_value(-2501, out text, out length);
        Assert.Equal("未知的参数名", gb2312.GetString(ReadBytes(text, length - 1)));
    }

    [Fact]
    public void ATaskIdNamesHostProcessAndTime()
    {
        var result = Native.csharp_get_task_id(out var text, out var length);
        Assert.Equal(length, result);
        var id = Marshal.PtrToStringUTF8(text)!;
        Assert.Equal(id.Length + 1, length);
        Assert.Matches(new Regex($@"^.+_{Environment.ProcessId}_\d{{14}}\.\d{{6}}_$"), id);
    }

    [Fact]
    public void SwitchesAndPropertiesAnswerThroughTheirAliases()
    {
        Native.csharp_open_trace();
        Assert.True(Native.csharp_is_trace());
        Native.csharp_close_trace();
        Assert.False(Native.csharp_is_trace());
        Native.csharp_open_compress();
        Assert.True(Native.csharp_is_compress());
        Native.csharp_close_compress();
        Assert.False(Native.csharp_is_compress());
        Assert.False(Native.csharp_is_forbid_destruct());
        Assert.Equal(0, Native.csharp_set_int_property_value("forbid_destruct", 1));
        Assert.True(Native.csharp_is_forbid_destruct());
        Assert.Equal(-2501, Native.csharp_set_int_property_value("no_such_property", 1));
    }

    [Fact]
    public void BytesThatAreNoMessageFailWithEachExportsCode()
    {
        var garbage = Enumerable.Repeat((byte)0xFF, 12).ToArray();
        var data = IntPtr.Zero;
        var sizes = IntPtr.Zero;
        var count = 0;
        Assert.Equal(-2, Native.subscribe(garbage, garbage.Length));
        Assert.Equal(-2121, Native.subscribe_all(0, garbage, garbage.Length));
        Assert.Equal(-2121, Native.subscribe_by_id(0, garbage, garbage.Length));
        Assert.Equal(-2121, Native.subscribe_by_source_type(0, garbage, garbage.Length));
        Assert.Equal(-2121, Native.request_playback(garbage, garbage.Length));
        Assert.Equal(-2121, Native.request_mdquery(garbage, garbage.Length, ref data, ref sizes, ref count));
        Assert.Equal(-2121, Native.request_mdquery_callback(garbage, garbage.Length));
        // A size the bytes cannot have, and no bytes at all.
        var valid = new SubscribeAll { MarketDataTypes = { EMarketDataType.MdTick } }.ToByteArray();
        Assert.Equal(-2, Native.subscribe(valid, -1));
        Assert.Equal(-2121, Native.subscribe_all(0, null, 3));
    }
}
