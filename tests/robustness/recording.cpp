/*
 * Builds recordings whose units can be traced to the files they carry, and works out from a
 * damaged copy which of those files may have suffered. StandardRecording turns each file into a
 * Plan, packs the plans into packets per channel, multiplexes them into units and notes the byte
 * span of each packet in its channel's stream. Laying the units' zones over those spans gives a
 * UnitInfo for each unit. TouchedFiles then compares a Damaged stream with these records, so
 * rec.info must keep the same indices as rec.units, and the file numbers in it are positions in
 * rec.files.
 */
#include "tests/robustness/recording.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "devtools/sample/imagery.h"

namespace robustness {

namespace {

constexpr int kFillEvery = 7;

// A file as its packets' user data: segments[0] goes behind the transport header.
struct Plan {
  GeneratedFile file;
  std::vector<Bytes> segments;
};

// An uncompressed file sent in packets of `size` user bytes.
Plan Split(const std::string& name, const Bytes& lrit_file, size_t size) {
  Plan p;
  p.file.name = name;
  p.file.expected = lrit_file;
  size_t pos = 0;
  while (pos < lrit_file.size()) {
    const size_t room = pos == 0 ? size - lritgen::kTransportHeaderSize : size;
    const size_t n = std::min(room, lrit_file.size() - pos);
    p.segments.emplace_back(lrit_file.begin() + pos, lrit_file.begin() + pos + n);
    pos += n;
    p.file.boundaries.push_back(pos);
  }
  return p;
}

Plan Text(const std::string& name, size_t size, uint8_t seed) {
  Bytes text(size);
  // The letters depend on the seed, so text taken from another file shows. With seed 1 the text
  // starts b, i, p (offsets 1, 8, 15); as 7 and 26 share no factor, it repeats only after 26
  // bytes.
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<uint8_t>('a' + (i * 7 + seed) % 26);
  return Split(name, lritgen::LritFile(2, {lritgen::Annotation(name)}, text),
               lritgen::kMaxUserData);
}

Plan Uncompressed(const std::string& name, int columns, int lines, size_t packet,
                  uint32_t seed) {
  const sample::Image img = sample::EarthDisc(columns, lines, 8, seed);
  const sample::LritFileParts parts = sample::UncompressedImageFile(name, img);
  return Split(name, parts.expected, packet);
}

Plan Compressed(const std::string& name, int columns, int lines, int bits,
                const sample::RiceParams& params, uint32_t seed) {
  const sample::Image img = sample::EarthDisc(columns, lines, bits, seed);
  sample::LritFileParts parts = sample::CompressedImageFile(name, img, params);
  Plan p;
  p.file.name = name;
  p.file.expected = parts.expected;
  p.segments = parts.segments;
  // The boundaries count bytes of the rebuilt file, not of the compressed packets. Samples of more
  // than 8 bits take two bytes there, so 100 columns at 10 bits make 200 bytes a line.
  const size_t line_bytes = static_cast<size_t>(columns) * (bits <= 8 ? 1 : 2);
  size_t at = parts.segments[0].size();
  p.file.boundaries.push_back(at);
  for (int y = 0; y < lines; y += params.lines_per_packet) {
    // The last packet may hold fewer lines: with 12 lines in packets of 5, the steps add 5, 5 and
    // 2 lines.
    at += line_bytes * static_cast<size_t>(std::min(params.lines_per_packet, lines - y));
    p.file.boundaries.push_back(at);
  }
  return p;
}

}  // namespace

Bytes Concat(const std::vector<Unit>& units) { return lritgen::Concat(units); }

Recording StandardRecording(int scale, int first) {
  std::map<int, std::vector<Plan>> channels;
  for (int s = 0; s < scale; ++s) {
    const std::string k = std::to_string(first + s);
    auto& c0 = channels[0];
    c0.push_back(Text("ADMIN_" + k + "_a.txt", 40, 1));
    c0.push_back(Text("ADMIN_" + k + "_b.txt", 1500, 2));
    c0.push_back(Text("ADMIN_" + k + "_c.txt", 300, 3));
    c0.push_back(Text("ADMIN_" + k + "_d.txt", 5000, 4));
    c0.push_back(Text("ADMIN_" + k + "_e.txt", 10, 5));
    auto& c5 = channels[5];
    c5.push_back(Uncompressed("VIS_" + k + "_1.lrit", 64, 30, 700, 11));
    c5.push_back(Uncompressed("VIS_" + k + "_2.lrit", 100, 20, 300, 12));
    c5.push_back(Uncompressed("VIS_" + k + "_3.lrit", 50, 40, 2000, 13));
    auto& c17 = channels[17];
    c17.push_back(Compressed("IR_" + k + "_1.lrit", 120, 10, 8, {177, 16, 1}, 21));
    c17.push_back(Compressed("WV_" + k + "_2.lrit", 100, 12, 10, {49, 16, 2}, 22));
    c17.push_back(Compressed("IR_" + k + "_3.lrit", 64, 8, 8, {16, 8, 1}, 23));
    auto& c62 = channels[62];
    c62.push_back(Uncompressed("BIG_" + k + ".lrit", 200, 60, lritgen::kMaxUserData, 31));
    c62.push_back(Text("NOTE_" + k + ".txt", 200, 6));
  }

  Recording rec;
  lritgen::Multiplexer mux(kFillEvery);
  // Per channel: each packet's stream offset and file, to map zones to files.
  struct Span {
    uint64_t begin, end;
    int file;
  };
  std::map<int, std::vector<Span>> spans;
  std::map<int, uint64_t> stream;
  std::map<int, uint16_t> seq;
  // The map goes through the channels in ascending order, which fixes the file numbers: at scale
  // 1, channel 0 has files 0 to 4, channel 5 has 5 to 7, channel 17 has 8 to 10 and channel 62 has
  // 11 and 12.
  for (auto& [vc, plans] : channels) {
    for (Plan& p : plans) {
      p.file.vc = vc;
      const int index = static_cast<int>(rec.files.size());
      rec.files.push_back(p.file);
      for (const Bytes& packet :
           lritgen::PacketizeSegments(p.segments, static_cast<uint16_t>(100 + vc), seq[vc])) {
        mux.Add(vc, packet);
        // Spans are half-open and follow each other without gaps, since the packets of a channel
        // are added to the multiplexer in this same order.
        spans[vc].push_back({stream[vc], stream[vc] + packet.size(), index});
        stream[vc] += packet.size();
      }
    }
  }
  rec.units = mux.DrainAll();
  rec.units.push_back(mux.FillUnit());

  // Where each file's first and last packets end in its channel's stream.
  std::map<int, std::pair<uint64_t, uint64_t>> packet_ends;
  for (const auto& [vc, list] : spans) {
    for (const Span& s : list) {
      // Spans are in stream order, so the first one seen sets both ends and each later one moves
      // only the last end.
      if (!packet_ends.count(s.file)) packet_ends[s.file] = {s.end, s.end};
      packet_ends[s.file].second = s.end;
    }
  }
  std::map<int, uint64_t> offset;
  for (const Unit& u : rec.units) {
    UnitInfo info;
    info.vc = u[1] & 0x3F;
    // The pointer has 11 bits, the low three of byte 6 and all of byte 7: 0x01 and 0x2C give 300,
    // 0x07 and 0xFF give 2047.
    info.first_header = static_cast<uint16_t>((u[6] & 0x07) << 8 | u[7]);
    if (info.vc != lritgen::kFillVc) {
      const uint64_t begin = offset[info.vc];
      // A pointer beyond the zone, such as 2047, is cut to the zone's size, so the whole zone then
      // counts as lying before the first header.
      const uint64_t header = begin + std::min<uint64_t>(info.first_header, lritgen::kZoneSize);
      const uint64_t end = begin + lritgen::kZoneSize;
      for (const Span& s : spans[info.vc]) {
        // A packet that ends exactly where the zone begins, or begins where it ends, has no bytes
        // in it.
        if (s.begin < end && s.end > begin) info.files.insert(s.file);
        if (s.begin < header && s.end > begin) info.files_before_header.insert(s.file);
        const auto [first_end, last_end] = packet_ends[s.file];
        // A file of a single packet is never open here, because its first and last ends are the
        // same.
        if (first_end <= end && last_end > end) info.open_after.insert(s.file);
      }
      // Only data units move the offset; a fill unit carries nothing of a channel's stream, but
      // still gets its entry in rec.info.
      offset[info.vc] = end;
    }
    rec.info.push_back(info);
  }
  return rec;
}

Bytes Damaged::Recording() const {
  Bytes out;
  for (const DamagedUnit& u : units) out.insert(out.end(), u.bytes.begin(), u.bytes.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// The tail is left out, as the fill unit would otherwise not start on a unit boundary.
Bytes Damaged::LiveRecording() const {
  Bytes out;
  for (const DamagedUnit& u : units) out.insert(out.end(), u.bytes.begin(), u.bytes.end());
  lritgen::Multiplexer fill;
  const Unit f = fill.FillUnit();
  out.insert(out.end(), f.begin(), f.end());
  return out;
}

std::set<int> TouchedFiles(const Recording& rec, const Damaged& damaged) {
  // What each unit of the damaged stream is: an original unit (index) or foreign (-1),
  // and the channel it lands on.
  std::vector<int> used(rec.units.size(), 0);
  std::map<int, int> last_kept;  // per channel: index of the last original unit kept
  struct Seen {
    int vc;
    int original;
  };
  std::vector<Seen> seen;
  for (const DamagedUnit& d : damaged.units) {
    const int vc = d.bytes[1] & 0x3F;
    int original = -1;
    const int j = d.original;
    // The test for j >= 0 comes first because j is used as an index. A repeated unit fails on
    // `used`, and one that comes late fails on last_kept: if 12 arrives before 11 on a channel, 12
    // is kept and 11 counts as foreign.
    if (j >= 0 && !used[j] && rec.info[j].vc == vc &&
        std::memcmp(d.bytes.data() + 6, rec.units[j].data() + 6, 2 + lritgen::kZoneSize) == 0 &&
        (!last_kept.count(vc) || last_kept[vc] < j)) {
      original = j;
      used[j] = 1;
      last_kept[vc] = j;
    }
    // A unit whose channel bits were changed is foreign on the channel it now names and missing
    // from its own. If it now names the fill channel, only the gap remains.
    if (vc != lritgen::kFillVc) seen.push_back({vc, original});
  }

  std::set<int> touched;
  auto all = [&](int unit) {
    if (unit >= 0) touched.insert(rec.info[unit].files.begin(), rec.info[unit].files.end());
  };
  std::map<int, std::vector<int>> originals;  // per channel, original units in order
  for (size_t j = 0; j < rec.units.size(); ++j)
    if (rec.info[j].vc != lritgen::kFillVc) originals[rec.info[j].vc].push_back(static_cast<int>(j));

  for (const auto& [vc, orig] : originals) {
    size_t expect = 0;  // position in orig of the next unit due
    bool dirty = false;
    // The unit before the damage counts too, since a packet begun in it may have lost its end. At
    // the start of a channel there is none, and `all` ignores the -1.
    auto predecessor = [&] { return expect > 0 ? orig[expect - 1] : -1; };
    for (const Seen& s : seen) {
      if (s.vc != vc) continue;
      if (s.original < 0) {
        all(predecessor());
        dirty = true;
        continue;
      }
      const size_t p = static_cast<size_t>(
          std::find(orig.begin(), orig.end(), s.original) - orig.begin());
      // Kept units ascend within a channel, so p is never below expect. With orig {0, 3, 5, 8} and
      // unit 3 lost, unit 5 arrives with p = 2 and expect = 1: the files of 0 and 3 are touched,
      // and expect becomes 3.
      if (p != expect) {  // units lost in between
        all(predecessor());
        for (size_t q = expect; q < p; ++q) all(orig[q]);
        dirty = true;
      }
      expect = p + 1;
      if (dirty) {
        const UnitInfo& info = rec.info[s.original];
        // Reassembly can start afresh at the first header, so only the files with bytes before it
        // are touched and the channel is clean again. Without a header in the zone, the whole unit
        // is given up and the search goes on with the next one.
        if (info.first_header < lritgen::kZoneSize) {
          touched.insert(info.files_before_header.begin(), info.files_before_header.end());
          dirty = false;
        } else {
          all(s.original);
        }
      }
    }
    // This also covers a channel of which no original unit was kept: expect is still 0, and all
    // its files are touched.
    if (expect < orig.size()) {  // the rest of the channel never came
      all(predecessor());
      for (size_t q = expect; q < orig.size(); ++q) all(orig[q]);
    }
  }
  // Channels the original recording never used: foreign units there start packets of
  // their own, which touch nothing of the original files.
  return touched;
}

}  // namespace robustness
