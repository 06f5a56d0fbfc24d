// Byte-level steps: silence, closing, pauses, raw bytes and frame prefixes of any length, bytes
// trickled one at a time, and reads whose content is reported, so tests can drive a connection
// byte by byte.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "events.h"
#include "pattern.h"
#include "step.h"
#include "wire/big_endian.h"

namespace kvr_test_gateway {

namespace {

// Neither reads nor writes; waits for the peer to close, then reports "eof".
class Silent : public Step {
 public:
  Result Run(Link& link) const override {
    link.wait_for_end();
    return kStop;
  }
};

// Reads nothing for ms milliseconds, like "sleep", but watches the peer meanwhile: one that
// closes is reported ("eof") and ends the script there, whatever it sent before (a login it
// gave up waiting for, say).
class Hold : public Step {
 public:
  explicit Hold(long long ms) : ms_(ms) {}
  Result Run(Link& link) const override { return link.wait_for_end(ms_) ? kStop : kNext; }

 private:
  long long ms_;
};

class Close : public Step {
 public:
  Result Run(Link&) const override { return kStop; }
};

class Sleep : public Step {
 public:
  explicit Sleep(long long ms) : ms_(ms) {}
  Result Run(Link&) const override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms_));
    return kNext;
  }

 private:
  long long ms_;
};

// Sends the given bytes; stops when the peer is gone.
class SendBytes : public Step {
 public:
  explicit SendBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  Result Run(Link& link) const override {
    return link.send_all(bytes_.data(), bytes_.size()) ? kNext : kStop;
  }

 private:
  std::string bytes_;
};

// Sends n bytes of the shared pattern one at a time, a pause of `gap` ms before each, after
// reporting "trickle <server> <peer port> <n>": a peer that keeps a transfer alive without ever
// finishing it. Stops when the peer is gone.
class Trickle : public Step {
 public:
  Trickle(long long n, long long gap_ms) : n_(static_cast<uint64_t>(n)), gap_ms_(gap_ms) {}
  Result Run(Link& link) const override {
    emit_event(link.tag("trickle") + " " + std::to_string(n_));
    for (uint64_t i = 0; i < n_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms_));
      const char byte = pattern_byte(i);
      if (!link.send_all(&byte, 1)) return kStop;
    }
    return kNext;
  }

 private:
  uint64_t n_;
  long long gap_ms_;
};

// Reads n bytes and reports "read <server> <peer port> <n> <fnv1a hex>", or "read-short ..."
// with the count that arrived before the stream ended.
class Read : public Step {
 public:
  explicit Read(long long n) : n_(static_cast<size_t>(n)) {}
  Result Run(Link& link) const override {
    std::string buf(n_, '\0');
    size_t got = 0;
    if (!link.recv_exact(&buf[0], n_, &got)) {
      emit_event(link.tag("read-short") + " " + std::to_string(got));
      return kStop;
    }
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx",
                  static_cast<unsigned long long>(fnv1a(buf.data(), buf.size())));
    emit_event(link.tag("read") + " " + std::to_string(n_) + " " + hash);
    return kNext;
  }

 private:
  size_t n_;
};

bool unhex(const std::string& text, std::string* out) {
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    long long byte = 0;
    if (!parse_count("0x" + text.substr(i, 2), &byte)) return false;
    *out += static_cast<char>(byte);
  }
  return true;
}

const StepRegistrar silent("silent", without_arg([] { return std::make_unique<Silent>(); }));
const StepRegistrar close_step("close", without_arg([] { return std::make_unique<Close>(); }));
const StepRegistrar sleep_step("sleep", with_count([](long long ms) {
                                 return std::make_unique<Sleep>(ms);
                               }));
const StepRegistrar hold_step("hold", with_count([](long long ms) {
                                return std::make_unique<Hold>(ms);
                              }));
const StepRegistrar read_step("read",
                              with_count([](long long n) { return std::make_unique<Read>(n); }));
// n bytes of the shared pattern.
const StepRegistrar send_bytes("send-bytes", with_count([](long long n) {
                                 return std::make_unique<SendBytes>(
                                     pattern_bytes(static_cast<uint64_t>(n)));
                               }));
// "trickle=N/GAP_MS".
const StepRegistrar trickle("trickle",
                            [](const std::string& arg,
                               std::string*) -> std::unique_ptr<const Step> {
                              const std::vector<std::string> parts = split(arg, '/');
                              long long n = 0;
                              long long gap = 0;
                              if (parts.size() != 2 || !parse_count(parts[0], &n) ||
                                  !parse_count(parts[1], &gap) || n < 0 || gap < 0) {
                                return nullptr;
                              }
                              return std::make_unique<Trickle>(n, gap);
                            });
// Bytes written as hex, e.g. a malformed frame.
const StepRegistrar send_hex("send-hex",
                             [](const std::string& arg,
                                std::string*) -> std::unique_ptr<const Step> {
                               std::string bytes;
                               if (!unhex(arg, &bytes)) return nullptr;
                               return std::make_unique<SendBytes>(bytes);
                             });
// A frame prefix ("KVR:" and a total length) announcing any length, e.g. one out of bounds or
// one whose rest never comes.
const StepRegistrar send_length(
    "send-length", [](const std::string& arg, std::string*) -> std::unique_ptr<const Step> {
      long long n = 0;
      if (!parse_count(arg, &n) || n < INT32_MIN || n > UINT32_MAX) return nullptr;
      std::string prefix = "KVR:    ";
      com::zarq::kvr::gateway::put_be32(&prefix[4], static_cast<uint32_t>(n));
      return std::make_unique<SendBytes>(prefix);
    });

}  // namespace

}  // namespace kvr_test_gateway
