// --http [HOST:]PORT: the station's health for a browser, scripts and Prometheus. The
// run publishes its counters to a Station now and then from the frame walk and registers
// it with file output for the file events and with the products for the product events;
// it serves a dashboard page, a JSON status, metrics and the products folder read-only
// from threads of its own, and tells each change of the link's condition on standard
// error (and, once at start, that an address other than loopback has no access control). Builds without the HTTP library have StartStation refuse with what to install.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "common/file_event.h"
#include "common/status.h"
#include "http/link_state.h"
#include "report/product_figures.h"
#include "report/summary.h"

namespace lrit {

struct station_options {
  std::string address;     // [HOST:]PORT as the user gave it; HOST defaults to 127.0.0.1
  std::string served_dir;  // what /products/ serves (it must exist); empty: nothing
  link_thresholds thresholds;
  // Prints one line (given without its "\n") on standard error. Called from the frame
  // walk's thread or the station's own, one call at a time.
  std::function<void(const std::string&)> message;
};

// The latest products come from the product events (a product's paths are relative to the
// served folder), the newest of each satellite, region, channel and kind.
class Station : public FileConsumer, public ProductEventConsumer {
 public:
  // From the frame walk, at a modest rate (about once a second) and at the end: the run's
  // counters as they stand. Reads vc_stats on the caller's thread; takes a lock that the
  // server threads hold only to copy, never while they talk to a client.
  virtual void Publish(const input_figures& input) = 0;
  // Where it listens, as http://HOST:PORT/.
  virtual std::string Url() const = 0;
};

// Whether this build serves --http at all.
extern const bool HTTP_AVAILABLE;

// "[HOST:]PORT" as a host (127.0.0.1 when not given) and a port (0: any free one).
Result<std::pair<std::string, int>> ParseHttpAddress(const std::string& text);

// Whether a --http host is reachable from this machine only: 127.0.0.0/8, ::1 (also as
// ::ffff:127.x.x.x) or "localhost". Anything else, a name included, is taken as the network.
// (Builds with the station only.)
bool IsLoopbackHost(const std::string& host);

// Listens on the address and starts serving; the failure says why (a bad address, a port
// in use, a build without the HTTP library).
Result<std::unique_ptr<Station>> StartStation(const station_options& options);

}  // namespace lrit
