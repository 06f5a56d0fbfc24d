/*
 * Checks the library's error texts byte for byte. Each known code's text must equal the code page
 * 936 conversion of its readable UTF-8 form, which to_cp936 makes with iconv. Codes outside the
 * table, zero and the gaps between known codes included, must all map to the one text for an
 * unknown type. A text's trailing blank and its ASCII letters must survive unchanged.
 */
#include <iconv.h>

#include <string>

#include <gtest/gtest.h>

#include "kvr_gateway/error_code.h"

namespace gw = com::zarq::kvr::gateway;

namespace {

// The library stores its texts as code page 936 bytes; compare them with the conversion of
// the readable UTF-8 form.
std::string to_cp936(const std::string& utf8) {
  iconv_t cd = iconv_open("CP936", "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string in = utf8;
  // CP936 never needs more bytes than UTF-8 for the same character (ASCII takes one in both, these
  // ideographs take two against three), so twice the input size plus slack cannot run short.
  std::string out(in.size() * 2 + 4, '\0');
  char* src = &in[0];
  char* dst = &out[0];
  size_t src_left = in.size();
  size_t dst_left = out.size();
  EXPECT_NE(iconv(cd, &src, &src_left, &dst, &dst_left), static_cast<size_t>(-1));
  iconv_close(cd);
  // dst_left counts the bytes iconv did not fill; dropping them leaves exactly the converted text,
  // e.g. a 40-byte buffer with 12 left gives 28 bytes.
  out.resize(out.size() - dst_left);
  return out;
}

struct Text {
  int code;
  const char* utf8;
};

const Text kTexts[] = {
    {-1000, "连接服务器失败，网络不通"},
    {-1001, "服务器拒绝登录"},
    {-1002, "无效的消息处理对象，需要在登录前设置"},
    {-1003, "链路故障，发送报文失败"},
    {-1004, "链路故障，接收报文失败"},
    {-1005, "登录超时"},
    {-1006, "无效的登录应答消息，内部错误"},
    {-1007, "所有服务器登录失败"},
    {-1008, "无效的服务发现应答消息"},
    {-1009, "服务发现应答结果为：失败"},
    {-1010, "不存在可登录的服务器"},
    {-1011, "链接无效，正在重连"},
    {-1012, "请求发送超时"},
    {-1013, "接收超时"},
    {-1020, "无效的输入端口号，输入检查时报告"},
    {-1021, "无效的输入用户名，输入检查检测时报告"},
    {-1022, "无效的ip，输入检查检测时报告"},
    {-2100, "启动链接对象维护变成失败"},
    {-2101, "启动心跳线程失败"},
    {-2102, "启动消息处理线程失败"},
    {-2103, "启动handle处理线程失败"},
    {-2104, "客户端退出，停止登录"},
    {-2105, "请求锁失败，内部错误"},
    {-2106, "获取消息超时"},
    {-2107, "订阅应答结果为拒绝"},
    {-2108, "订阅应答消息头不一致，错位的订阅应答，丢弃"},
    {-2109, "无效的EKVR消息类型"},
    {-2110, "无效的包长度"},
    {-2111, "消息指针为NULL，内部异常"},
    {-2112, "无效的消息头"},
    {-2113, "无效的消息体 "},
    {-2114, "序列化消息头失败"},
    {-2115, "序列化消息体失败"},
    {-2116, "从数组中解析消息头失败"},
    {-2117, "从数组中解析消息体失败"},
    {-2118, "无效的消息缓冲"},
    {-2120, "内存不足"},
    {-2121, "无效的订阅输入"},
    {-2122, "订阅失败"},
    {-2300, "已登录不能重复登录"},
    {-2301, "等待订阅应答超时"},
    {-2302, "无效的查询应答消息"},
    {-2303, "等待回放应答超时"},
    {-2304, "等待查询应答失败"},
    {-2305, "回放应答结果为：拒绝"},
    {-2306, "查询应答错误"},
    {-2307, "查询结果为失败"},
    {-2308, "请求订阅锁失败，内部错误"},
    {-2309, "订阅消息体无效"},
    {-2400, "初始化SSL环境错误"},
    {-2401, "SSL验证key失败"},
    {-2402, "回放控制应答结果为：拒绝"},
    {-2403, "选择回调函数处理查询回复，却使用引用返回回复"},
    {-2404, "未选择回调函数处理查询回复，却未使用应用返回回复"},
    {-2501, "未知的参数名"},
};

TEST(ErrorText, EveryCodeHasItsTextInCodePage936) {
  for (const Text& t : kTexts) {
    EXPECT_EQ(gw::get_error_code_value(t.code), to_cp936(t.utf8)) << t.code;
  }
}

TEST(ErrorText, CodesWithoutATextShareOne) {
  const std::string unknown = to_cp936("未知错误类型");
  // Each code sits just past or between known codes (-1014 after -1013, -2119 between -2118 and
  // -2120, -2500 and -2502 around -2501), beside zero, a positive value and a far negative one.
  for (int code : {0, 1, -1014, -1019, -1023, -2119, -2123, -2500, -2502, -999999}) {
    EXPECT_EQ(gw::get_error_code_value(code), unknown) << code;
  }
}

TEST(ErrorText, TextsKeepTheirOddBytes) {
  const std::string body = gw::get_error_code_value(gw::ERR_INVALID_BODY);
  ASSERT_FALSE(body.empty());
  // The blank that ends the -2113 text in the table above must come back from the lookup; any
  // trimming of texts would fail here.
  EXPECT_EQ(body.back(), ' ');
  EXPECT_NE(gw::get_error_code_value(gw::ERR_INVALID_MESSAGE_TYPE).find("EKVR"), std::string::npos);
}

}  // namespace
