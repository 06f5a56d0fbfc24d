/*
 * Turns the stamped event lines of a gateway process into per-connection records and tallies them:
 * repeated and unsaved subscribe frames, whether the connection behind each reported success
 * received every saved id in time, and how long each silence took to be followed by a login.
 * connections_of runs on each process's events, and its Connection records feed the counting
 * functions; spread_of and describe summarize the durations.
 */
#include "soak_tally.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "support/gateway_events.h"

namespace relogin_soak {

namespace {

// rfind from position 0 can only match at the start, so this tests a prefix without searching the
// rest of the line.
bool starts_with(const std::string& line, const char* prefix) { return line.rfind(prefix, 0) == 0; }

// The client's port of an "accept NAME IP PORT" line.
std::string accepted_peer(const std::string& line) {
  // Words are split on whitespace and the fourth is the port; a line with fewer words leaves peer
  // empty.
  std::istringstream in(line);
  std::string word;
  std::string server;
  std::string ip;
  std::string peer;
  in >> word >> server >> ip >> peer;
  return peer;
}

}  // namespace

std::vector<Connection> connections_of(size_t process, const std::vector<StampedEvent>& events,
                                       Clock::time_point end) {
  std::vector<Connection> out;
  std::map<std::string, size_t> open;  // peer port -> its connection, while it lasts
  // Returns the open connection of a peer, or opens one at `at` that ends at `end` until a close
  // line says otherwise; the reference is good only until the next push_back into out.
  const auto connection = [&](const std::string& peer, Clock::time_point at) -> Connection& {
    const auto it = open.find(peer);
    if (it != open.end()) return out[it->second];
    // A line of a connection whose accept was not seen: counted from here on.
    Connection fresh;
    fresh.process = process;
    fresh.peer = peer;
    fresh.ended_at = end;
    fresh.login_at = at;
    // An index is stored, not a pointer, because push_back may move the vector's elements.
    open[peer] = out.size();
    out.push_back(std::move(fresh));
    return out.back();
  };
  for (const StampedEvent& event : events) {
    const std::string& line = event.line;
    if (starts_with(line, "accept ")) {
      // Erasing first makes a reused client port start a new connection instead of extending one
      // whose close line was never seen.
      open.erase(accepted_peer(line));
      connection(accepted_peer(line), event.at);
    } else if (starts_with(line, "login ")) {
      Connection& c = connection(kvr_test::peer_port(line), event.at);
      c.logged_in = true;
      c.login_at = event.at;
    } else if (starts_with(line, "subscribe ")) {
      Connection& c = connection(kvr_test::peer_port(line), event.at);
      c.subscribes.emplace_back(
          event.at, std::strtoll(kvr_test::field(line, "interaction").c_str(), nullptr, 10));
    } else if (starts_with(line, "closed ")) {
      const std::string peer = kvr_test::peer_port(line);
      const auto it = open.find(peer);
      if (it != open.end()) {
        // A close after `end` caps ended_at at end and does not count as closed while served.
        out[it->second].ended_at = std::min(event.at, end);
        out[it->second].closed_while_served = event.at < end;
        open.erase(it);
      }
    }
  }
  return out;
}

std::vector<long long> interaction_ids(const Connection& connection) {
  std::vector<long long> ids;
  for (const auto& subscribe : connection.subscribes) ids.push_back(subscribe.second);
  return ids;
}

Duplicates count_duplicates(const std::vector<Connection>& connections) {
  Duplicates out;
  for (const Connection& c : connections) {
    std::set<long long> seen;
    int again = 0;
    // insert reports false for an id already seen, so ids 5, 7, 5, 5 give again = 2.
    for (const long long id : interaction_ids(c)) again += seen.insert(id).second ? 0 : 1;
    out.frames += again;
    out.connections += again > 0 ? 1 : 0;
  }
  return out;
}

int count_unsaved(const std::vector<Connection>& connections, const std::set<long long>& saved) {
  int n = 0;
  for (const Connection& c : connections) {
    for (const long long id : interaction_ids(c)) n += saved.count(id) == 0 ? 1 : 0;
  }
  return n;
}

Losses count_losses(const std::vector<Connection>& connections,
                    const std::vector<Clock::time_point>& successes,
                    const std::set<long long>& saved, std::chrono::milliseconds bound) {
  Losses out;
  for (const Clock::time_point success : successes) {
    ++out.checked;
    const Connection* last = nullptr;
    for (const Connection& c : connections) {
      // Keeps the latest login at or before the success; because the comparison is strict, equal
      // login times keep the connection that comes first in the vector.
      if (c.logged_in && c.login_at <= success &&
          (last == nullptr || c.login_at > last->login_at)) {
        last = &c;
      }
    }
    if (last == nullptr) {
      ++out.no_connection;
      continue;
    }
    const Clock::time_point deadline = success + bound;
    std::set<long long> got;
    for (const auto& [at, id] : last->subscribes) {
      if (at <= deadline && saved.count(id) != 0) got.insert(id);
    }
    // got holds only saved ids, so the difference counts the saved ids that had not arrived by the
    // deadline: 4 saved with 3 arrived gives missing = 1. With nothing saved, missing is 0 and
    // every success is complete.
    const int missing = static_cast<int>(saved.size() - got.size());
    if (missing == 0) {
      ++out.complete;
      continue;
    }
    // A connection lasting to the deadline lost ids while alive; otherwise a close line while its
    // process served puts the loss on the client, and an end at the stop or at the soak's end puts
    // it on a restart.
    Shortfall& shortfall = last->ended_at >= deadline  ? out.lived
                           : last->closed_while_served ? out.by_client
                                                       : out.by_restart;
    ++shortfall.successes;
    shortfall.ids += missing;
  }
  return out;
}

std::vector<double> silences_to_login(const std::vector<StampedEvent>& events) {
  std::vector<double> out;
  for (size_t i = 0; i < events.size(); ++i) {
    if (!starts_with(events[i].line, "muted ")) continue;
    // Only the first login after a muted line counts, so two muted lines before one login both
    // measure up to that login.
    for (size_t j = i + 1; j < events.size(); ++j) {
      if (starts_with(events[j].line, "login ")) {
        out.push_back(std::chrono::duration<double>(events[j].at - events[i].at).count());
        break;
      }
    }
  }
  return out;
}

Spread spread_of(std::vector<double> seconds) {
  Spread out;
  out.n = seconds.size();
  if (seconds.empty()) return out;
  std::sort(seconds.begin(), seconds.end());
  const auto rank = [&](double share) {
    // Nearest rank: with 10 values, 0.9 gives rank 9, the ninth smallest; with one value, 0.5
    // gives ceil(0.5) = 1; max(r, 1) keeps a rank of 0 from reading before the start.
    const size_t r = static_cast<size_t>(std::ceil(share * static_cast<double>(seconds.size())));
    return seconds[std::max<size_t>(r, 1) - 1];
  };
  out.median = rank(0.5);
  out.p90 = rank(0.9);
  out.max = seconds.back();
  return out;
}

std::string describe(const Spread& spread) {
  if (spread.n == 0) return "n=0";
  char text[128];
  // snprintf cuts the text at 128 bytes rather than writing past the buffer.
  std::snprintf(text, sizeof text, "n=%zu median=%.2fs p90=%.2fs max=%.2fs", spread.n,
                spread.median, spread.p90, spread.max);
  return text;
}

}  // namespace relogin_soak
