// End to end: recordings made by the generator, fed one unit at a time through
// Process_Frame, must give back every file (compressed image data decompressed).
#include <libaec.h>

#include <cmath>

#include "tests/demux/harness.h"

namespace lrit_test {
namespace {

using lritgen::Annotation;
using lritgen::HeaderArea;
using lritgen::ImageStructure;
using lritgen::LritFile;
using lritgen::RiceCompression;

// Rice flags of the LRIT header type 131 (SZIP option mask).
constexpr uint16_t RICE_MSB = 16, RICE_NN = 32, RICE_K13 = 1, RICE_RAW = 128;

struct Image {
  std::string name;
  int bits, columns, lines, lines_per_packet, block;
  uint16_t rice_flags;
  std::vector<uint32_t> samples;
};

// A synthetic Earth disc: dark space, a limb-darkened disc, some texture.
Image Disc(std::string name, int bits, int columns, int lines, int lines_per_packet, int block,
           uint16_t flags) {
  Image im{std::move(name), bits, columns, lines, lines_per_packet, block, flags, {}};
  const double max = std::ldexp(1.0, bits) - 1, cx = columns / 2.0, cy = lines / 2.0,
               r = std::min(cx, cy) * 1.6;
  uint32_t noise = 12345;
  for (int y = 0; y < lines; ++y) {
    for (int x = 0; x < columns; ++x) {
      double d = std::hypot(x - cx, (y - cy) * 4) / r;
      noise = noise * 1103515245 + 12345;
      double v = d >= 1 ? 0 : max * (0.3 + 0.6 * std::sqrt(1 - d * d)) + (noise >> 28) - 8;
      im.samples.push_back(static_cast<uint32_t>(std::clamp(v, 0.0, max)));
    }
  }
  return im;
}

// Samples as the decompressor stores them: one byte up to 8 bits, otherwise two bytes,
// most significant first when the Rice flags say so.
Bytes Stored(const Image& im, int first_line, int count) {
  Bytes out;
  for (size_t i = size_t(first_line) * im.columns; i < size_t(first_line + count) * im.columns;
       ++i) {
    uint32_t s = im.samples[i];
    if (im.bits <= 8) {
      out.push_back(static_cast<uint8_t>(s));
    } else if (im.rice_flags & RICE_MSB) {
      out.insert(out.end(), {static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s)});
    } else {
      out.insert(out.end(), {static_cast<uint8_t>(s), static_cast<uint8_t>(s >> 8)});
    }
  }
  return out;
}

// CCSDS 121.0 coding of `count` lines, one reference sample interval per line.
Bytes AecEncode(const Image& im, int first_line, int count) {
  Bytes in = Stored(im, first_line, count);
  Bytes out(in.size() * 2 + 256);
  aec_stream strm{};
  strm.bits_per_sample = static_cast<unsigned>(im.bits);
  strm.block_size = static_cast<unsigned>(im.block);
  strm.rsi = static_cast<unsigned>((im.columns + im.block - 1) / im.block);
  strm.flags = ((im.rice_flags & RICE_NN) ? AEC_DATA_PREPROCESS : 0) |
               ((im.rice_flags & RICE_MSB) ? AEC_DATA_MSB : 0);
  strm.next_in = in.data();
  strm.avail_in = in.size();
  strm.next_out = out.data();
  strm.avail_out = out.size();
  if (aec_buffer_encode(&strm) != AEC_OK) throw std::runtime_error("aec_buffer_encode");
  out.resize(strm.total_out);
  return out;
}

struct Expected {
  std::vector<Bytes> packets;
  Bytes output;  // the file as it must come back
};

// A compressed image file: the header area alone in the first packet, then one packet
// of Rice-coded lines each; it comes back with the lines decompressed.
Expected CompressedFile(const Image& im, uint16_t apid, uint16_t& seq) {
  std::vector<Bytes> segments;
  Bytes data_out;
  std::vector<Bytes> coded;
  size_t coded_size = 0;
  for (int y = 0; y < im.lines; y += im.lines_per_packet) {
    int n = std::min(im.lines_per_packet, im.lines - y);
    coded.push_back(AecEncode(im, y, n));
    coded_size += coded.back().size();
    data_out = [&] { Bytes b = data_out; Bytes s = Stored(im, y, n); b.insert(b.end(), s.begin(), s.end()); return b; }();
  }
  Bytes header = HeaderArea(0,
                            {ImageStructure(static_cast<uint8_t>(im.bits),
                                            static_cast<uint16_t>(im.columns),
                                            static_cast<uint16_t>(im.lines), 1),
                             Annotation(im.name),
                             RiceCompression(im.rice_flags, static_cast<uint8_t>(im.block),
                                             static_cast<uint8_t>(im.lines_per_packet))},
                            coded_size);
  segments.push_back(header);
  segments.insert(segments.end(), coded.begin(), coded.end());
  Expected e{lritgen::PacketizeSegments(segments, apid, seq, 7), header};
  e.output.insert(e.output.end(), data_out.begin(), data_out.end());
  return e;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
  return b;
}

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
  Expected d8 = CompressedFile(
      Disc("DISC8.lrit", 8, 512, 24, 1, 32, RICE_RAW | RICE_NN | RICE_MSB | RICE_K13), 3, seq3);
  Expected d10 =
      CompressedFile(Disc("DISC10.lrit", 10, 256, 12, 2, 16, RICE_NN | RICE_MSB | RICE_K13), 3, seq3);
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
  Image im = Disc("BAD.lrit", 8, 64, 3, 1, 16, RICE_NN);
  uint16_t seq = 0;
  Expected e = CompressedFile(im, 4, seq);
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
