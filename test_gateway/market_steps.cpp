// The "market" step: a data server after the login. It answers heartbeats, subscriptions,
// playback and market-data queries as its options say, and pushes records, single or in
// LZ4-compressed streams, at a set rate (see market_options.h).
//
// Events: "subscribe <server> <peer port> n=N action=A interaction=I frame=HEX" with the whole
// frame as received, "playback <server> <peer port> task=T sort=S func=F type=D exrights=E
// ids=A+B", "query <server> <peer port> type=Q interaction=I", "pushed <server> <peer port> N"
// when the pushes are done, "closed-after-sub <server> <peer port>", "muted <server> <peer port>"
// when the connection goes silent, and then "heartbeat <server> <peer port>" for each heartbeat
// request it reads.
#include <lz4.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "events.h"
#include "market_options.h"
#include "record_maker.h"
#include "session_frames.h"
#include "step.h"
#include "subscriptions.h"

namespace kvr_test_gateway {

namespace {

namespace model = com::zarq::kvr::vantrel::model;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kRefuseCode = 4001;

std::string to_hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// `list` as a compressed stream carries it: LZ4 data and the original length; false when LZ4
// fails.
bool compress_into(const model::MarketDataList& list, model::MarketDataStream* stream) {
  const std::string plain = list.SerializeAsString();
  std::string packed(static_cast<size_t>(LZ4_compressBound(static_cast<int>(plain.size()))), '\0');
  const int size = LZ4_compress_default(plain.data(), &packed[0], static_cast<int>(plain.size()),
                                        static_cast<int>(packed.size()));
  if (size <= 0) return false;
  packed.resize(static_cast<size_t>(size));
  stream->set_iscompressed(true);
  stream->set_originallength(static_cast<int>(plain.size()));
  stream->set_compresseddata(std::move(packed));
  return true;
}

int64_t system_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One connection's run of the step.
class MarketSession {
 public:
  MarketSession(Link& link, const MarketOptions& o)
      : link_(link),
        o_(o),
        pushes_(o.type, static_cast<size_t>(o.size), o.widest),
        answers_(o.type, 0) {}

  Step::Result Run() {
    const Clock::time_point end = Clock::now() + milliseconds(o_.duration_ms);
    Clock::time_point next_beat = Clock::now() + milliseconds(o_.beat_ms);
    if (o_.push_at_login) StartPushing();
    if (o_.push_count == 0) {
      std::string answers;
      while (answered_logins_ < o_.login_answers) AppendLoginAnswer(answers);
      if (!answers.empty() && !link_.send_all(answers.data(), answers.size())) return Step::kStop;
    }
    for (;;) {
      const Clock::time_point now = Clock::now();
      if (o_.duration_ms > 0 && now >= end) return Step::kNext;
      if (o_.beat_ms > 0 && now >= next_beat) {
        if (!muted_ && !send_server_heartbeat(link_)) return Step::kStop;
        next_beat += milliseconds(o_.beat_ms);
      }
      if (pushing_ && !muted_ && !PushDue(now)) return Step::kStop;
      Clock::time_point wake = now + milliseconds(100);
      if (o_.duration_ms > 0) wake = std::min(wake, end);
      if (o_.beat_ms > 0) wake = std::min(wake, next_beat);
      if (pushing_) wake = std::min(wake, next_push_);
      const auto wait = std::chrono::duration_cast<milliseconds>(wake - Clock::now()).count();
      pollfd p{link_.fd(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::max<long long>(wait, 0))) <= 0) continue;
      std::string frame;
      if (!link_.read_frame(frame)) {
        emit_event(link_.tag("eof"));
        return Step::kStop;
      }
      if (!Answer(frame)) return Step::kStop;
      if (o_.close_after_subscribes > 0 && answered_subscribes_ >= o_.close_after_subscribes) {
        emit_event(link_.tag("closed-after-sub"));
        return Step::kStop;
      }
    }
  }

