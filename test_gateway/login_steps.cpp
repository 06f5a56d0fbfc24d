// Steps that play the server side of a login: the discovery server's reply with data servers
// and a token (or a refusal of some kind), and the data server's reply to a token login.
#include <string>
#include <vector>

#include "Login.pb.h"
#include "credentials.h"
#include "events.h"
#include "server_ports.h"
#include "session_frames.h"
#include "step.h"

namespace kvr_test_gateway {

namespace {

namespace model = com::zarq::kvr::vantrel::model;

constexpr int kCredentialsRefusedCode = 401;

// Reads one login request and reports it as
//   "login <server> <peer port> type=T user=U cred=uwp|uwt secret=S app=A version=V device=D"
// False (reported) when the frame is not a login request.
bool read_login(Link& link, model::LoginRequest* request, int64_t* interaction) {
  VantrelMessage message(true);
  if (!read_request(link, message)) return false;
  const model::MessageBody* body = message.body();
  if (body == nullptr || body->type() != model::LOGIN_REQUEST || !body->has_loginrequest()) {
    emit_event(link.tag("not-login"));
    return false;
  }
  *request = body->loginrequest();
  *interaction = body->interactionid();
  const bool token = request->has_uwt();
  emit_event(link.tag("login") + " type=" + std::to_string(request->logintype()) +
             " user=" + (token ? request->uwt().username() : request->uwp().username()) +
             " cred=" + (token ? "uwt" : "uwp") +
             " secret=" + (token ? request->uwt().token() : request->uwp().password()) +
             " app=" + std::to_string(request->apptype()) + " version=" + request->appversion() +
             " device=" + request->deviceinfo().deviceid() +
             (request->has_uwp() && request->has_uwt() ? " both-credentials" : ""));
  return true;
}

// Reads a login request and answers it with the response `fill` makes.
template <typename Fill>
Step::Result answer_login(Link& link, Fill fill) {
  model::LoginRequest request;
  int64_t interaction = 0;
  if (!read_login(link, &request, &interaction)) return Step::kStop;
  VantrelMessage reply = make_reply(link, model::LOGIN_RESPONSE, interaction);
  fill(request, reply.body()->mutable_loginresponse());
  return link.write_message(reply) ? Step::kNext : Step::kStop;
}

// "CODE/TEXT": an error code and its text (any bytes but ',' and ';').
bool parse_error(const std::string& arg, int* code, std::string* text) {
  const size_t slash = arg.find('/');
  long long value = 0;
  if (slash == std::string::npos || !parse_count(arg.substr(0, slash), &value)) return false;
  *code = static_cast<int>(value);
  *text = arg.substr(slash + 1);
  return true;
}

// Reads a login request and reports it, without answering.
class ReadLogin : public Step {
 public:
  Result Run(Link& link) const override {
    model::LoginRequest request;
    int64_t interaction = 0;
    return read_login(link, &request, &interaction) ? kNext : kStop;
  }
};

// A discovery server's success: the servers (each "NAME" for 127.0.0.1 and the port of a
// server of this gateway, "IP@NAME" for another ip with that port, or "IP@PORT"; separated by
// '+') and the token. A password login succeeds only with the right password (credentials.h),
// and is refused with code 401 and the reason otherwise; a token login is taken as it is.
class DiscoveryLogin : public Step {
 public:
  DiscoveryLogin(std::vector<std::string> servers, std::string token)
      : servers_(std::move(servers)), token_(std::move(token)) {}
  Result Run(Link& link) const override {
    return answer_login(link, [this](const model::LoginRequest& request,
                                     model::LoginResponse* out) {
      const std::string refusal =
          request.has_uwt() ? std::string() : password_refusal(request.uwp().password());
      if (!refusal.empty()) {
        out->set_issuccess(false);
        out->mutable_errorcontext()->set_errorcode(kCredentialsRefusedCode);
        out->mutable_errorcontext()->set_message(refusal);
        return;
      }
      out->set_issuccess(true);
      out->set_token(token_);
      model::ServiceDiscoveryResponse* discovered = out->mutable_servicediscoveryresponse();
      discovered->set_issuccess(true);
      for (const auto& entry : servers_) {
        const size_t at = entry.find('@');
        const std::string ip = at == std::string::npos ? "127.0.0.1" : entry.substr(0, at);
        const std::string port = at == std::string::npos ? entry : entry.substr(at + 1);
        long long number = 0;
        model::ServerInfo* server = discovered->add_servers();
        server->set_ip(ip);
        server->set_port(parse_count(port, &number) ? static_cast<int>(number) : server_port(port));
      }
    });
  }

 private:
  std::vector<std::string> servers_;
  std::string token_;
};

// The login itself refused: isSuccess false with the given code and text.
class LoginRefuse : public Step {
 public:
  LoginRefuse(int code, std::string text) : code_(code), text_(std::move(text)) {}
  Result Run(Link& link) const override {
    return answer_login(link, [this](const model::LoginRequest&, model::LoginResponse* out) {
      out->set_issuccess(false);
      out->mutable_errorcontext()->set_errorcode(code_);
      out->mutable_errorcontext()->set_message(text_);
    });
  }

