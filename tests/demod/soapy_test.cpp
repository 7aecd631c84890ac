// The SDR source through the real SoapySDR library and a stand-in device module of our
// own (soapy_file_device.cpp, found through SOAPY_SDR_PLUGIN_PATH): the samples a device
// plays demodulate to the same symbols as the file read directly; the settings reach the
// device; a device that fails mid-stream is reported and opened again.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "demod/demodulator.h"
#include "demod/iq_source.h"
#include "demod/sdr_source.h"
#include "devtools/modulate/modulate.h"
#include "tests/support/demod_symbols.h"

namespace lrit::demod {
namespace {

using demod_test::KeepSymbols;

std::vector<int8_t> Demodulate(std::span<const std::complex<float>> samples) {
  KeepSymbols sink;
  Demodulator d(*coding::FindDownlink("gk2a-lrit"), 1.024e6, sink);
  d.Samples(samples);
  return sink.soft;
}

TEST(DemodSdrSoapy, DevicePlaysTheSameSymbolsAsTheFileAndComesBackAfterFailing) {
  ASSERT_TRUE(SdrSource::Available());
  demod_test::ScratchDir dir;
  const auto bits = modulate::RandomBits(12000, 4);
  modulate::modulation m;
  m.sample_rate = 1.024e6;
  m.symbol_rate = 128e3;
  m.roll_off = 0.5;
  m.esn0_db = 10;
  m.carrier_hz = 7000;
  const auto iq = modulate::Modulate(bits, m);
  const auto bytes = modulate::ToFormat(iq, sample_format::cf32, 1.0f);
  const std::string file = (dir.Path() / "iq.cf32").string();
  const std::string log = (dir.Path() / "settings").string();
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));

  // The file read directly.
  std::vector<std::complex<float>> direct, buffer(4096);
  {
    IqSource source({file, sample_format::cf32});
    while (const std::size_t n = source.Read(buffer)) direct.insert(direct.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
  }
  ASSERT_EQ(direct.size(), iq.size());

  std::mutex reports_mutex;
  std::vector<std::string> reports;
  sdr_options o;
  o.args = "driver=lritfile,file=" + file + ",log=" + log;
  o.frequency_hz = 1692.14e6;
  o.sample_rate = 1.024e6;
  o.gain_db = 38.6;
  o.ppm = -12;
  o.bias_tee = true;
  o.ring_samples = 2 * iq.size();  // live, so it must hold everything the device plays
  o.first_backoff_s = 0.01;
  o.report = [&](const std::string& line) {
    std::lock_guard lock(reports_mutex);
    reports.push_back(line);
  };
  SdrSource sdr(o);
  // Twice the file: the stream fails at its end, the source opens the device again, and
  // the device starts over.
  std::vector<std::complex<float>> played;
  while (played.size() < 2 * iq.size()) {
    const std::size_t n = sdr.Read(std::span(buffer).first(std::min(buffer.size(), 2 * iq.size() - played.size())));
    ASSERT_GT(n, 0u);
    played.insert(played.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
  }
  EXPECT_GE(sdr.Reopens(), 1u);
  EXPECT_EQ(sdr.Overruns(), 0u);
  sdr.Stop();

  const auto first = std::span(played).first(iq.size());
  const auto second = std::span(played).subspan(iq.size());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), direct.begin()));
  EXPECT_TRUE(std::equal(second.begin(), second.end(), direct.begin()));
  const auto symbols = Demodulate(direct);
  EXPECT_GT(symbols.size(), 4000u);
  EXPECT_EQ(Demodulate(first), symbols);

  {
    std::lock_guard lock(reports_mutex);
    ASSERT_GE(reports.size(), 2u);
    EXPECT_NE(reports[0].find("lost"), std::string::npos) << reports[0];
    EXPECT_NE(reports[1].find("open again"), std::string::npos) << reports[1];
  }
  std::stringstream settings;
  settings << std::ifstream(log).rdbuf();
  const std::string s = settings.str();
  for (const char* line : {"rate=1024000", "frequency=1692140000", "ppm=-12", "agc=0", "gain=38.6", "biastee=true"})
    EXPECT_NE(s.find(line), std::string::npos) << line << " not in\n" << s;
}

// A device without frequency correction, gain mode or bias-tee setting: the tuning makes
// up for the ppm, the gain is set as asked, and the missing bias-tee is reported.
TEST(DemodSdrSoapy, DeviceWithoutCorrectionOrBiasTee) {
  demod_test::ScratchDir dir;
  const std::string file = (dir.Path() / "iq.cf32").string();
  const std::string log = (dir.Path() / "settings").string();
  const std::vector<float> samples(2000, 0.25f);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(samples.data()), 8000);
  std::mutex reports_mutex;
  std::vector<std::string> reports;
  sdr_options o;
  o.args = "driver=lritfile,plain=1,file=" + file + ",log=" + log;
  o.frequency_hz = 1e9;
  o.sample_rate = 1e6;
  o.gain_db = 20;
  o.ppm = 50;
  o.bias_tee = true;
  o.report = [&](const std::string& line) {
    std::lock_guard lock(reports_mutex);
    reports.push_back(line);
  };
  SdrSource sdr(o);
  std::vector<std::complex<float>> buffer(1000);
  ASSERT_GT(sdr.Read(buffer), 0u);
  sdr.Stop();
  std::stringstream settings;
  settings << std::ifstream(log).rdbuf();
  // 1e9 / (1 + 50e-6) = 999950002.5
  EXPECT_NE(settings.str().find("frequency=999950002"), std::string::npos) << settings.str();
  EXPECT_NE(settings.str().find("gain=20"), std::string::npos) << settings.str();
  EXPECT_EQ(settings.str().find("ppm="), std::string::npos) << settings.str();
  EXPECT_EQ(settings.str().find("biastee"), std::string::npos) << settings.str();
  std::lock_guard lock(reports_mutex);
  ASSERT_FALSE(reports.empty());
  EXPECT_NE(reports[0].find("no biastee setting"), std::string::npos) << reports[0];
}

TEST(DemodSdrSoapy, AbsentDeviceIsAnErrorAtStart) {
  sdr_options o;
  o.args = "driver=lritfile,missing=1";
  o.sample_rate = 1e6;
  EXPECT_THROW(SdrSource{o}, std::runtime_error);
}

}  // namespace
}  // namespace lrit::demod