 private:
  bool Answer(const std::string& frame) {
    VantrelMessage request(true);
    const int rc = request.Decode(frame.data(), static_cast<int>(frame.size()));
    if (rc != 0 || request.body() == nullptr) {
      emit_event(link_.tag("decode-failed") + " " + std::to_string(rc));
      return false;
    }
    const model::MessageBody& body = *request.body();
    if (muted_) {
      // Read, reported and never answered.
      if (body.type() == model::MD_SUBSCRIBE_REQUEST) ReportSubscribe(body, frame);
      if (body.type() == model::HEARTBEAT_REQUEST) emit_event(link_.tag("heartbeat"));
      return true;
    }
    switch (body.type()) {
      case model::HEARTBEAT_REQUEST:
        return link_.write_message(
            make_reply(link_, model::HEARTBEAT_RESPONSE, body.interactionid()));
      case model::MD_SUBSCRIBE_REQUEST:
        return AnswerSubscribe(body, frame);
      case model::PLAYBACK_REQUEST:
        return AnswerPlayback(body, frame);
      case model::MD_QUERY_REQUEST:
        return AnswerQuery(body, frame);
      default:
        emit_event(link_.tag("unexpected") + " type=" + std::to_string(body.type()));
        return true;
    }
  }

  // The subscribe request's event; counts it.
  void ReportSubscribe(const model::MessageBody& body, const std::string& frame) {
    ++subscribes_;
    emit_event(link_.tag("subscribe") + " n=" + std::to_string(subscribes_) +
               " action=" + std::to_string(body.mdsubscriberequest().subscribeactiontype()) +
               " interaction=" + std::to_string(body.interactionid()) + " frame=" + to_hex(frame));
  }

  bool AnswerSubscribe(const model::MessageBody& body, const std::string& frame) {
    const std::string& policy = policy_at(o_.subscribe, subscribes_);
    ReportSubscribe(body, frame);
    if (o_.mute_at_subscribe > 0 && static_cast<long long>(subscribes_) >= o_.mute_at_subscribe) {
      muted_ = true;
      emit_event(link_.tag("muted"));
      return true;
    }
    if (policy == "silent") return true;
    if (o_.subscribe_delay_ms > 0) std::this_thread::sleep_for(milliseconds(o_.subscribe_delay_ms));
    VantrelMessage reply = make_reply(link_, model::MD_SUBSCRIBE_RESPONSE, body.interactionid());
    model::MDSubscribeResponse* response = reply.body()->mutable_mdsubscriberesponse();
    response->set_issuccess(policy == "accept");
    if (policy == "refuse") {
      response->mutable_errorcontext()->set_errorcode(kRefuseCode);
      response->mutable_errorcontext()->set_message("subscribe refused");
    }
    if (!link_.write_message(reply)) return false;
    ++answered_subscribes_;
    if (policy == "accept" && !o_.push_at_login) {
      subscriptions_.Apply(body.mdsubscriberequest());
      FollowSubscriptions();
    }
    return true;
  }

  // Pushes only the securities the subscriptions name, pausing while they name none.
  void FollowSubscriptions() {
    subscribed_ids_.clear();
    for (const auto& id : o_.ids) {
      if (subscriptions_.Names(id, o_.type)) subscribed_ids_.push_back(id);
    }
    if (subscribed_ids_.empty()) {
      pushing_ = false;
    } else if (!pushing_) {
      StartPushing();
    }
  }

  bool AnswerPlayback(const model::MessageBody& body, const std::string& frame) {
    const model::PlaybackRequest& request = body.playbackrequest();
    const std::string& policy = policy_at(o_.playback, playbacks_++);
    std::string ids;
    for (const auto& id : request.zarqsecurityids()) ids += (ids.empty() ? "" : "+") + id;
    emit_event(link_.tag("playback") + " task=" + request.taskid() +
               " sort=" + std::to_string(request.sorttype()) +
               " func=" + std::to_string(request.replayfunctype()) +
               " type=" + std::to_string(request.replaydatatype()) + " exrights=" +
               std::to_string(request.exrightstype()) + " ids=" + ids + " frame=" + to_hex(frame));
    if (policy == "silent") return true;
    const bool control = policy == "control" || policy == "control-refuse";
    VantrelMessage reply =
        make_reply(link_, control ? model::PLAYBACK_CONTROL_RESPONSE : model::PLAYBACK_RESPONSE,
                   body.interactionid());
    const bool success = policy == "accept" || policy == "control";
    model::VantrelErrorContext* error = nullptr;
    if (control) {
      model::PlaybackControlResponse* response = reply.body()->mutable_playbackcontrolresponse();
      response->set_taskid(request.taskid());
      response->set_issuccess(success);
      error = response->mutable_errorcontext();
    } else if (policy != "neither") {
      model::PlaybackResponse* response = reply.body()->mutable_playbackresponse();
      response->set_taskid(request.taskid());
      response->set_issuccess(success);
      error = response->mutable_errorcontext();
    }
    if (error != nullptr && !success) {
      error->set_errorcode(kRefuseCode);
      error->set_message("playback refused");
    }
    if (!link_.write_message(reply)) return false;
    return policy != "accept" || SendPlaybackTask(request);
  }

