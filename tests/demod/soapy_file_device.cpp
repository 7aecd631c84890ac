// A stand-in SDR for the tests: a SoapySDR module (loaded through SOAPY_SDR_PLUGIN_PATH)
// whose driver "lritfile" plays a cf32 file as its receive stream, so that the SDR source
// runs through the real SoapySDR library. Arguments:
//   file=PATH   the samples
//   log=PATH    where each setting the source makes is written, one "key=value" a line
//   missing=1   the device cannot be opened (makes fail)
//   plain=1     no frequency correction and no gain mode, as some devices have none
//   again=PATH  what every later opening in the process plays instead of file=
// At the end of the file the stream fails (SOAPY_SDR_STREAM_ERROR), as a device pulled
// from its port does; opened again, it plays the file from the start.
#include <SoapySDR/Device.hpp>
#include <SoapySDR/Errors.hpp>
#include <SoapySDR/Formats.hpp>
#include <SoapySDR/Registry.hpp>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

class FileDevice : public SoapySDR::Device {
 public:
  explicit FileDevice(const SoapySDR::Kwargs& args) {
    auto file = args.find("file");
    if (file == args.end()) throw std::runtime_error("lritfile: no file=");
    // A device plugged in again need not play the same signal: a run that must not see
    // its frames twice names another file for the later openings.
    static int openings = 0;
    if (openings++ > 0 && args.count("again") != 0) file = args.find("again");
    in_ = std::fopen(file->second.c_str(), "rb");
    if (in_ == nullptr) throw std::runtime_error("lritfile: cannot open " + file->second);
    const auto log = args.find("log");
    if (log != args.end()) log_.open(log->second, std::ios::app);
    plain_ = args.count("plain") != 0;
  }
  ~FileDevice() override { std::fclose(in_); }

  std::string getDriverKey() const override { return "lritfile"; }
  std::string getHardwareKey() const override { return "lritfile"; }
  size_t getNumChannels(const int) const override { return 1; }
  std::vector<std::string> getStreamFormats(const int, const size_t) const override { return {SOAPY_SDR_CF32}; }
  std::string getNativeStreamFormat(const int, const size_t, double& full_scale) const override {
    full_scale = 1;
    return SOAPY_SDR_CF32;
  }

  void setSampleRate(const int, const size_t, const double rate) override { Log("rate", std::to_string(rate)); rate_ = rate; }
  double getSampleRate(const int, const size_t) const override { return rate_; }
  void setFrequency(const int, const size_t, const double frequency, const SoapySDR::Kwargs&) override {
    Log("frequency", std::to_string(frequency));
    frequency_ = frequency;
  }
  double getFrequency(const int, const size_t) const override { return frequency_; }
  bool hasFrequencyCorrection(const int, const size_t) const override { return !plain_; }
  void setFrequencyCorrection(const int, const size_t, const double ppm) override { Log("ppm", std::to_string(ppm)); }
  bool hasGainMode(const int, const size_t) const override { return !plain_; }
  void setGainMode(const int, const size_t, const bool automatic) override { Log("agc", automatic ? "1" : "0"); }
  void setGain(const int, const size_t, const double gain) override { Log("gain", std::to_string(gain)); }
  SoapySDR::ArgInfoList getSettingInfo() const override {
    if (plain_) return {};
    SoapySDR::ArgInfo bias;
    bias.key = "biastee";
    bias.type = SoapySDR::ArgInfo::BOOL;
    return {bias};
  }
  void writeSetting(const std::string& key, const std::string& value) override { Log(key, value); }

  SoapySDR::Stream* setupStream(const int, const std::string& format, const std::vector<size_t>&,
                                const SoapySDR::Kwargs&) override {
    if (format != SOAPY_SDR_CF32) throw std::runtime_error("lritfile: CF32 only");
    return reinterpret_cast<SoapySDR::Stream*>(this);
  }
  void closeStream(SoapySDR::Stream*) override {}
  int activateStream(SoapySDR::Stream*, const int, const long long, const size_t) override { return 0; }
  int deactivateStream(SoapySDR::Stream*, const int, const long long) override { return 0; }
  int readStream(SoapySDR::Stream*, void* const* buffs, const size_t count, int& flags, long long& time_ns,
                 const long) override {
    flags = 0;
    time_ns = 0;
    const size_t got = std::fread(buffs[0], 8, count, in_);
    if (got == 0) return SOAPY_SDR_STREAM_ERROR;
    return static_cast<int>(got);
  }

 private:
  void Log(const std::string& key, const std::string& value) {
    if (log_.is_open()) log_ << key << '=' << value << std::endl;
  }
  std::FILE* in_ = nullptr;
  std::ofstream log_;
  double rate_ = 0, frequency_ = 0;
  bool plain_ = false;
};

SoapySDR::KwargsList Find(const SoapySDR::Kwargs& args) {
  const auto driver = args.find("driver");
  if (driver == args.end() || driver->second != "lritfile") return {};
  if (args.count("missing")) return {};
  return {args};
}

SoapySDR::Device* Make(const SoapySDR::Kwargs& args) { return new FileDevice(args); }

const SoapySDR::Registry registration("lritfile", &Find, &Make, SOAPY_SDR_ABI_VERSION);

}  // namespace
