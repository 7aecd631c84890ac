// GK-2A's encrypted files decrypted as they stream to disk: the generator encrypts them
// with test keys through nettle, file output decrypts them with the key set it was given.
// A decrypted file is the plain file with key number 0, byte for byte; one that cannot be
// decrypted is the file as sent, and says why.
#include "tests/support/channel_fixture.h"
#include "tests/support/gk2a_keys.h"

namespace lrit_test {
namespace {

// A key set of one key for index 112.
lrit::KeySet Keys(const lritgen::DesKey& key) {
  lrit::Result<lrit::KeySet> keys = lrit::ParseKeyFile(lritgen::KeyList({{kTestIndex, key}}), {});
  EXPECT_TRUE(keys.ok()) << keys.why();
  return keys.value();
}

// Data that look like a JPEG stream: its start-of-image marker, then bytes that vary.
Bytes JpegLike(size_t size) {
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 7));
  if (size >= 2) {
    data[0] = 0xFF;
    data[1] = 0xD8;
  }
  return data;
}

// A GK-2A-like image segment file with key number `key_number` in its key header.
Bytes Segment(const std::string& name, uint32_t key_number, uint8_t compression,
              const Bytes& data, int segment = 1) {
  return lritgen::LritFile(0,
                           {lritgen::ImageStructure(8, 100, 10, compression),
                            lritgen::Annotation(name), lritgen::KeyHeader(key_number),
                            Gk2aSegment(segment, 10, 1 + (segment - 1) * 10)},
                           data);
}

class Decryption : public ChannelTest {
 protected:
  // Sends each file on VC 0: whole in one packet when it fits in `packet` user bytes, else
  // its headers and the data's first 3 bytes in the first packet and the rest in packets
  // of `packet` bytes, so that blocks run across packet boundaries.
  void Send(const std::vector<Bytes>& files, size_t packet) {
    lritgen::Multiplexer mux;
    uint16_t seq = 0;
    uint16_t counter = 0;
    for (const Bytes& f : files) {
      std::vector<Bytes> segments;
      if (f.size() + lritgen::kTransportHeaderSize <= packet) {
        segments.push_back(f);
      } else {
        const size_t header = static_cast<size_t>(f[4]) << 24 | static_cast<size_t>(f[5]) << 16 |
                              static_cast<size_t>(f[6]) << 8 | f[7];
        size_t at = std::min(f.size(), header + 3);
        segments.emplace_back(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(at));
        for (; at < f.size(); at += packet) {
          const size_t end = std::min(f.size(), at + packet);
          segments.emplace_back(f.begin() + static_cast<std::ptrdiff_t>(at),
                                f.begin() + static_cast<std::ptrdiff_t>(end));
        }
      }
      for (const Bytes& p : lritgen::PacketizeSegments(segments, 300, seq, counter++)) mux.Add(0, p);
    }
    Feed(mux.DrainAll());
    Close_All_Files();
  }
  std::vector<std::string> Notices() const {
    std::vector<std::string> out;
    for (const lrit::file_event& e : Events())
      if (e.kind == lrit::file_event_kind::notice) out.push_back(e.name + ": " + e.what);
    return out;
  }
};

enum class keys_given { right, wrong, none };
enum class written { decrypted, as_sent };

struct DecryptCase {
  const char* name;
  uint32_t key_number;   // input: the key header's key number
  uint8_t compression;   // input: image structure compression (2 JPEG, 0 none)
  size_t data_size;      // input: bytes of the data field
  size_t packet;         // input: largest user data of a packet
  keys_given keys;       // input: a key for index 112: the one it was encrypted with, another
  written expected;      // expected: the plain file with key number 0, or the file as sent
  int counted;           // expected: 0 decrypted, 1 no key, 2 wrong key, -1 none of them
  const char* notice;    // expected: part of the one notice; "" none
};

class DecryptTable : public Decryption, public ::testing::WithParamInterface<DecryptCase> {};