  bool SendStatus(const std::string& task, model::EPlaybackTaskStatus status, int percent) {
    VantrelMessage message = make_reply(link_, model::PLAYBACK_STATUS, 0);
    model::PlaybackStatus* out = message.body()->mutable_playbackstatus();
    out->set_taskid(task);
    out->set_taskstatus(status);
    out->set_replaypercent(percent);
    return link_.write_message(message);
  }

  bool SendPlaybackTask(const model::PlaybackRequest& request) {
    const std::string& task = request.taskid();
    if (!SendStatus(task, model::RUNNING, 0)) return false;
    const int type = request.replaydatatype() != 0 ? request.replaydatatype() : o_.type;
    const RecordMaker records(type, 0);
    for (long long n = 1; n <= o_.playback_payloads; ++n) {
      VantrelMessage message = make_reply(link_, model::PLAYBACK_PAYLOAD, 0);
      model::PlaybackPayload* payload = message.body()->mutable_playbackpayload();
      payload->set_taskid(task);
      model::MarketDataStream* stream = payload->mutable_marketdatastream();
      stream->set_serial(static_cast<int>(n));
      stream->set_totalnumber(static_cast<int>(o_.playback_payloads));
      stream->set_isfinished(n == o_.playback_payloads);
      for (long long r = 0; r < o_.playback_records; ++r) {
        const std::string id =
            request.zarqsecurityids_size() > 0
                ? request.zarqsecurityids(static_cast<int>(r % request.zarqsecurityids_size()))
                : o_.ids[0];
        records.Make(id, ++playback_seq_, 0, stream->mutable_marketdatalist()->add_marketdatas());
      }
      if (o_.playback_compressed) {
        const model::MarketDataList list = stream->marketdatalist();
        stream->clear_marketdatalist();
        if (!compress_into(list, stream)) return false;
      }
      if (!link_.write_message(message)) return false;
    }
    return SendStatus(task, model::COMPLETED, 100);
  }

  bool AnswerQuery(const model::MessageBody& body, const std::string& frame) {
    const model::MDQueryRequest& request = body.mdqueryrequest();
    emit_event(link_.tag("query") + " type=" + std::to_string(request.querytype()) +
               " interaction=" + std::to_string(body.interactionid()) + " frame=" + to_hex(frame));
    const std::string id =
        request.zarqsecurityids_size() > 0 ? request.zarqsecurityids(0) : o_.ids[0];
    for (const std::string& item : o_.query) {
      VantrelMessage reply = make_reply(link_, model::MD_QUERY_RESPONSE, body.interactionid());
      if (item != "e") {
        model::MDQueryResponse* response = reply.body()->mutable_mdqueryresponse();
        response->set_querytype(request.querytype());
        response->set_issuccess(item != "x");
        if (item == "x") {
          response->mutable_errorcontext()->set_errorcode(kRefuseCode);
          response->mutable_errorcontext()->set_message("query failed");
        } else {
          const bool finished = item.back() == 'f';
          const int serial = std::stoi(finished ? item.substr(0, item.size() - 1) : item);
          model::MarketDataStream* stream = response->mutable_marketdatastream();
          stream->set_serial(serial);
          stream->set_isfinished(finished);
          answers_.Make(id, serial, 0, stream->mutable_marketdatalist()->add_marketdatas());
        }
      }
      if (!link_.write_message(reply)) return false;
    }
    return true;
  }

