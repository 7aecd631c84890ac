/*
 * Turns one station snapshot into the two texts a client can ask for: StatusJson builds a JSON
 * document and MetricsText writes the Prometheus text format. Both take their figures from the
 * snapshot passed in and measure ages against its own `now`, so the values within one answer agree
 * with each other. The small helpers format times, ages and file entries, and sum the channels.
 * Parts of the input that may be absent are handled differently: the JSON keeps their key with
 * null, while the metrics leave the families out. The per-channel counters of both come from the
 * table CHANNEL_COUNTERS.
 */
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "common/damage.h"
#include "report/coding_json.h"
#include "http/link_state.h"
#include "http/served_files.h"
#include "http/snapshot.h"

namespace lrit {

namespace {

using nlohmann::json;

// The constellation's points served at most: the latest symbols.
constexpr size_t kConstellationServed = 2048;

// Seconds since the Unix epoch as UTC text. The cast drops the fraction, so 1.9 gives
// 1970-01-01T00:00:01Z. A four-digit year takes 20 characters and the terminator, which fits the
// buffer.
std::string Iso(double seconds) {
  const time_t t = static_cast<time_t>(seconds);
  tm fields;
  gmtime_r(&t, &fields);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields);
  return text;
}

// A time later than the snapshot counts as age 0, so no negative age is served: with `now` 100, a
// time of 97.5 gives 2.5 and a time of 101 gives 0.
double Age(const station_snapshot& s, double at) { return at > s.now ? 0.0 : s.now - at; }

// Sums the same per-channel entries that are served one by one, so the totals need no counter of
// their own.
channel_stats Total(const station_snapshot& s) { return SumStats(s.channels.data(), VCID_COUNT); }

// Gives the time both as a date and as an age, so that a reader whose clock is off can still tell
// how old the file is.
json File(const station_snapshot& s, const file_seen& f) {
  json j = {{"vc", f.vc},
            {"name", f.name},
            {"kind", f.kind},
            {"time", Iso(f.at)},
            {"age_seconds", Age(s, f.at)}};
  // `damage` and `what` appear only when there is something to tell; a reader has to test for the
  // key, not for null.
  if (f.damage != 0) j["damage"] = DamageText(f.damage);
  if (!f.what.empty()) j["what"] = f.what;
  return j;
}

// Expects the snapshot's list oldest first and walks it backwards.
json Files(const station_snapshot& s, const std::vector<file_seen>& files) {
  // An explicit array, because a default json value is null: an empty list is then served as []
  // and not as null.
  json list = json::array();
  // Newest first, as a person reads a list of recent events.
  for (auto it = files.rbegin(); it != files.rend(); ++it) list.push_back(File(s, *it));
  return list;
}

}  // namespace