TEST_P(DecryptTable, FileOnDisk) {
  const DecryptCase& c = GetParam();
  if (c.keys != keys_given::none) StartOutput(dir_.string(), 0, Keys(c.keys == keys_given::right ? kTestKey : kOtherTestKey));
  const std::string name = "IMG_FD_047_IR105_20190722_075006_01.lrit";
  const Bytes data = JpegLike(c.data_size);
  const Bytes plain = Segment(name, 0, c.compression, data);
  Bytes sent = Segment(name, c.key_number, c.compression, data);
  if (c.key_number != 0) lritgen::EncryptDataField(sent, kTestKey);
  Send({sent}, c.packet);

  const auto files = Files();
  ASSERT_EQ(files.count(name), 1u);
  EXPECT_TRUE(files.at(name) == (c.expected == written::decrypted ? plain : sent))
      << (c.expected == written::decrypted ? "not the plain file" : "not the file as sent");
  const channel_stats& s = vc_stats[0];
  EXPECT_EQ(s.files_decrypted, c.counted == 0 ? 1u : 0u);
  EXPECT_EQ(s.files_no_key, c.counted == 1 ? 1u : 0u);
  EXPECT_EQ(s.files_wrong_key, c.counted == 2 ? 1u : 0u);
  EXPECT_EQ(s.files_clean, 1u) << "a file kept as received is still whole";
  const std::vector<std::string> notices = Notices();
  if (*c.notice == '\0') {
    EXPECT_TRUE(notices.empty()) << notices.front();
  } else {
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find(c.notice), std::string::npos) << notices[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecryptTable,
    ::testing::Values(
        DecryptCase{"JpegKnownKey", 112, 2, 4000, 333, keys_given::right, written::decrypted, 0, ""},
        DecryptCase{"JpegInOnePacket", 112, 2, 4000, 8190, keys_given::right, written::decrypted, 0, ""},
        DecryptCase{"BlocksAcrossEveryPacket", 112, 2, 4000, 37, keys_given::right, written::decrypted, 0, ""},
        DecryptCase{"UncompressedKnownKey", 112, 0, 1000, 333, keys_given::right, written::decrypted, 0, ""},
        // The generator leaves a trailing partial block as it is, as the satellite does.
        DecryptCase{"TrailingPartialBlock", 112, 2, 4005, 333, keys_given::right, written::decrypted, 0,
                    "last 5 bytes of its data field are less than one DES block"},
        DecryptCase{"WrongKey", 112, 2, 4000, 333, keys_given::wrong, written::as_sent, 2,
                    "key for index 112 does not decrypt this file: wrong key or MAC?"},
        DecryptCase{"UnknownIndex", 113, 2, 4000, 333, keys_given::right, written::as_sent, 1,
                    "key index 113, for which no key was given"},
        DecryptCase{"NoKeysAtAll", 112, 2, 4000, 333, keys_given::none, written::as_sent, 1,
                    "key index 112, for which no key was given"},
        DecryptCase{"IndexZeroUntouched", 0, 2, 4000, 333, keys_given::right, written::as_sent, -1, ""},
        DecryptCase{"DataShorterThanABlock", 112, 2, 5, 333, keys_given::right, written::as_sent, -1,
                    "encrypted data of 5 bytes, less than one DES block"},
        DecryptCase{"HeadersOnly", 112, 2, 0, 333, keys_given::right, written::as_sent, -1, ""}),
    [](const ::testing::TestParamInfo<DecryptCase>& p) { return std::string(p.param.name); });

// Without the key, a missing index is told once per image, not for each of its segments;
// a plain file between segments does not make it told again.
TEST_F(Decryption, MissingKeyToldOncePerImage) {
  std::vector<Bytes> files;
  for (const char* image : {"IMG_FD_047_IR105_20190722_075006", "IMG_FD_048_IR105_20190722_080006"}) {
    for (int segment = 1; segment <= 3; ++segment) {
      const std::string name = std::string(image) + "_0" + std::to_string(segment) + ".lrit";
      Bytes f = Segment(name, 112, 2, JpegLike(800), segment);
      lritgen::EncryptDataField(f, kTestKey);
      files.push_back(f);
      if (segment == 2) files.push_back(lritgen::LritFile(2, {lritgen::Annotation("ANT.txt")}, Bytes(50, 'a')));
    }
  }
  Send(files, 333);
  const std::vector<std::string> notices = Notices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].rfind("IMG_FD_047_IR105_20190722_075006_01.lrit: encrypted with key index 112", 0), 0u)
      << notices[0];
  EXPECT_EQ(notices[1].rfind("IMG_FD_048_IR105_20190722_080006_01.lrit: encrypted with key index 112", 0), 0u)
      << notices[1];
  EXPECT_EQ(vc_stats[0].files_no_key, 6u);
}

// Decryption follows each channel's own stream: two channels' files interleaved frame by
// frame both come out plain.
TEST_F(Decryption, ChannelsInterleaved) {
  StartOutput(dir_.string(), 0, Keys(kTestKey));
  lritgen::Multiplexer mux;
  std::map<std::string, Bytes> plain;
  uint16_t seq[2] = {0, 0};
  for (int vc = 0; vc < 2; ++vc) {
    const std::string name = "IMG_FD_04" + std::to_string(vc) + "_IR105_20190722_075006_01.lrit";
    plain[name] = Segment(name, 0, 2, JpegLike(3001 + static_cast<size_t>(vc) * 8));
    Bytes sent = Segment(name, 112, 2, JpegLike(3001 + static_cast<size_t>(vc) * 8));
    lritgen::EncryptDataField(sent, kTestKey);
    for (const Bytes& p : lritgen::PacketizeSegments({Bytes(sent.begin(), sent.begin() + 100),
                                                      Bytes(sent.begin() + 100, sent.end())},
                                                     300, seq[vc]))
      mux.Add(vc, p);
  }
  Feed(mux.DrainAll());
  Close_All_Files();
  EXPECT_TRUE(Files() == plain);
  EXPECT_EQ(vc_stats[0].files_decrypted + vc_stats[1].files_decrypted, 2u);
}

}  // namespace
}  // namespace lrit_test