  // Starts, or after a pause resumes, the pushes at the set rate.
  void StartPushing() {
    if (pushed_ >= o_.push_count) return;
    pushing_ = true;
    next_push_ = Clock::now();
    push_start_ =
        next_push_ - std::chrono::nanoseconds(o_.rate > 0 ? pushed_ * 1000000000LL / o_.rate : 0);
  }

  // Sends the pushes that are due by `now` (all of them without a rate, between reads of the
  // connection). False when the peer is gone.
  bool PushDue(Clock::time_point now) {
    const long long batch = o_.stream > 0 ? o_.stream : 1;
    // The frames due now go out in one write.
    std::string frames;
    int made = 0;
    while (pushed_ < o_.push_count && next_push_ <= now) {
      if (answered_logins_ < o_.login_answers) AppendLoginAnswer(frames);
      const long long n = std::min(batch, o_.push_count - pushed_);
      if (!(o_.stream > 0 ? PushStream(n, frames) : PushOne(frames))) return false;
      pushed_ += n;
      if (o_.rate > 0) {
        next_push_ = push_start_ + std::chrono::nanoseconds(pushed_ * 1000000000LL / o_.rate);
      } else if (++made >= 64) {
        break;  // look at the connection between bursts
      }
    }
    if (!frames.empty() && !link_.send_all(frames.data(), frames.size())) return false;
    if (pushed_ >= o_.push_count) {
      pushing_ = false;
      emit_event(link_.tag("pushed") + " " + std::to_string(pushed_));
    }
    return true;
  }

  // A login answer, which the client no longer waits for, into `frames`.
  void AppendLoginAnswer(std::string& frames) {
    VantrelMessage answer = make_reply(link_, model::LOGIN_RESPONSE, 0);
    answer.body()->mutable_loginresponse()->set_issuccess(true);
    link_.append_message(answer, frames);
    ++answered_logins_;
  }

  // The next record into `out`; `made` when `out` holds a record made before.
  void NextRecord(model::MarketData* out, bool made) {
    static const std::string kNotUtf8("\xff\xfe", 2);
    const std::vector<std::string>& ids = o_.push_at_login ? o_.ids : subscribed_ids_;
    ++record_seq_;
    const bool bad = std::find(o_.bad.begin(), o_.bad.end(), record_seq_) != o_.bad.end();
    const std::string& id = bad ? kNotUtf8 : ids[static_cast<size_t>(record_seq_ - 1) % ids.size()];
    const int64_t stamp = o_.stamp ? system_ns() : 0;
    if (made) {
      pushes_.Renumber(id, static_cast<int32_t>(record_seq_), stamp, out);
    } else {
      pushes_.Make(id, static_cast<int32_t>(record_seq_), stamp, out);
    }
  }

  // One message and one list serve every push: a server that builds each frame anew cannot
  // push as fast as a client takes them. When only the number changes from one record of a
  // security to its next, the security's frame before is sent again with the new number written
  // into it for as long as the number's encoding keeps its length, so that the client, not this
  // server, bounds the rate.
  bool PushOne(std::string& frames) {
    const bool only_number_changes =
        o_.push_at_login && !o_.ids.empty() && !o_.stamp && o_.bad.empty();
    const auto next = static_cast<uint32_t>(record_seq_ + 1);
    Template* last = only_number_changes ? &templates_[(next - 1) % o_.ids.size()] : nullptr;
    if (last != nullptr && last->number_length != 0 && varint_length(next) == last->number_length) {
      ++record_seq_;
      const size_t at = frames.size() + last->number_at;
      frames += last->frame;
      write_varint(next, &frames[at]);
      return true;
    }
    const bool made = single_ != nullptr;
    if (!made) {
      single_ = std::make_unique<VantrelMessage>(make_reply(link_, model::PUSH_MARKET_DATA, 0));
    }
    NextRecord(single_->body()->mutable_pushmarketdata(), made);
    const size_t start = frames.size();
    if (!link_.append_message(*single_, frames)) return false;
    if (last != nullptr) FindNumber(frames.substr(start), last);
    return true;
  }

  // A single push made whole, and where its record's number lies in it (length 0: the next
  // push of its security is made whole).
  struct Template {
    std::string frame;
    size_t number_at = 0;
    size_t number_length = 0;
  };

