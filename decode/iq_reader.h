// Samples as an input of lrit-decode: an IQ recording, FIFO or standard input (--iq), or
// an SDR through SoapySDR (--sdr), demodulated (demod/) into soft symbols for the channel
// decoder, whose frames go to the per-frame step as any recording's do. --record-iq keeps
// the samples.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "coding/soft_symbols.h"
#include "decode/reader.h"
#include "decode/soft_input.h"
#include "report/summary.h"

namespace lrit {

struct iq_input {
  const coding::downlink* downlink = nullptr;
  double sample_rate = 0;
  // --iq PATH ("-" standard input) and its sample format; or, when empty, --sdr.
  std::string path;
  std::string format = "cs8";
  // --sdr ARGS and the device's settings.
  std::string sdr;
  double frequency_hz = 0;
  std::optional<double> gain_db;  // none: the device's automatic gain
  double ppm = 0;
  bool bias_tee = false;
  // --record-iq FILE: the samples as complex int16 (cs16), up to `record_limit` bytes.
  std::string record;
  uint64_t record_limit = 0;
};

class IqReader : public RecordingReader {
 public:
  IqReader(const iq_input& input, SoftInput& soft, FileOutput& output);
  ~IqReader() override;

  bool Open(uint64_t& total_bytes) override;
  read_end ReadAll(FrameFeed& feed, Progress& progress) override;

  // The signal now, for the run's figures (the frame walk's thread).
  signal_figures Signal() const;

 private:
  struct parts;
  std::unique_ptr<parts> parts_;
};

}  // namespace lrit
