// Damaged recordings through lrit-decode and through lrit-capture on the simulated
// receiver: each run must end normally, create nothing outside its output directory,
// and give back byte for byte every file the damage did not touch.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "tests/robustness/programs.h"
#include "tests/robustness/recording.h"
#include "tests/robustness/sandbox.h"

namespace robustness {
namespace {

const Recording& Standard() {
  static const Recording rec = StandardRecording();
  return rec;
}

Damaged Intact(const Recording& rec) {
  Damaged d;
  for (size_t j = 0; j < rec.units.size(); ++j) d.units.push_back({static_cast<int>(j), rec.units[j]});
  return d;
}

// Unit indices spread over the recording, away from its first and last units.
std::vector<size_t> Spread(const Recording& rec, size_t count, std::mt19937& rng) {
  std::vector<size_t> all;
  for (size_t j = 3; j + 3 < rec.units.size(); ++j) all.push_back(j);
  std::shuffle(all.begin(), all.end(), rng);
  all.resize(count);
  std::sort(all.begin(), all.end());
  return all;
}

Unit RandomUnit(std::mt19937& rng) {
  Unit u;
  for (uint8_t& b : u) b = static_cast<uint8_t>(rng());
  return u;
}

Damaged RandomBytes(const Recording&, std::mt19937& rng) {
  Damaged d;
  for (int i = 0; i < 150; ++i) d.units.push_back({-1, RandomUnit(rng)});
  for (int i = 0; i < 100; ++i) d.tail.push_back(static_cast<uint8_t>(rng()));
  return d;
}

Damaged CutInside(const Recording& rec, size_t at) {
  Damaged d = Intact(rec);
  const size_t whole = at / lritgen::kUnitSize;
  const Unit cut = d.units[whole].bytes;
  d.units.resize(whole);
  d.tail.assign(cut.begin(), cut.begin() + static_cast<long>(at % lritgen::kUnitSize));
  return d;
}

Damaged TruncatedMidway(const Recording& rec, std::mt19937&) {
  return CutInside(rec, rec.units.size() * lritgen::kUnitSize * 55 / 100 + 333);
}

Damaged TruncatedInFirstUnit(const Recording& rec, std::mt19937&) { return CutInside(rec, 700); }

// Random units, every other one on a channel the recording uses (the others land anywhere).
Damaged InvalidBlock(const Recording& rec, std::mt19937& rng) {
  Damaged d = Intact(rec);
  std::vector<DamagedUnit> block;
  const uint8_t used[] = {0, 5, 17, 62};
  for (int i = 0; i < 12; ++i) {
    Unit u = RandomUnit(rng);
    if (i % 2 == 0) u[1] = static_cast<uint8_t>((u[1] & 0xC0) | used[(i / 2) % 4]);
    block.push_back({-1, u});
  }
  d.units.insert(d.units.begin() + static_cast<long>(d.units.size() / 2), block.begin(), block.end());
  return d;
}

Damaged FlippedHeaderBits(const Recording& rec, std::mt19937& rng) {
  Damaged d = Intact(rec);
  for (size_t j : Spread(rec, 12, rng)) {
    Unit& u = d.units[j].bytes;
    const int flips = 1 + static_cast<int>(rng() % 3);
    for (int f = 0; f < flips; ++f) {
      // Half of the flips hit the fields the receiver reads (VC id: byte 1, bits 0-5;
      // first header pointer: byte 6 bits 0-2, byte 7), the others any header bit.
      size_t byte, bit;
      switch (rng() % 4) {
        case 0: byte = 1; bit = rng() % 6; break;
        case 1: byte = 6 + rng() % 2; bit = byte == 6 ? rng() % 3 : rng() % 8; break;
        default: byte = rng() % 8; bit = rng() % 8; break;
      }
      u[byte] ^= static_cast<uint8_t>(1u << bit);
    }
  }
  return d;
}

Damaged LostFrames(const Recording& rec, std::mt19937& rng) {
  Damaged d = Intact(rec);
  const std::vector<size_t> lost = Spread(rec, 8, rng);
  for (auto it = lost.rbegin(); it != lost.rend(); ++it) d.units.erase(d.units.begin() + static_cast<long>(*it));
  return d;
}

Damaged RepeatedFrames(const Recording& rec, std::mt19937& rng) {
  Damaged d = Intact(rec);
  const std::vector<size_t> again = Spread(rec, 8, rng);
  for (auto it = again.rbegin(); it != again.rend(); ++it) {
    const DamagedUnit copy = d.units[*it];
    d.units.insert(d.units.begin() + static_cast<long>(*it) + 1, copy);
  }
  return d;
}

// Drops the first units, as many as it takes for every channel's first remaining unit to
// begin inside a packet.
Damaged StartsInsidePackets(const Recording& rec, std::mt19937&) {
  for (size_t k = 1; k < rec.units.size(); ++k) {
    std::map<int, bool> inside;  // channel -> its first unit from k on starts mid-packet
    for (size_t j = k; j < rec.units.size(); ++j) {
      const UnitInfo& info = rec.info[j];
      if (info.vc != lritgen::kFillVc && !inside.count(info.vc))
        inside[info.vc] = !info.files_before_header.empty();
    }
    if (inside.size() == 4 &&
        std::all_of(inside.begin(), inside.end(), [](const auto& e) { return e.second; })) {
      Damaged d = Intact(rec);
      d.units.erase(d.units.begin(), d.units.begin() + static_cast<long>(k));
      return d;
    }
  }
  ADD_FAILURE() << "no start inside a packet on every channel";
  return Intact(rec);
}

Damaged Undamaged(const Recording& rec, std::mt19937&) { return Intact(rec); }

struct DamageCase {
  const char* name;                                 // input: test name
  Damaged (*damage)(const Recording&, std::mt19937&);  // input: the damage
  size_t min_intact;  // expected: files at least that the damage leaves untouched
  bool not_frames = false;  // expected: lrit-decode refuses the recording (exit 2): its
                            // records do not look like units at all
};

const DamageCase kCases[] = {
    {"Undamaged", Undamaged, 13},
    {"RandomBytes", RandomBytes, 0, true},
    {"TruncatedMidway", TruncatedMidway, 3},
    {"TruncatedInFirstUnit", TruncatedInFirstUnit, 0},
    {"InvalidFramesInTheMiddle", InvalidBlock, 3},
    {"FlippedHeaderBits", FlippedHeaderBits, 3},
    {"LostFrames", LostFrames, 3},
    {"RepeatedFrames", RepeatedFrames, 3},
    {"StartsInsidePacketsOnEveryChannel", StartsInsidePackets, 3},
};

enum class Tool { decode, capture };

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(Tool t, std::ostream* os) { *os << (t == Tool::decode ? "lrit-decode" : "lrit-capture"); }

class DamagedRecording : public testing::TestWithParam<std::tuple<DamageCase, Tool>> {};

TEST_P(DamagedRecording, EndsNormallyAndKeepsWhatTheDamageDidNotTouch) {
  const auto& [c, tool] = GetParam();
  const Recording& rec = Standard();
  std::mt19937 rng(20240611);
  const Damaged damaged = c.damage(rec, rng);
  const std::set<int> touched = TouchedFiles(rec, damaged);
  ASSERT_GE(rec.files.size() - touched.size(), c.min_intact) << touched.size() << " touched";

  Sandbox box;
  const auto recording = box.input() / "damaged.units";
  RunResult run;
  if (tool == Tool::decode) {
    WriteBytes(recording, damaged.Recording());
    run = Decode(box.work(), box.out(), {recording.string()});
    if (c.not_frames) {
      EXPECT_EQ(run.exit_code, 2) << run.errors;
      EXPECT_NE(run.errors.find("does not look like a units recording"), std::string::npos)
          << run.errors;
    } else {
      // 1: a file the damaged headers made impossible to write (reported); 3: files
      // written but damaged (named); never a crash.
      EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 1 || run.exit_code == 3)
          << run.exit_code << "\n" << run.errors;
    }
  } else {
    WriteBytes(recording, damaged.LiveRecording());
    run = Capture(box.out(), recording);
    EXPECT_EQ(run.exit_code, 0) << run.errors;
  }
  box.ExpectNothingOutside();

