// The result buffer's layout at its edges, on buffers small enough to reach them, and the registry
// of each thread's buffer; the Python tests check the layout through the module on the full-size
// buffer.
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

TEST(QueryResultBuffer, EachThreadTakesBackOnlyTheBufferItHanded) {
  EXPECT_EQ(py::QueryResultBuffer::Take(), nullptr);
  auto made = py::QueryResultBuffer::MakeOfQuerySize(104857600);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->size(), 104857600u);
  const char* const mine = made->data();
  py::QueryResultBuffer::Hand(std::move(made));
  std::unique_ptr<py::QueryResultBuffer> others = py::QueryResultBuffer::MakeOfQuerySize(64);
  std::thread([&] {
    EXPECT_EQ(py::QueryResultBuffer::Take(), nullptr);
    py::QueryResultBuffer::Hand(std::move(others));
  }).join();
  auto taken = py::QueryResultBuffer::Take();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->data(), mine);
  EXPECT_EQ(py::QueryResultBuffer::Take(), nullptr);  // taken: the registry holds it no more
  // A buffer taken is the request's own: FreeAll frees what the registry holds, not it.
  py::QueryResultBuffer::FreeAll();
  taken->WriteResult("[]");
  EXPECT_EQ(std::string(taken->data(), 13), std::string("        12[]\0", 13));
  py::QueryResultBuffer::Hand(std::move(taken));
  py::QueryResultBuffer::FreeAll();
  EXPECT_EQ(py::QueryResultBuffer::Take(), nullptr);
}

}  // namespace
}  // namespace kvr_test
