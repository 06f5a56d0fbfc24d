// kvr_test_query_server: the query service (sign-on and streaming queries) on 127.0.0.1 for the
// Python tests, in a process of its own and scripted through its standard input.
//
//   kvr_test_query_server [--tls CA_FILE]
//
// With --tls it makes a CA and a server certificate for 127.0.0.1 at start and writes the CA to
// CA_FILE. Standard output: "port query N", "ready", then one line per input line:
//   sign-ons REPLY ...   the next sign-ons: accept, accept:TOKEN, refuse:CODE:MESSAGE, fail, or
//                        hang:MS (no answer; the call fails after MS ms unless the client gave
//                        up first)
//   queries PASS|PASS... the next queries: each PASS a comma-separated list of responses
//                        (ok:ID, error:CODE:MESSAGE, error:CODE:*N for a message of N bytes,
//                        big:N for a success carrying N bytes), status:CODE, and hang:MS (after
//                        the responses no end; the call fails after MS ms unless the client gave
//                        up first); "-" answers nothing
//   tokens PREFIX        the tokens it makes begin with PREFIX rather than "token-"
//   report               one line per call since the last report, then "reported":
//                        "sign-on user=U password=P" and "query type=T user=U token=T app=A
//                        request=R ids=A+B sources=S/T+S/T params=K=V&K=V"
// Past the scripts a sign-on is accepted and a query answers one success per requested id.
// Every other input line is answered "done". The server ends when its standard input closes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "query_client/query_test_server.h"

namespace {

using kvr_test::QueryPass;
using kvr_test::QueryTestServer;
using kvr_test::SignOnReply;

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

SignOnReply sign_on_reply(const std::string& text) {
  const auto parts = split(text, ':');
  SignOnReply reply;
  if (parts[0] == "accept") {
    if (parts.size() > 1) reply.token = parts[1];
  } else if (parts[0] == "hang" && parts.size() == 2) {
    reply.kind = SignOnReply::kHang;
    reply.hang_ms = std::atoi(parts[1].c_str());
  } else if (parts[0] == "refuse" && parts.size() == 3) {
    reply.kind = SignOnReply::kRefuse;
    reply.error_code = std::atoi(parts[1].c_str());
    reply.message = parts[2];
  } else {
    reply.kind = SignOnReply::kFailCall;
    reply.message = "scripted failure";
  }
  return reply;
}

QueryPass query_pass(const std::string& text) {
  QueryPass pass;
  if (text == "-") return pass;
  for (const std::string& item : split(text, ',')) {
    const auto parts = split(item, ':');
    if (parts[0] == "ok" && parts.size() == 2) {
      pass.responses.push_back(kvr_test::ok_response(parts[1]));
    } else if (parts[0] == "error" && parts.size() == 3) {
      const std::string message =
          parts[2][0] == '*' ? std::string(std::atoi(parts[2].c_str() + 1), 'm') : parts[2];
      pass.responses.push_back(kvr_test::error_response(std::atoi(parts[1].c_str()), message));
    } else if (parts[0] == "big" && parts.size() == 2) {
      auto response = kvr_test::ok_response("BIG");
      response.mutable_resultdata()->set_stringcontent(
          std::string(std::atoi(parts[1].c_str()), 'b'));
      pass.responses.push_back(response);
    } else if (parts[0] == "hang" && parts.size() == 2) {
      pass.hang = true;
      pass.hang_ms = std::atoi(parts[1].c_str());
    } else if (parts[0] == "status" && parts.size() == 2) {
      pass.status = static_cast<grpc::StatusCode>(std::atoi(parts[1].c_str()));
    }
  }
  return pass;
}

std::string describe(const kvr_test::QueryRequest& q) {
  std::string ids, sources, params;
  for (const auto& id : q.zarqsecurityids()) ids += (ids.empty() ? "" : "+") + id;
  for (const auto& s : q.securitysourcetype()) {
    sources += (sources.empty() ? "" : "+") + std::to_string(s.securityidsource()) + "/" +
               std::to_string(s.securitytype());
  }
  // Ordered by key, whatever order the map keeps.
  std::map<std::string, std::string> sorted(q.queryparams().begin(), q.queryparams().end());
  for (const auto& [key, value] : sorted) params += (params.empty() ? "" : "&") + key + "=" + value;
  return "query type=" + std::to_string(q.querytype()) + " user=" + q.useraccount() +
         " token=" + q.usertoken() + " app=" + q.apptype() + " request=" + q.requestid() +
         " ids=" + ids + " sources=" + sources + " params=" + params;
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<kvr_test::TestIdentity> identity;
  if (argc == 3 && std::string(argv[1]) == "--tls") {
    const auto ca = kvr_test::TestIdentity::make_ca("query test CA");
    identity = std::make_unique<kvr_test::TestIdentity>(
        kvr_test::TestIdentity::make_server(ca, "query server", "IP:127.0.0.1,DNS:localhost"));
    std::ofstream(argv[2]) << ca.certificate_pem();
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: kvr_test_query_server [--tls CA_FILE]\n");
    return 2;
  }
  QueryTestServer server(identity.get());
  std::cout << "port query " << server.port() << "\nready" << std::endl;

  size_t sign_ons_reported = 0;
  size_t queries_reported = 0;
  for (std::string line; std::getline(std::cin, line);) {
    const size_t blank = line.find(' ');
    const std::string command = line.substr(0, blank);
    const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (command == "sign-ons") {
      std::vector<SignOnReply> replies;
      for (const auto& reply : split(rest, ' ')) replies.push_back(sign_on_reply(reply));
      server.script_sign_ons(replies);
    } else if (command == "queries") {
      std::vector<QueryPass> passes;
      for (const auto& pass : split(rest, '|')) passes.push_back(query_pass(pass));
      server.script_queries(passes);
    } else if (command == "tokens") {
      server.set_token_prefix(rest);
    } else if (command == "report") {
      const auto sign_ons = server.sign_ons();
      for (; sign_ons_reported < sign_ons.size(); ++sign_ons_reported) {
        const auto& s = sign_ons[sign_ons_reported];
        std::cout << "sign-on user=" << s.username() << " password=" << s.password() << "\n";
      }
      const auto queries = server.queries();
      for (; queries_reported < queries.size(); ++queries_reported) {
        std::cout << describe(queries[queries_reported]) << "\n";
      }
      std::cout << "reported" << std::endl;
      continue;
    }
    std::cout << "done" << std::endl;
  }
  std::cout.flush();
  // gRPC threads may still be inside a call: leave without running destructors under them.
  _exit(0);
}