  const auto files = box.Files();
  size_t intact = 0;
  for (size_t i = 0; i < rec.files.size(); ++i) {
    if (touched.count(static_cast<int>(i))) continue;
    const GeneratedFile& f = rec.files[i];
    const auto found = files.find(f.name);
    if (found == files.end()) {
      ADD_FAILURE() << f.name << " (VC " << f.vc << ") untouched by the damage but not rebuilt";
    } else if (found->second != f.expected) {
      ADD_FAILURE() << f.name << " (VC " << f.vc << ") untouched by the damage but differs: "
                    << found->second.size() << " bytes, expected " << f.expected.size();
    } else {
      ++intact;
    }
  }
  // lrit-decode names every file that came out different from what was sent: damaged,
  // left unfinished or failed. None may pass as clean.
  if (tool == Tool::decode) {
    for (const GeneratedFile& f : rec.files) {
      const auto found = files.find(f.name);
      if (found != files.end() && found->second != f.expected) {
        EXPECT_NE(run.errors.find("file '" + f.name + "'"), std::string::npos)
            << f.name << " (VC " << f.vc << ") differs but is not named\n" << run.errors;
      }
    }
  }
  RecordProperty("intact_files", static_cast<int>(intact));
  RecordProperty("touched_files", static_cast<int>(touched.size()));
}

std::string CaseName(const testing::TestParamInfo<std::tuple<DamageCase, Tool>>& info) {
  return std::string(std::get<0>(info.param).name) +
         (std::get<1>(info.param) == Tool::decode ? "_Decode" : "_Capture");
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedRecording,
                         testing::Combine(testing::ValuesIn(kCases),
                                          testing::Values(Tool::decode, Tool::capture)),
                         CaseName);

}  // namespace
}  // namespace robustness
