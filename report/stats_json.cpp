/*
 * Turns the run's figures into one JSON document and writes it to disk. The text is built in full
 * from the global per-channel counters and the caller's input figures, then goes to a temporary
 * file that takes the target's name only once it has been written. Failures come back as a status
 * whose text starts with the path.
 */
#include "report/stats_json.h"

#include "report/coding_json.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "common/damage.h"
#include "common/temporary.h"

namespace lrit {

namespace {

using nlohmann::json;

json Counters(const channel_stats& s) {
  json j = json::object();
  // Each table entry pairs a name with a pointer to a member, so a counter added to the table
  // shows up here, per channel and in the total, without a change to this code.
  for (const channel_counter& c : CHANNEL_COUNTERS) j[c.name] = s.*c.field;
  return j;
}

// The damage bits as words, one per kind, in a fixed order.
json DamageWords(uint32_t damage) {
  static constexpr struct {
    uint32_t bit;
    const char* word;
  } kKinds[] = {{DAMAGE_FRAMES_LOST, "frames_lost"},
                {DAMAGE_CRC, "crc_failed"},
                {DAMAGE_PACKETS_LOST, "packets_lost"},
                {DAMAGE_CUT_SHORT, "cut_short"},
                {DAMAGE_DECOMPRESSION, "decompression_failed"}};
  // Starts as an array so that a file with no damage bits gives [] and not null. With the CRC and
  // cut-short bits set, the result is ["crc_failed", "cut_short"].
  json words = json::array();
  for (const auto& k : kKinds)
    if (damage & k.bit) words.push_back(k.word);
  return words;
}

}  // namespace

std::string StatsJson(const input_figures& input, bool finished) {
  json channels = json::array();
  for (int vc = 0; vc < VCID_COUNT; ++vc) {
    // Silent channels are left out, so a reader must find a channel by its "vc" value and not by
    // its position in the array.
    if (vc_stats[vc].frames == 0) continue;
    json c = Counters(vc_stats[vc]);
    c["vc"] = vc;
    channels.push_back(std::move(c));
  }
  // Damaged and unfinished files alike: channel, name, and what touched them.
  const auto listed = [](const std::vector<reported_file>& files) {
    json list = json::array();
    for (const reported_file& f : files) {
      list.push_back({{"vc", f.vc},
                      {"name", f.name},
                      {"damage", DamageWords(f.damage)},
                      {"description", DamageText(f.damage)}});
    }
    return list;
  };
  // The library's default object sorts its keys, so the order written here is not the order in the
  // output.
  json doc = {
      {"finished", finished},
      {"input",
       {{"frames", input.frames},
        {"bytes", input.bytes},
        {"bad_sync_markers", input.bad_markers},
        {"partial_records", input.partial_records},
        {"frames_left_out", input.left_out},
        {"datagrams_dropped", input.datagrams_dropped}}},
      {"fill_frames", vc_stats[FILL_VCID].frames},
      {"total", Counters(TotalStats())},
      {"channels", std::move(channels)},
      // The latest files of each list; the totals count them all.
      {"damaged_files", listed(input.damaged)},
      {"unfinished_files", listed(input.unfinished)},
      {"damaged_files_total", DamagedTotal(input)},
      {"unfinished_files_total", UnfinishedTotal(input)},
  };
  // The products, signal and coding keys are absent, not null, when the run has no such figures.
  if (input.products) {
    const product_figures& p = *input.products;
    doc["products"] = {{"written", p.written},     {"partial", p.partial},
                       {"rewritten", p.rewritten}, {"filtered", p.filtered},
                       {"skipped", p.skipped},     {"failed", p.failed},
                       {"left_out", p.left_out}};
  }
  if (input.signal) doc["signal"] = SignalJson(*input.signal);
  if (input.coding) {
    doc["coding"] = CodingJson(*input.coding);
    doc["coding"]["last_lock_change"] = input.coding->last_lock_change;
  }
  // Names are bytes from the downlink; invalid UTF-8 becomes U+FFFD instead of failing.
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

Status WriteFileAtomically(const std::string& path, const std::string& text) {
  WholeFile file;
  if (const Status created = file.Create(path); !created.ok()) {
    return Status::Failed(path + ": " + created.why());
  }
  if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size()) {
    // Saved before the discard, whose own system calls may overwrite errno.
    const int err = errno;
    file.Discard();
    return Status::Failed(path + ": cannot write: " + std::strerror(err));
  }
  if (const Status finished = file.Finish(false); !finished.ok()) {
    return Status::Failed(path + ": " + finished.why());
  }
  return {};
}

Status WriteStats(const char* path, const input_figures& input, bool finished) {
  return WriteFileAtomically(path, StatsJson(input, finished));
}

}  // namespace lrit