 private:
  int code_;
  std::string text_;
};

// The login accepted but the discovery itself failed, the reason on the login response.
class DiscoveryFail : public Step {
 public:
  DiscoveryFail(int code, std::string text) : code_(code), text_(std::move(text)) {}
  Result Run(Link& link) const override {
    return answer_login(link, [this](const model::LoginRequest&, model::LoginResponse* out) {
      out->set_issuccess(true);
      out->set_token("unused");
      out->mutable_errorcontext()->set_errorcode(code_);
      out->mutable_errorcontext()->set_message(text_);
      out->mutable_servicediscoveryresponse()->set_issuccess(false);
    });
  }

 private:
  int code_;
  std::string text_;
};

// A successful login response that lacks the discovery part.
class DiscoveryNoList : public Step {
 public:
  Result Run(Link& link) const override {
    return answer_login(link, [](const model::LoginRequest&, model::LoginResponse* out) {
      out->set_issuccess(true);
      out->set_token("unused");
    });
  }
};

// A data server's acceptance, with the account's expiry date.
void accept_login(const model::LoginRequest& request, model::LoginResponse* out) {
  out->set_issuccess(true);
  out->mutable_accountinfo()->set_username(request.has_uwt() ? request.uwt().username()
                                                             : request.uwp().username());
  out->mutable_accountinfo()->set_stopdate("20991231");
}

// A data server's answer: accepted, or, when a token is given, accepted only for a token
// login with exactly that token (else refused with code 401 "token mismatch"). An accepted
// login carries the account's expiry date.
class DataLogin : public Step {
 public:
  explicit DataLogin(std::string token) : token_(std::move(token)) {}
  Result Run(Link& link) const override {
    return answer_login(
        link, [this](const model::LoginRequest& request, model::LoginResponse* out) {
          if (!token_.empty() && (!request.has_uwt() || request.uwt().token() != token_)) {
            out->set_issuccess(false);
            out->mutable_errorcontext()->set_errorcode(kCredentialsRefusedCode);
            out->mutable_errorcontext()->set_message("token mismatch");
            return;
          }
          accept_login(request, out);
        });
  }

 private:
  std::string token_;
};

// A data server deaf to one account or secret: a login whose user or secret is WORD gets no
// answer (the connection stays silent until the peer closes it, or with "/close" is closed); any
// other is accepted as data-login accepts it.
class DeafTo : public Step {
 public:
  DeafTo(std::string word, bool close) : word_(std::move(word)), close_(close) {}
  Result Run(Link& link) const override {
    model::LoginRequest request;
    int64_t interaction = 0;
    if (!read_login(link, &request, &interaction)) return kStop;
    const bool token = request.has_uwt();
    const std::string& user = token ? request.uwt().username() : request.uwp().username();
    const std::string& secret = token ? request.uwt().token() : request.uwp().password();
    if (user == word_ || secret == word_) {
      if (!close_) link.wait_for_end();
      return kStop;
    }
    VantrelMessage reply = make_reply(link, model::LOGIN_RESPONSE, interaction);
    accept_login(request, reply.body()->mutable_loginresponse());
    return link.write_message(reply) ? kNext : kStop;
  }

 private:
  std::string word_;
  bool close_;
};

template <typename S>
StepFactory with_error() {
  return [](const std::string& arg, std::string*) -> std::unique_ptr<const Step> {
    int code = 0;
    std::string text;
    if (!parse_error(arg, &code, &text)) return nullptr;
    return std::make_unique<S>(code, text);
  };
}

const StepRegistrar read_login_step("read-login",
                                    without_arg([] { return std::make_unique<ReadLogin>(); }));
// "discovery-login=SERVERS/TOKEN"; an empty TOKEN answers with an empty token.
const StepRegistrar discovery_login(
    "discovery-login", [](const std::string& arg, std::string*) -> std::unique_ptr<const Step> {
      const size_t slash = arg.rfind('/');
      if (slash == std::string::npos) return nullptr;
      const std::string list = arg.substr(0, slash);
      return std::make_unique<DiscoveryLogin>(
          list.empty() ? std::vector<std::string>() : split(list, '+'), arg.substr(slash + 1));
    });
const StepRegistrar login_refuse("login-refuse", with_error<LoginRefuse>());
const StepRegistrar discovery_fail("discovery-fail", with_error<DiscoveryFail>());
const StepRegistrar discovery_no_list("discovery-no-list", without_arg([] {
                                        return std::make_unique<DiscoveryNoList>();
                                      }));
// "deaf-to=WORD" or "deaf-to=WORD/close".
const StepRegistrar deaf_to("deaf-to", [](const std::string& arg, std::string*) {
  const bool close = arg.size() > 6 && arg.compare(arg.size() - 6, 6, "/close") == 0;
  const std::string word = close ? arg.substr(0, arg.size() - 6) : arg;
  return word.empty() ? nullptr : std::unique_ptr<const Step>(new DeafTo(word, close));
});
const StepRegistrar data_login("data-login", [](const std::string& arg, std::string*) {
  return std::unique_ptr<const Step>(new DataLogin(arg));
});

}  // namespace

}  // namespace kvr_test_gateway
