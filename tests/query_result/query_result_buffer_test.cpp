// The result buffer's layout at its edges, on buffers small enough to reach them; the Python
// tests check the layout through the module on the full-size buffer.
#include "module/query_result_buffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace kvr_test {
namespace {

namespace py = com::zarq::kvr::python;
using QueryResponse = com::zarq::kvr::query::QueryResponse;

std::string contents(const std::unique_ptr<py::QueryResultBuffer>& buffer) {
  return std::string(buffer->data(), buffer->size());
}

QueryResponse failed(int code, const std::string& message) {
  QueryResponse response;
  response.mutable_errorcontext()->set_errorcode(code);
  response.mutable_errorcontext()->set_message(message);
  return response;
}

TEST(QueryResultBuffer, TheArrayFitsUpToOneByteBelowTheSize) {
  auto buffer = py::QueryResultBuffer::Make(20);
  buffer->WriteResult(std::string(9, 'a'));  // head and text: 19 bytes, the NUL the 20th
  EXPECT_EQ(contents(buffer), "        19aaaaaaaaa" + std::string(1, '\0'));
  buffer->Clear();
  buffer->WriteResult(std::string(10, 'a'));  // 20 bytes: no room
  EXPECT_EQ(contents(buffer), "9999999999" + std::string(10, '\0'));
  buffer->Clear();
  EXPECT_EQ(contents(buffer), std::string(20, '\0'));
}

TEST(QueryResultBuffer, NumberFieldsKeepTheirWidthAndTheMessageItsNul) {
  struct Case {
    size_t size;
    int code;
    std::string message;
    std::string expected;
  };
  const Case cases[] = {
      {40, 401401, "expired", "9999999998  401401       7expired"},
      {40, -2147483648, "", "9999999998-2147483       0"},
      // The message clipped where the buffer ends, keeping a NUL at the end.
      {30, 5, "abcdefgh", "9999999998       5       8abc"},
      {27, 5, "abcdefgh", "9999999998       5       8"},
      // No room for the whole block.
      {20, 123456789, "x", "999999999812345678  "},
  };
  for (const Case& c : cases) {
    auto buffer = py::QueryResultBuffer::Make(c.size);
    const QueryResponse response = failed(c.code, c.message);
    buffer->WriteFailure(&response);
    std::string expected = c.expected;
    expected.resize(c.size, '\0');
    EXPECT_EQ(contents(buffer), expected) << c.message << " in " << c.size;
  }
  auto buffer = py::QueryResultBuffer::Make(20);
  buffer->WriteFailure(nullptr);
  EXPECT_EQ(contents(buffer), "9999999998" + std::string(10, '\0'));
}

TEST(QueryResultBuffer, EachThreadHasABufferOfItsOwn) {
  py::QueryResultBuffer* mine = py::QueryResultBuffer::ForThisThread();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine, py::QueryResultBuffer::ForThisThread());
  EXPECT_EQ(mine->size(), 104857600u);
  py::QueryResultBuffer* other = nullptr;
  std::thread([&] { other = py::QueryResultBuffer::ForThisThread(); }).join();
  EXPECT_NE(other, nullptr);
  EXPECT_NE(other, mine);
  py::QueryResultBuffer::FreeAll();
}

}  // namespace
}  // namespace kvr_test
