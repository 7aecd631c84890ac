// End to end: recordings made by the generator, fed one unit at a time through
// Process_Frame, must give back every file (compressed image data decompressed).
#include "tests/support/channel_fixture.h"
#include "devtools/sample/imagery.h"

namespace lrit_test {
namespace {

using lritgen::Annotation;
using lritgen::ImageStructure;
using lritgen::LritFile;

struct Expected {
  std::vector<Bytes> packets;
  Bytes output;  // the file as it must come back
};

// A Rice-compressed Earth disc, made and coded by the same library as the sample
// recording: the header area alone in the first packet, then one packet of coded lines
// each; it comes back with the lines decompressed.
Expected CompressedFile(const std::string& name, int bits, int columns, int lines,
                        const sample::RiceParams& params, uint16_t apid, uint16_t& seq) {
  const sample::LritFileParts parts = sample::CompressedImageFile(
      name, sample::EarthDisc(columns, lines, bits, static_cast<uint32_t>(columns)), params);
  return {lritgen::PacketizeSegments(parts.segments, apid, seq, 7), parts.expected};
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Everything the sample recording holds: text files, an uncompressed multi-packet
// image, 8-bit and 10-bit Rice-compressed discs on one channel one after the other
// (the second file's headers set compression again), idle packets.
struct Stream {
  std::vector<std::pair<int, Bytes>> packets;  // virtual channel, packet, in sending order
  std::map<std::string, Bytes> files;          // expected output
};

Stream MixedStream() {
  Stream s;
  uint16_t seq1 = 0, seq2 = 0, seq3 = 0;
  for (const char* name : {"README.txt", "NOTICE.txt"}) {
    Bytes f = LritFile(2, {Annotation(name)}, Text(std::string("text of ") + name + "\n"));
    for (Bytes& p : lritgen::PacketizeFile(f, 1, seq1)) s.packets.push_back({1, p});
    s.files[name] = f;
  }
  Bytes raw = LritFile(0, {ImageStructure(8, 300, 40, 0), Annotation("RAW.lrit")},
                       Pattern(300 * 40, 3));
  auto raw_packets = lritgen::PacketizeFile(raw, 2, seq2, 0, 2000);
  s.files["RAW.lrit"] = raw;
  Expected d8 = CompressedFile("DISC8.lrit", 8, 512, 24, {177, 32, 1}, 3, seq3);
  Expected d10 = CompressedFile("DISC10.lrit", 10, 256, 12, {49, 16, 2}, 3, seq3);
  s.files["DISC8.lrit"] = d8.output;
  s.files["DISC10.lrit"] = d10.output;
  // Interleave packet by packet so that channels alternate inside files too.
  size_t i = 0, j = 0;
  std::vector<Bytes> compressed = d8.packets;
  compressed.insert(compressed.end(), d10.packets.begin(), d10.packets.end());
  while (i < raw_packets.size() || j < compressed.size()) {
    if (i < raw_packets.size()) s.packets.push_back({2, raw_packets[i++]});
    if (i == 3) s.packets.push_back({2, lritgen::IdlePacket(100)});
    for (int k = 0; k < 3 && j < compressed.size(); ++k) s.packets.push_back({3, compressed[j++]});
  }
  return s;
}

class StreamTest : public ChannelTest {};

TEST_F(StreamTest, FilesComeBackWhateverTheMultiplexing) {
  const Stream s = MixedStream();
  struct Mux {
    int fill_every;  // input: a fill unit after that many data units
    int vc_offset;   // input: added to every virtual channel
  };
  for (Mux m : {Mux{5, 0}, Mux{0, 40}, Mux{1, 59}}) {
    SCOPED_TRACE(m.vc_offset);
    TearDown();
    SetUp();
    lritgen::Multiplexer mux(m.fill_every);
    for (const auto& [vc, p] : s.packets) mux.Add(vc + m.vc_offset, p);
    mux.Emit([](const Unit& u) { Feed(u); }, true);
    Close_All_Files();
    EXPECT_EQ(Files(), s.files);
    uint64_t completed = 0, cut = 0, failed = 0;
    for (const channel_stats& st : vc_stats) {
      completed += st.files_completed;
      cut += st.cut_short + st.dropped;
      failed += st.files_failed;
    }
    EXPECT_EQ(completed, s.files.size());
    EXPECT_EQ(cut, 0u);
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(vc_stats[63].frames > 0, m.fill_every > 0);
  }
}

TEST_F(StreamTest, LostUnitCutsThePacketShort) {
  // A file in packets of 4000 user bytes (data field 4002) on channel 2, beside the
  // compressed images of channel 3. One unit lying wholly inside the data field of
  // continuation packet k is lost: k collects the bytes around the gap until the next
  // header cuts it short, and is written at its announced length, the missing 884
  // bytes coming from what packet k-1 left in the channel's buffer.
  const Stream s = MixedStream();
  const Bytes f = LritFile(0, {Annotation("LOSS.lrit")}, Pattern(30000, 9));
  uint16_t seq = 0;
  const auto packets = lritgen::PacketizeFile(f, 5, seq, 0, 4000);
  lritgen::Multiplexer mux(3);
  size_t next = 0;
  for (const auto& [vc, p] : s.packets) {
    if (vc != 3) continue;
    mux.Add(vc, p);
    if (next < packets.size()) mux.Add(2, packets[next++]);
  }
  while (next < packets.size()) mux.Add(2, packets[next++]);
  std::vector<Unit> units = mux.DrainAll();

  const size_t k = 3, D = 4002;
  size_t start_k = 0;  // stream offset of packet k on channel 2
  for (size_t i = 0; i < k; ++i) start_k += packets[i].size();
  size_t ch2_unit = (start_k + 6 + 883) / 884;  // first channel-2 unit inside k's data
  size_t a = ch2_unit * 884 - (start_k + 6);    // bytes of k's data field before the gap
  ASSERT_LE(a + 884, D);
  size_t seen = 0;
  for (auto it = units.begin(); it != units.end(); ++it) {
    if (((*it)[1] & 0x3F) == 2 && seen++ == ch2_unit) {
      ASSERT_EQ(((*it)[6] & 7) << 8 | (*it)[7], 2047);
      units.erase(it);
      break;
    }
  }
  Feed(units);
  Close_All_Files();

  const Bytes df_k(packets[k].begin() + 6, packets[k].end());
  const Bytes df_prev(packets[k - 1].begin() + 6, packets[k - 1].end());
  Bytes body_k(df_k.begin(), df_k.begin() + static_cast<ptrdiff_t>(a));
  body_k.insert(body_k.end(), df_k.begin() + static_cast<ptrdiff_t>(a + 884), df_k.end());
  body_k.insert(body_k.end(), df_prev.begin() + (D - 884), df_prev.end() - 2);
  ASSERT_EQ(body_k.size(), D - 2);
  Bytes expected(packets[0].begin() + 16, packets[0].end() - 2);
  for (size_t i = 1; i < packets.size(); ++i) {
    Bytes body = i == k ? body_k : Bytes(packets[i].begin() + 6, packets[i].end() - 2);
    expected.insert(expected.end(), body.begin(), body.end());
  }
  auto files = Files();
  EXPECT_EQ(files["LOSS.lrit"], expected);
  EXPECT_EQ(files["DISC8.lrit"], s.files.at("DISC8.lrit"));
  EXPECT_EQ(files["DISC10.lrit"], s.files.at("DISC10.lrit"));
  EXPECT_EQ(vc_stats[2].cut_short, 1u);
  EXPECT_EQ(vc_stats[2].files_completed, 1u);
}

TEST_F(StreamTest, UndecodablePacketGivesCapacityZerosAndNextDecodesAfresh) {
  uint16_t seq = 0;
  Expected e = CompressedFile("BAD.lrit", 8, 64, 3, {32, 16, 1}, 4, seq);
  // A run of zero-block codes longer than the line: the decoder gives up on the packet.
  Bytes& second = e.packets[2];
  std::fill(second.begin() + 6, second.end() - 2, 0);
  Bytes expected(e.output.begin(), e.output.end() - 2 * 64);
  expected.insert(expected.end(), 64, 0);
  expected.insert(expected.end(), e.output.end() - 64, e.output.end());
  lritgen::Multiplexer mux;
  for (const Bytes& p : e.packets) mux.Add(4, p);
  Feed(mux.DrainAll());
  EXPECT_EQ(Files()["BAD.lrit"], expected);
}

}  // namespace
}  // namespace lrit_test