  static size_t varint_length(uint32_t value) {
    size_t n = 1;
    for (; value >= 0x80; value >>= 7) ++n;
    return n;
  }

  static void write_varint(uint32_t value, char* out) {
    for (; value >= 0x80; value >>= 7) *out++ = static_cast<char>((value & 0x7f) | 0x80);
    *out = static_cast<char>(value);
  }

  // Where the number of the record in `frame` (the last one made) lies: the only bytes that
  // change when the frame is made with another number of the same length whose every 7-bit
  // group differs. Without a clear answer the security's frames are made whole.
  void FindNumber(const std::string& frame, Template* out) {
    out->number_length = 0;
    const auto seq = static_cast<uint32_t>(record_seq_);
    const size_t length = varint_length(seq);
    uint32_t other = 0;
    for (size_t group = 0; group < length; ++group) {
      uint32_t bits = ((seq >> (7 * group)) & 0x7f) ^ 1;
      if (group + 1 == length && bits == 0) bits = 2;  // the top group keeps the length
      other |= bits << (7 * group);
    }
    const std::string& id = o_.ids[(seq - 1) % o_.ids.size()];
    model::MarketData* record = single_->body()->mutable_pushmarketdata();
    pushes_.Renumber(id, static_cast<int32_t>(other), 0, record);
    std::string other_frame;
    const bool made = link_.append_message(*single_, other_frame);
    pushes_.Renumber(id, static_cast<int32_t>(seq), 0, record);
    if (!made || other_frame.size() != frame.size()) return;
    size_t first = 0;
    while (first < frame.size() && frame[first] == other_frame[first]) ++first;
    size_t last = frame.size();
    while (last > first && frame[last - 1] == other_frame[last - 1]) --last;
    if (last - first != length) return;
    out->frame = frame;
    out->number_at = first;
    out->number_length = length;
  }

  bool PushStream(long long n, std::string& frames) {
    model::MarketDataList& list = stream_list_;
    const bool made = list.marketdatas_size() == n;
    if (!made) list.Clear();
    for (long long i = 0; i < n; ++i) {
      NextRecord(made ? list.mutable_marketdatas(static_cast<int>(i)) : list.add_marketdatas(),
                 made);
    }
    VantrelMessage message = make_reply(link_, model::PUSH_MARKET_DATA_STREAM, 0);
    model::MarketDataStream* stream = message.body()->mutable_pushmarketdatastream();
    if (!compress_into(list, stream)) return false;
    stream->set_totalnumber(static_cast<int>(n));
    return link_.append_message(message, frames);
  }

  Link& link_;
  const MarketOptions& o_;
  const RecordMaker pushes_;
  const RecordMaker answers_;
  size_t subscribes_ = 0;
  long long answered_subscribes_ = 0;
  size_t playbacks_ = 0;
  int32_t playback_seq_ = 0;
  Subscriptions subscriptions_;
  std::vector<std::string> subscribed_ids_;  // of o_.ids, those the subscriptions name
  bool pushing_ = false;
  bool muted_ = false;  // gone silent: sends nothing more
  long long pushed_ = 0;
  long long record_seq_ = 0;
  long long answered_logins_ = 0;
  Clock::time_point push_start_;
  Clock::time_point next_push_;
  std::unique_ptr<VantrelMessage> single_;
  // By security, in the order of the pushes' ids.
  std::vector<Template> templates_ = std::vector<Template>(o_.ids.size());
  model::MarketDataList stream_list_;
};

class Market : public Step {
 public:
  explicit Market(MarketOptions options) : options_(std::move(options)) {}
  Result Run(Link& link) const override { return MarketSession(link, options_).Run(); }

 private:
  MarketOptions options_;
};

const StepRegistrar market(
    "market", [](const std::string& arg, std::string* error) -> std::unique_ptr<const Step> {
      MarketOptions options;
      if (!parse_market_options(arg, &options, error)) return nullptr;
      if (!RecordMaker(options.type, 0, options.widest).ok()) {
        *error = "market type " + std::to_string(options.type) +
                 (options.widest ? " has no widest record" : " names no record");
        return nullptr;
      }
      return std::make_unique<Market>(std::move(options));
    });

}  // namespace

}  // namespace kvr_test_gateway
