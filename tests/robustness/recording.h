// Recordings for the robustness tests, made with lrit_gen and lrit_sample, that know
// which file's bytes every unit carries: so a test can damage a recording and say which
// files the damage may touch and which must come back byte for byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "devtools/lritgen/lritgen.h"

namespace robustness {

using lritgen::Bytes;
using lritgen::Unit;

struct GeneratedFile {
  std::string name;
  int vc = 0;
  Bytes expected;                 // the file the receiver rebuilds
  std::vector<size_t> boundaries; // its size after each of its packets has been written
};

struct UnitInfo {
  int vc = 0;                     // 63: fill
  uint16_t first_header = 2047;   // M_PDU first header pointer
  std::set<int> files;            // files with bytes in the zone
  std::set<int> files_before_header;  // of those, with bytes before the first header
  std::set<int> open_after;       // files of the channel being written when the unit ends:
                                  // first packet done, last packet still to come
};

struct Recording {
  std::vector<Unit> units;
  std::vector<UnitInfo> info;     // one per unit
  std::vector<GeneratedFile> files;
};

// Four channels (0, 5, 17, 62) carrying text files in unsegmented packets, uncompressed
// images in packets of several sizes and Rice-compressed images (8 and 10 bits, with and
// without preprocessing), interleaved frame by frame with a fill unit after every 7 data
// units and at the end. `scale` multiplies the number of files on each channel; their
// names are numbered from `first`.
Recording StandardRecording(int scale = 1, int first = 0);

// One unit of the damaged stream: a unit of the original recording as it was sent
// (`original` >= 0), or any other bytes.
struct DamagedUnit {
  int original = -1;
  Unit bytes{};
};

struct Damaged {
  std::vector<DamagedUnit> units;
  Bytes tail;  // bytes after the last whole unit (a recording cut inside a unit)
  Bytes Recording() const;
  // Whole units and then one fill unit: what the simulated receiver is given, so that the
  // capture loop (which reads only while more than a unit is queued) takes every unit.
  Bytes LiveRecording() const;
};

// Files that the damage may have touched, by the rules of packet reassembly: on every
// channel, from the last unit before a lost, foreign, repeated or misplaced unit up to
// the bytes before the first header pointer of the next intact unit that has one. Every
// other file must come back exactly as in the undamaged recording. A unit whose channel,
// first header pointer and zone match an original unit counts as that unit.
std::set<int> TouchedFiles(const Recording& rec, const Damaged& damaged);

Bytes Concat(const std::vector<Unit>& units);
using lrit_test::ReadBytes;
using lrit_test::WriteBytes;

}  // namespace robustness
