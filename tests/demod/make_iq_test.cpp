// lrit-make-iq as a user runs it: the IQ file it writes, read by the IQ source and
// demodulated, gives back the coded bits it says it modulated.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "demod/demodulator.h"
#include "demod/iq_source.h"
#include "devtools/modulate/modulate.h"
#include "tests/support/demod_symbols.h"
#include "tests/support/process.h"

namespace lrit::demod {
namespace {

TEST(DemodMakeIq, FileDemodulatesToTheBitsItWasMadeOf) {
  demod_test::ScratchDir dir;
  lrit_test::process p(LRIT_MAKE_IQ_PATH,
                       {"--downlink", "gk2a-lrit", "--sample-rate", "1.024e6", "--symbols", "20000",
                        "--seed", "9", "--offset", "-23000", "--drift", "200", "--ppm", "-30", "--esn0", "9",
                        "--format", "cu8", "--bits-out", "bits", "-o", "iq.cu8"},
                       dir.Path(), {});
  ASSERT_EQ(p.ExitCode(120), 0) << p.errors();
  EXPECT_NE(p.errors().find("20000 symbols"), std::string::npos) << p.errors();

  std::ifstream b(dir.Path() / "bits", std::ios::binary);
  const std::vector<uint8_t> bits((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bits, modulate::RandomBits(20000, 9));

  demod_test::KeepSymbols sink;
  Demodulator d(*coding::FindDownlink("gk2a-lrit"), 1.024e6, sink);
  IqSource source({(dir.Path() / "iq.cu8").string(), sample_format::cu8});
  std::vector<std::complex<float>> buffer(5000);
  while (const std::size_t n = source.Read(buffer)) d.Samples(std::span(buffer).first(n));
  const auto c = demod_test::Compare(sink.soft, bits, 1000);
  ASSERT_TRUE(c.found);
  EXPECT_GT(c.compared, 8000u);
  EXPECT_LE(c.errors, 5u);  // 9 dB: 3.4e-5 of them
  EXPECT_NEAR(d.Figures().carrier_offset_hz, -23000 + 200 * 0.16, 100);
}

}  // namespace
}  // namespace lrit::demod