std::string StatusJson(const station_snapshot& s) {
  const channel_stats total = Total(s);
  json channels = json::array();
  for (int vc = 0; vc < VCID_COUNT; ++vc) {
    const channel_stats& c = s.channels[vc];
    // Channels without frames are skipped, so the position in the array is not the channel number.
    // With frames on channels 0 and 63 only, the second entry has `vc` 63.
    if (c.frames == 0) continue;
    json j = {{"vc", vc}};
    // Each table entry pairs a name with a pointer to a member of channel_stats. The name becomes
    // the JSON key here and part of the metric name in MetricsText, so renaming an entry changes
    // both outputs.
    for (const channel_counter& f : CHANNEL_COUNTERS) j[f.name] = c.*f.field;
    const file_seen& last = s.last_file[vc];
    // An empty name marks a channel that has had no file yet; it is served as null.
    j["last_file"] = last.name.empty() ? json(nullptr) : File(s, last);
    channels.push_back(std::move(j));
  }
  json products = json::array();
  // Only the relative path is percent-encoded; the prefix is added afterwards. An empty path gives
  // null, so a client gets no link to a file that is not there.
  const auto url = [](const std::string& relative) {
    return relative.empty() ? json(nullptr) : json("/products/" + PercentEncodePath(relative));
  };
  // Kept in the snapshot's order, unlike the file lists: MetricsText takes the front of this list
  // as the newest product.
  for (const product_seen& p : s.products) {
    const product_event& e = p.event;
    // `time_ms` is in milliseconds and is divided as a double before Iso drops the fraction: 1500
    // becomes 1.5 and is shown as second 1. `product_time` comes from the event itself, while
    // `time` and the age come from the entry's `at`.
    products.push_back({{"name", e.path},
                        {"satellite", e.satellite},
                        {"region", e.region},
                        {"channel", e.channel},
                        {"kind", e.kind},
                        {"handler", e.handler},
                        {"url", url(e.path)},
                        {"enhanced_url", url(e.enhanced)},
                        {"thumbnail_url", url(e.thumbnail)},
                        {"sidecar_url", url(e.sidecar)},
                        {"complete", e.complete},
                        {"product_time", Iso(static_cast<double>(e.time_ms) / 1000)},
                        {"time", Iso(p.at)},
                        {"age_seconds", Age(s, p.at)}});
  }
  // Served under the key `products`, while the list built above goes out as `latest_products`.
  // Stays null when the input carries no product figures.
  json product_counts = nullptr;
  if (s.input.products) {
    const product_figures& f = *s.input.products;
    product_counts = {{"written", f.written},   {"partial", f.partial}, {"rewritten", f.rewritten},
                      {"filtered", f.filtered}, {"skipped", f.skipped}, {"failed", f.failed},
                      {"left_out", f.left_out}};
  }
  json coding = nullptr;
  if (s.input.coding) {
    const coding::link_figures& c = *s.input.coding;
    coding = CodingJson(c);
    // Without the test, a value of 0 would be served as a date in 1970.
    coding["last_lock_change"] = c.last_lock_change > 0 ? json(Iso(c.last_lock_change)) : json(nullptr);
    coding["history"] = {{"bucket_seconds", s.history_bucket},
                         {"esn0_db", s.esn0_history},
                         {"viterbi_corrected_per_second", s.viterbi_history},
                         {"rs_corrected_per_second", s.rs_history},
                         {"frames_failed_per_second", s.failed_history}};
  }
  json signal = nullptr;
  if (s.input.signal) {
    const signal_figures& g = *s.input.signal;
    signal = SignalJson(g);
    // Rounded: three decimals place a point within a pixel of any drawing, and keep the
    // answer small (tens of kB) for a station on a Pi refreshing every few seconds.
    const auto rounded = [](double v, double scale) {
      // The scale sets the decimals: 0.12345 with 1000 gives 0.123, and -3.14159 with 10 gives
      // -3.1. A value that is not finite has no JSON number and becomes null.
      return std::isfinite(v) ? json(std::round(v * scale) / scale) : json(nullptr);
    };
    json points = json::array();
    // Keeps the end of the list: of 5000 points it starts at 2952 and serves 2048. The comparison
    // comes first because the sizes are unsigned, and subtracting from a shorter list would wrap
    // round to a huge index.
    const size_t first = g.constellation.size() > kConstellationServed
                             ? g.constellation.size() - kConstellationServed
                             : 0;
    for (size_t i = first; i < g.constellation.size(); ++i)
      points.push_back({rounded(g.constellation[i][0], 1000), rounded(g.constellation[i][1], 1000)});
    signal["constellation"] = std::move(points);
    json bins = json::array();
    for (const float db : g.spectrum) bins.push_back(rounded(db, 10));
    signal["spectrum"] = std::move(bins);
    signal["history"] = {{"bucket_seconds", s.history_bucket},
                         {"esn0_db", s.demod_esn0_history},
                         {"carrier_offset_hz", s.carrier_offset_history}};
  }
  // The nested pairs become objects because each starts with a string. This json type sorts its
  // keys, so the order written here is not the order served. The file rates are multiplied by 60
  // to become files per minute: 0.05 is served as 3. The parts built above are moved in and must
  // not be used after this.
  json doc = {
      {"time", Iso(s.now)},
      {"started", Iso(s.started)},
      {"uptime_seconds", Age(s, s.started)},
      {"link_state", s.link_state},
      {"link_state_since", Iso(s.link_since)},
      {"frames", s.input.frames},
      {"fill_frames", s.channels[FILL_VCID].frames},
      {"bytes", s.input.bytes},
      {"files_completed", total.files_completed},
      {"files_damaged", total.files_damaged},
      {"files_unfinished", total.files_unfinished},
      {"files_failed", total.files_failed},
      {"files_lost", total.files_lost},
      {"input",
       {{"bad_sync_markers", s.input.bad_markers},
        {"partial_records", s.input.partial_records},
        {"frames_left_out", s.input.left_out},
        {"datagrams_dropped", s.input.datagrams_dropped}}},
      {"rates",
       {{"frames_per_second", {{"minute", s.frames_rate_minute}, {"hour", s.frames_rate_hour}}},
        {"files_per_minute",
         {{"minute", s.files_rate_minute * 60}, {"hour", s.files_rate_hour * 60}}}}},
      {"history", {{"bucket_seconds", s.history_bucket}, {"frames_per_second", s.history}}},
      {"total", [&] {
         // A lambda called on the spot, since a loop cannot stand inside an initializer list.
         json j;
         for (const channel_counter& f : CHANNEL_COUNTERS) j[f.name] = total.*f.field;
         return j;
       }()},
      {"channels", std::move(channels)},
      {"products", std::move(product_counts)},
      {"latest_products", std::move(products)},
      {"recent_files", Files(s, s.recent)},
      {"damaged_files", Files(s, s.trouble)},
      {"coding", std::move(coding)},
      {"signal", std::move(signal)},
  };
  // Compact, on one line, with UTF-8 left unescaped. The default error handler throws on a string
  // that is not valid UTF-8; `replace` puts the replacement character there, so one odd file name
  // does not cost the whole answer.
  return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string MetricsText(const station_snapshot& s) {
  std::string out;
  // Scratch space for one sample line, overwritten by each and appended to `out` at once. Help
  // texts go straight to `out`, so their length is not bound by it.
  char line[256];
  // Writes the header that must stand once before a family's samples. Families with labels call it
  // directly and then add their own samples; `counter` and `gauge` cover those with a single
  // sample.
  const auto family = [&](const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
  };
  const auto counter = [&](const char* name, const char* help, uint64_t value) {
    family(name, "counter", help);
    std::snprintf(line, sizeof line, "%s %" PRIu64 "\n", name, value);
    out += line;
  };
  // Three decimals keep a timestamp to the millisecond. A NaN would be printed as such, so the
  // callers below test the readings that may be missing.
  const auto gauge = [&](const char* name, const char* help, double value) {
    family(name, "gauge", help);
    std::snprintf(line, sizeof line, "%s %.3f\n", name, value);
    out += line;
  };

  counter("lrit_frames_total", "Frames read from the input, fill frames included.",
          s.input.frames);
  counter("lrit_fill_frames_total", "Fill frames (virtual channel 63).",
          s.channels[FILL_VCID].frames);
  counter("lrit_input_bytes_total", "Bytes read from the input.", s.input.bytes);
  counter("lrit_bad_sync_markers_total", "CADUs skipped for a wrong sync marker.",
          s.input.bad_markers);
  counter("lrit_partial_records_total", "Trailing records too short to use.",
          s.input.partial_records);
  counter("lrit_frames_left_out_total", "Frames of channels left out on purpose.",
          s.input.left_out);
  counter("lrit_datagrams_dropped_total", "Datagrams the system dropped before reading.",
          s.input.datagrams_dropped);
  if (s.input.coding) {
    const coding::link_figures& c = *s.input.coding;
    counter("lrit_soft_symbols_total", "Coded soft symbols taken by the channel decoder.",
            c.symbols);
    counter("lrit_viterbi_corrected_symbols_total",
            "Coded symbols the Viterbi decoder corrected.", c.viterbi_corrected);
    counter("lrit_rs_frames_total", "Frames the Reed-Solomon code passed.", c.frames);
    counter("lrit_rs_corrected_symbols_total", "Symbols the Reed-Solomon code corrected.",
            c.rs_corrected);
    counter("lrit_rs_failed_frames_total",
            "Codeblocks the Reed-Solomon code could not correct (frames dropped).",
            c.frames_failed);
    // Absent until a frame has been decoded: no reading is no value, not zero.
    if (!std::isnan(c.esn0_db))
      gauge("lrit_esn0_db", "Es/N0 per coded symbol over the latest frames' soft symbols.",
            c.esn0_db);
    gauge("lrit_sync_locked", "1 while frame sync holds.", c.locked ? 1 : 0);
    counter("lrit_sync_lock_changes_total", "Frame sync locks gained and lost.", c.lock_changes);
    // Written as it stands: where StatusJson turns 0 into null, this prints 0.000.
    gauge("lrit_sync_last_change_timestamp_seconds", "When frame sync last changed.",
          c.last_lock_change);
    counter("lrit_phase_changes_total", "180-degree turns of the carrier taken.",
            c.phase_changes);
  }
  if (s.input.signal) {
    const signal_figures& g = *s.input.signal;
    // Any lock word other than "locked" counts as 0.
    gauge("lrit_demod_locked", "1 while the demodulator's carrier loop holds lock.",
          g.lock == "locked" ? 1 : 0);
    gauge("lrit_demod_carrier_offset_hz", "The carrier's offset from the tuned frequency.",
          g.carrier_offset_hz);
    // Absent until the demodulator has a reading, as the decoder's Es/N0.
    if (std::isfinite(g.esn0_db))
      gauge("lrit_demod_esn0_db", "Es/N0 of the demodulated symbols.", g.esn0_db);
    gauge("lrit_demod_timing_error", "Mean magnitude of the symbol timing detector's error.",
          g.timing_error);
    gauge("lrit_demod_clock_offset_ppm", "The symbol clock's offset from nominal.",
          g.clock_offset_ppm);
    gauge("lrit_demod_agc_gain_db", "The automatic gain control's gain.", g.agc_gain_db);
    counter("lrit_demod_samples_total", "Samples taken from the source.", g.samples);
    counter("lrit_demod_symbols_total", "Symbols handed to the channel decoder.", g.symbols);
    counter("lrit_demod_overruns_total",
            "Samples dropped because the source outran the demodulator.", g.overruns);
    counter("lrit_demod_device_overflows_total", "Overflows the SDR device reported.",
            g.device_overflows);
    counter("lrit_demod_reopens_total", "Times the SDR device was opened again after it went away.",
            g.reopens);
  }
  const channel_stats total = Total(s);
  counter("lrit_files_completed_total", "Files completed, all channels.", total.files_completed);

  family("lrit_link_state", "gauge", "1 for the link's present condition, 0 for the others.");
  // Each condition gets a sample, so a change shows as one series falling to 0 and another rising
  // to 1. A condition added to the enum must be added to this list too, or all samples would read
  // 0 while it holds.
  for (const link_condition c : {link_condition::no_input, link_condition::fill_only,
                                 link_condition::stalled, link_condition::receiving}) {
    std::snprintf(line, sizeof line, "lrit_link_state{state=\"%s\"} %d\n", LinkConditionName(c),
                  s.link_state == LinkConditionName(c) ? 1 : 0);
    out += line;
  }
  gauge("lrit_link_state_since_timestamp_seconds", "When the link's condition began.",
        s.link_since);
  gauge("lrit_start_time_seconds", "When the program started.", s.started);

  family("lrit_frames_per_second", "gauge", "Mean frame rate over the window.");
  std::snprintf(line, sizeof line, "lrit_frames_per_second{window=\"1m\"} %.3f\n",
                s.frames_rate_minute);
  out += line;
  std::snprintf(line, sizeof line, "lrit_frames_per_second{window=\"1h\"} %.3f\n",
                s.frames_rate_hour);
  out += line;

  // One family per channel counter, a sample per channel seen.
  for (const channel_counter& f : CHANNEL_COUNTERS) {
    // An entry named "abc" gives lrit_channel_abc_total. The counters are the outer loop and the
    // channels the inner one because the samples of a family must stand together under its header.
    const std::string name = std::string("lrit_channel_") + f.name + "_total";
    family(name.c_str(), "counter", f.help);
    for (int vc = 0; vc < VCID_COUNT; ++vc) {
      if (s.channels[vc].frames == 0) continue;
      std::snprintf(line, sizeof line, "%s{vc=\"%d\"} %" PRIu64 "\n", name.c_str(), vc,
                    s.channels[vc].*f.field);
      out += line;
    }
  }
  family("lrit_channel_last_file_age_seconds", "gauge",
         "Seconds since the channel's last file was completed.");
  for (int vc = 0; vc < VCID_COUNT; ++vc) {
    // A channel without a file gets no sample; an age of 0 would look like a file that has just
    // arrived.
    if (s.last_file[vc].name.empty()) continue;
    std::snprintf(line, sizeof line, "lrit_channel_last_file_age_seconds{vc=\"%d\"} %.3f\n", vc,
                  Age(s, s.last_file[vc].at));
    out += line;
  }
  if (s.input.products) {
    const product_figures& f = *s.input.products;
    counter("lrit_products_written_total", "Products written, partial and written again included.",
            f.written);
    counter("lrit_products_partial_total", "Products written with segments missing.", f.partial);
    counter("lrit_products_rewritten_total", "Products written again when late segments came.",
            f.rewritten);
    counter("lrit_products_filtered_total", "Files left out by the products' filters.", f.filtered);
    counter("lrit_products_skipped_total", "Images that cannot be made here (encrypted, unsupported).",
            f.skipped);
    counter("lrit_products_failed_total", "Files that could not be read, products not written.",
            f.failed);
    counter("lrit_products_left_out_total",
            "Products left out by the bounds (too small, over a minute's or a zip's bound).",
            f.left_out);
  }
  // The test guards front(), which must not be called on an empty list. The family is absent until
  // there is a product.
  if (!s.products.empty())
    gauge("lrit_latest_product_age_seconds", "Seconds since the newest product was written.",
          Age(s, s.products.front().at));
  return out;
}

}  // namespace lrit
