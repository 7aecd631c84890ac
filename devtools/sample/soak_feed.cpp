// lrit-soak-feed: an endless downlink at a steady frame rate, for watching a long run's
// memory and descriptors. Each round is a new 4-segment 1000 x 1000 image of a GOES-R
// channel (its ancillary text names satellite, channel, region and a time one round later
// than the last) and 40 small text files of names never seen before, so that every
// registry that grows with files, names or products would grow without end if it were
// not bounded. Every tenth round loses a frame in an image segment (a damaged file).
//
//   lrit-soak-feed FRAMES_PER_SECOND SECONDS > fifo      (SECONDS 0: for ever)
//
// The units go to standard output as the `units` format; a full pipe slows the feed, it
// never drops units on its own.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "devtools/lritgen/lritgen.h"

namespace {

using lritgen::Bytes;

constexpr int kImageVc = 1, kTextVc = 2;
constexpr uint16_t kImageApid = 1, kTextApid = 2;
constexpr size_t kSize = 1000, kSegments = 4, kLinesPerSegment = kSize / kSegments;
constexpr int kTextsPerRound = 40;
// 2019-03-01T00:00:00Z, and one round every quarter of an hour of product time.
constexpr time_t kFirstTime = 1551398400;
constexpr time_t kRoundSeconds = 900;

void Put16(Bytes& b, size_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

std::string Iso(time_t t) {
  tm fields;
  gmtime_r(&t, &fields);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.0Z", &fields);
  return text;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One round's files as packets on their channels.
void Round(lritgen::Multiplexer& mux, uint64_t round, uint16_t& image_seq, uint16_t& text_seq) {
  const time_t when = kFirstTime + static_cast<time_t>(round) * kRoundSeconds;
  const std::string stamp = std::to_string(round);
  for (size_t s = 0; s < kSegments; ++s) {
    Bytes noaa_segment;
    for (size_t v : {static_cast<size_t>(round & 0xFFFF), s, size_t{0}, s * kLinesPerSegment, kSegments,
                     kSize, kSize})
      Put16(noaa_segment, v);
    const std::string ancillary = "Satellite = G16;Channel = 14;Region = Full Disk;Time of frame start = " +
                                  Iso(when);
    Bytes data(kSize * kLinesPerSegment);
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<uint8_t>((i % kSize + i / kSize + s * 40 + round) & 0xFF);
    const Bytes file = lritgen::LritFile(
        0,
        {lritgen::ImageStructure(8, kSize, kLinesPerSegment, 0),
         lritgen::Annotation("OR_ABI-L2-CMIPF-M6C14_G16_SOAK" + stamp + "_" +
                             (s < 10 ? "00" : "0") + std::to_string(s) + ".lrit"),
         lritgen::Record(6, Text(ancillary)), lritgen::Record(128, noaa_segment)},
        data);
    for (const Bytes& p : lritgen::PacketizeFile(file, kImageApid, image_seq)) mux.Add(kImageVc, p);
  }
  for (int t = 0; t < kTextsPerRound; ++t) {
    const std::string name = "SOAK_TEXT_" + stamp + "_" + std::to_string(t) + ".txt";
    Bytes stamp_record = {0x40};
    Put16(stamp_record, static_cast<size_t>((when - (-378691200)) / 86400));  // days since 1958
    const uint32_t ms = static_cast<uint32_t>((when % 86400) * 1000);
    for (int shift : {24, 16, 8, 0}) stamp_record.push_back(static_cast<uint8_t>(ms >> shift));
    const Bytes file = lritgen::LritFile(
        2, {lritgen::Annotation(name), lritgen::Record(5, stamp_record)},
        Text("Round " + stamp + ", text " + std::to_string(t) + ".\n"));
    for (const Bytes& p : lritgen::PacketizeFile(file, kTextApid, text_seq)) mux.Add(kTextVc, p);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lrit-soak-feed FRAMES_PER_SECOND SECONDS > OUT\n");
    return 2;
  }
  const double rate = std::atof(argv[1]);
  const double seconds = std::atof(argv[2]);
  if (rate <= 0 || seconds < 0) {
    std::fprintf(stderr, "lrit-soak-feed: give a positive rate and a duration (0: for ever)\n");
    return 2;
  }
  lritgen::Multiplexer mux(10);  // a fill frame after every ten, as a quiet link sends
  uint16_t image_seq = 0, text_seq = 0;
  uint64_t round = 0, sent = 0;
  const auto start = std::chrono::steady_clock::now();
  std::vector<lritgen::Unit> units;
  for (;;) {
    units.clear();
    Round(mux, round, image_seq, text_seq);
    mux.Emit([&](const lritgen::Unit& u) { units.push_back(u); }, true);
    // Every tenth round loses a frame in the middle of its image.
    const size_t lost = round % 10 == 9 ? units.size() / 4 : units.size();
    for (size_t i = 0; i < units.size(); ++i) {
      if (i == lost) continue;
      const double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (seconds > 0 && elapsed >= seconds) return 0;
      const double due = static_cast<double>(sent) / rate;
      if (due > elapsed) std::this_thread::sleep_for(std::chrono::duration<double>(due - elapsed));
      if (std::fwrite(units[i].data(), 1, units[i].size(), stdout) != units[i].size()) return 1;
      ++sent;
      if (sent % 64 == 0) std::fflush(stdout);
    }
    ++round;
  }
}
