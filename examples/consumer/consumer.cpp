// A host built outside this project against the installed library, with no server: it sets up
// the environment, frames a subscription and reads it back, makes a client through the factory
// and tears everything down. Exits 0 when every step gave what it should.
//
//   g++ -std=c++17 consumer.cpp $(pkg-config --cflags --libs kvr_gateway_client)
#include <cstdio>
#include <string>

#include <kvr_gateway/kvr_gateway.h>

namespace gw = com::zarq::kvr::gateway;
namespace model = com::zarq::kvr::vantrel::model;

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok  " : "FAIL", what);
  if (!ok) ++failures;
}

class QuietHandle : public gw::MessageHandle {
 public:
  void OnMarketData(const model::MarketData&) override {}
};

}  // namespace

int main() {
  gw::close_cout_log();
  gw::init_env();
  check(gw::get_int_property_value("thread_sleep_time") == 100, "property table has its defaults");
  check(gw::set_int_property_value("thread_sleep_time", 1000) == 0, "property set");

  // A subscribe frame, encoded and decoded again through the library's codec.
  gw::VantrelMessage frame(true);
  auto* header = new model::MessageHeader;
  header->set_apptype(101);
  header->set_messageclassification(2001);
  auto* body = new model::MessageBody;
  body->set_type(model::MD_SUBSCRIBE_REQUEST);
  model::SubscribeByIDDetail* detail = body->mutable_mdsubscriberequest()
                                           ->mutable_subscribebyid()
                                           ->add_subscribebyiddetails();
  detail->set_zarqsecurityid("600000.SH");
  detail->add_marketdatatypes(model::MD_TICK);
  frame.set_message_header(header);
  frame.set_message_body(body);
  frame.set_message_length(frame.length());
  char* bytes = nullptr;
  check(frame.Encode(bytes) == 0, "frame encoded");
  gw::VantrelMessage back(true);
  check(bytes != nullptr && back.Decode(bytes, frame.length()) == 0, "frame decoded");
  delete[] bytes;
  check(back.body() != nullptr &&
            back.body()->mdsubscriberequest().subscribebyid().subscribebyiddetails(0)
                    .zarqsecurityid() == "600000.SH",
        "subscription read back");

  QuietHandle handle;
  gw::ClientInterface* client = gw::ClientFactory::Instance()->CreateClient(false, nullptr);
  check(client != nullptr, "client made by the factory");
  if (client != nullptr) {
    client->RegistHandle(&handle);
    check(dynamic_cast<gw::KvrGatewayClient*>(client) != nullptr, "the client's own type seen");
  }
  gw::ClientFactory::Uninstance();

  check(!gw::gb2312_to_utf8(gw::get_error_code_value(gw::ERR_CONNECT_FAILED)).empty(),
        "error text");
  gw::fini_env();
  std::printf("%s\n", failures == 0 ? "consumer: all good" : "consumer: failed");
  return failures == 0 ? 0 : 1;
}
