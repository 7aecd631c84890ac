// lrit-make-sample: writes the bundled sample recording and the SHA-256 checksums of
// the files a receiver must rebuild from it.
//
//   lrit-make-sample [--expected-dir DIR] SAMPLE.units CHECKSUMS
//
// The checksums come from the images this program made, never from a decoder: the
// expected files are the header records as transmitted followed by the original samples
// in the stored form. With --expected-dir the expected files are written there too.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "devtools/lritgen/lritgen.h"
#include "devtools/sample/imagery.h"
#include "devtools/sample/sha256.h"

namespace {

using lritgen::Bytes;

// Virtual channels, as an operator might assign them.
constexpr int kAdminVc = 0;
constexpr int kInfraredVc = 2;
constexpr int kWaterVapourVc = 3;
constexpr int kVisibleVc = 4;

constexpr int kFillEvery = 9;  // one fill frame after every 9 data frames

const char kAdminText[] =
    "ADMINISTRATIVE MESSAGE\r\n"
    "Dissemination schedule for 22 July 2019: full-disc images every 15 minutes.\r\n"
    "Infrared 10.5 um at 8 bits, water vapour 6.2 um at 10 bits, Rice compressed\r\n"
    "(CCSDS 121.0), one or four scan lines per packet.\r\n";

const char kServiceText[] =
    "SERVICE MESSAGE: no outages planned. This text travels as one unsegmented packet.\r\n";

bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "lrit-make-sample: cannot write '%s'\n", path.c_str());
    return false;
  }
  return true;
}

void Queue(lritgen::Multiplexer& mux, int vc, uint16_t apid, uint16_t& seq,
           const sample::LritFileParts& file, uint16_t file_counter) {
  for (const Bytes& p : lritgen::PacketizeSegments(file.segments, apid, seq, file_counter))
    mux.Add(vc, p);
}

// Queues an idle packet that leaves the channel's stream so that the next packet header
// begins `before_end` bytes before the end of a packet zone: the header is split across
// two frames of the channel.
void SplitNextHeader(lritgen::Multiplexer& mux, int vc, size_t before_end) {
  const size_t at = mux.Pending(vc) % lritgen::kZoneSize;
  const size_t target = lritgen::kZoneSize - before_end;
  size_t idle = (target + lritgen::kZoneSize - at) % lritgen::kZoneSize;
  if (idle < 7) idle += lritgen::kZoneSize;  // an idle packet has at least one data byte
  mux.Add(vc, lritgen::IdlePacket(idle - 6));
}

}  // namespace

int main(int argc, char** argv) {
  std::string expected_dir;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--expected-dir") == 0 && i + 1 < argc) {
      expected_dir = argv[++i];
    } else if (std::strcmp(argv[i], "--help") == 0) {
      std::printf("Usage: lrit-make-sample [--expected-dir DIR] SAMPLE.units CHECKSUMS\n");
      return 0;
    } else {
      args.push_back(argv[i]);
    }
  }
  if (args.size() != 2) {
    std::fprintf(stderr, "Usage: lrit-make-sample [--expected-dir DIR] SAMPLE.units CHECKSUMS\n");
    return 2;
  }

  std::vector<sample::LritFileParts> files;
  lritgen::Multiplexer mux(kFillEvery);

  // Infrared full disc, 8 bits, Rice-compressed one line per packet with the parameters
  // real downlinks use (flags 177, 32 pixels per block).
  const sample::Image infrared = sample::EarthDisc(560, 560, 8, 1);
  files.push_back(sample::CompressedImageFile("IMG_FD_047_IR105_20190722_000006_01.lrit",
                                              infrared, {177, 32, 1}));
  uint16_t ir_seq = 0;
  Queue(mux, kInfraredVc, 300, ir_seq, files.back(), 1);

  // Water vapour, 10 bits (stored in 2 bytes, MSB first), four lines per packet, 16 pixels
  // per block, and a line length that is not a whole number of blocks.
  const sample::Image water_vapour = sample::EarthDisc(300, 300, 10, 2);
  files.push_back(sample::CompressedImageFile("IMG_FD_047_WV062_20190722_000006_01.lrit",
                                              water_vapour, {177, 16, 4}));
  uint16_t wv_seq = 0;
  Queue(mux, kWaterVapourVc, 301, wv_seq, files.back(), 2);

  // An uncompressed image travelling in several packets.
  const sample::Image visible = sample::EarthDisc(256, 160, 8, 3);
  files.push_back(
      sample::UncompressedImageFile("IMG_FD_047_VIS006_20190722_000006_01.lrit", visible));
  uint16_t vis_seq = 0;
  Queue(mux, kVisibleVc, 302, vis_seq, files.back(), 3);

  // Small text files, each one unsegmented packet; an idle packet in between puts the
  // second one's packet header across two frames (3 bytes in each).
  uint16_t admin_seq = 0;
  files.push_back(sample::TextFile("ADMIN_MSG_20190722_000000.lrit", kAdminText));
  Queue(mux, kAdminVc, 100, admin_seq, files.back(), 4);
  SplitNextHeader(mux, kAdminVc, 3);
  files.push_back(sample::TextFile("L-000-MSG4__-MPEF________-SERVICE__-000001___-201907220000-__",
                                   kServiceText));
  Queue(mux, kAdminVc, 100, admin_seq, files.back(), 5);

  std::vector<lritgen::Unit> units = mux.DrainAll();
  // A receiver never stops after the last data unit: fill follows. Ending the recording
  // with a fill unit lets a capture, which reads a unit only once more bytes are queued
  // behind it, take the last data unit too.
  units.push_back(mux.FillUnit());
  const Bytes recording = lritgen::Concat(units);
  if (!WriteFile(args[0], recording)) return 1;

  std::map<std::string, std::string> sums;  // by name, as sha256sum lists them sorted
  for (const sample::LritFileParts& f : files) {
    sums[f.name] = sample::Sha256Hex(f.expected);
    if (!expected_dir.empty() && !WriteFile(expected_dir + "/" + f.name, f.expected)) return 1;
  }
  std::string manifest;
  for (const auto& [name, sum] : sums) manifest += sum + "  " + name + "\n";
  if (!WriteFile(args[1], Bytes(manifest.begin(), manifest.end()))) return 1;

  std::printf("%s: %zu units (%zu bytes), %zu files expected\n", args[0].c_str(), units.size(),
              recording.size(), files.size());
  for (const sample::LritFileParts& f : files)
    std::printf("  %-66s %8zu bytes\n", f.name.c_str(), f.expected.size());
  return 0;
}
