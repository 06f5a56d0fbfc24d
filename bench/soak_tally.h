#ifndef KVR_BENCH_SOAK_TALLY_H
#define KVR_BENCH_SOAK_TALLY_H

#include <chrono>
#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "soak_gateway.h"

namespace relogin_soak {

// What the soak makes of the gateway's events: the data connections, the subscribe frames each
// received (by interaction id), and whether the connection a reported success belongs to got
// every saved subscription.

// One data connection as a gateway process saw it.
struct Connection {
  size_t process = 0;  // the index of the gateway process, in start order
  std::string peer;    // the client's port
  bool logged_in = false;
  Clock::time_point login_at;
  // Its "closed" line, else the stop of its process (or the end of the soak, if earlier).
  Clock::time_point ended_at;
  // A "closed" line came while the process served: the client ended it (or it broke), not a
  // restart.
  bool closed_while_served = false;
  std::vector<std::pair<Clock::time_point, long long>> subscribes;  // arrival, interaction id
};

// The connections of one process, in the order they were accepted; none ends after `end`.
std::vector<Connection> connections_of(size_t process, const std::vector<StampedEvent>& events,
                                       Clock::time_point end);

// The interaction ids of a connection's subscribe frames, in arrival order.
std::vector<long long> interaction_ids(const Connection& connection);

// Subscribe frames whose interaction id came before on the same connection, and the number of
// connections that had any.
struct Duplicates {
  int frames = 0;
  int connections = 0;
};
Duplicates count_duplicates(const std::vector<Connection>& connections);

// Frames whose interaction id is not one of `saved`.
int count_unsaved(const std::vector<Connection>& connections, const std::set<long long>& saved);

// For each reported success: the connection it belongs to is the last one logged in by then.
// Complete when that connection received every saved id within `bound` after the success, else
// it lost the ids it lacked; those are told apart by what became of the connection within the
// bound: it lived on, a restart ended it, or the client ended it (a newer login of its own),
// since a replay still under way when it ended might have finished had it lived.
struct Shortfall {
  int successes = 0;
  int ids = 0;  // the saved ids their connections lacked, summed
};
struct Losses {
  int checked = 0;
  int complete = 0;
  int no_connection = 0;  // nothing logged in before the success
  Shortfall lived;
  Shortfall by_restart;
  Shortfall by_client;
  Shortfall all() const {
    return {lived.successes + by_restart.successes + by_client.successes,
            lived.ids + by_restart.ids + by_client.ids};
  }
};
Losses count_losses(const std::vector<Connection>& connections,
                    const std::vector<Clock::time_point>& successes,
                    const std::set<long long>& saved, std::chrono::milliseconds bound);

// From each "muted" line of one process (a connection fell silent) to the next login there, in
// seconds; a silence with no login after it gives nothing.
std::vector<double> silences_to_login(const std::vector<StampedEvent>& events);

// Median, 90th percentile (nearest rank) and maximum of some durations in seconds.
struct Spread {
  size_t n = 0;
  double median = 0;
  double p90 = 0;
  double max = 0;
};
Spread spread_of(std::vector<double> seconds);
std::string describe(const Spread& spread);

}  // namespace relogin_soak

#endif
