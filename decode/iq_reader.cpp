/*
 * Pulls blocks of complex samples from one source, a file-like input or an SDR, and pushes them
 * through the demodulator, whose soft symbols come back through a sink into the channel decoder
 * and on to the caller's frame feed. Open must succeed before ReadAll: it creates the source, the
 * demodulator and the optional sample recording that the read loop uses. The sink is tied to a
 * feed only while ReadAll runs. Signal copies the demodulator's and the source's current figures
 * into a plain struct and can be called before Open has succeeded.
 */
#include "decode/iq_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <complex>
#include <cstdio>
#include <exception>
#include <vector>

#include "decode/program.h"
#include "decode/progress.h"
#include "decode/record_file.h"
#include "decode/stop.h"
#include "demod/demodulator.h"
#include "demod/iq_source.h"
#include "demod/sample_format.h"
#include "demod/sdr_source.h"

namespace lrit {

namespace {

// How long a read waits for samples before the run looks up (stop signals, a quiet
// source: the frame waiting for its context is decoded, the figures published).
constexpr std::chrono::milliseconds kReadWait{200};
constexpr size_t kBlock = 16384;  // samples a read takes at most

}  // namespace

// The demodulator's soft symbols to the channel decoder, and its frames to the feed of
// the read in progress.
class SymbolsToFeed : public coding::SoftSymbolSink {
 public:
  explicit SymbolsToFeed(SoftInput& soft) : soft_(soft) {}
  void Symbols(std::span<const int8_t> symbols) override {
    // Without a feed there is nowhere to send frames, so symbols that arrive outside ReadAll are
    // dropped.
    if (feed_ != nullptr)
      soft_.Symbols(*feed_, reinterpret_cast<const uint8_t*>(symbols.data()), symbols.size(),
                    input_);
  }
  FrameFeed* feed_ = nullptr;
  const char* input_ = "";

 private:
  SoftInput& soft_;
};

// The order of the members matters: they are destroyed last to first, so the demodulator goes
// before the sources and before the sink it was constructed with.
struct IqReader::parts {
  parts(const iq_input& in, SoftInput& s, FileOutput& out) : input(in), soft(s), output(out), sink(s) {}

  iq_input input;
  SoftInput& soft;
  FileOutput& output;
  SymbolsToFeed sink;
  std::string name;  // for messages
  std::unique_ptr<demod::IqSource> file;
  std::unique_ptr<demod::SdrSource> sdr;
  std::unique_ptr<demod::Demodulator> demodulator;
  demod::sample_format format = demod::sample_format::cs8;
  // --record-iq.
  std::unique_ptr<RecordFile> record;
  uint64_t recorded = 0;
  bool record_full_told = false;
  std::vector<int16_t> record_buffer;

  // Open sets either `file` or `sdr`, so a null `file` means that the device is read.
  size_t Read(std::span<std::complex<float>> out) {
    return file != nullptr ? file->Read(out, kReadWait) : sdr->Read(out, kReadWait);
  }

  // The samples as cs16 (what --iq-format cs16 reads back), up to the limit.
  void Record(std::span<const std::complex<float>> samples) {
    if (record == nullptr || record->Failed()) return;
    // The comparison comes first because the subtraction is unsigned and would wrap to a huge room
    // if the count ever passed the limit.
    const uint64_t room = input.record_limit > recorded ? input.record_limit - recorded : 0;
    // One cs16 sample takes 4 bytes, and only whole samples are kept: with 10 bytes of room, 10 /
    // 4 = 2 samples (8 bytes) are written and the last 2 bytes stay unused.
    const size_t n = std::min<uint64_t>(samples.size(), room / 4);
    // Every later block is cut short too, so the flag keeps the message to one per run.
    if (n < samples.size() && !record_full_told) {
      PrintMessage("%s: --record-iq '%s' reached its limit of %" PRIu64
                   " bytes; no more samples are recorded\n",
                   PROGRAM_NAME, input.record.c_str(), input.record_limit);
      record_full_told = true;
    }
    record_buffer.resize(2 * n);
    for (size_t i = 0; i < n; ++i) {
      const auto scale = [](float v) {
        // Clamping first keeps the product inside int16: 1.0 becomes 32767, -1.0 becomes -32767,
        // 3.2 also becomes 32767, and 0.5 gives 16383.5, rounded to 16384.
        return static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
      };
      record_buffer[2 * i] = scale(samples[i].real());
      record_buffer[2 * i + 1] = scale(samples[i].imag());
    }
    // Only a successful write counts towards the limit; after a failed one, the check at the top
    // ends recording while decoding goes on.
    if (record->Write(record_buffer.data(), n * 4)) recorded += n * 4;
  }
};

IqReader::IqReader(const iq_input& input, SoftInput& soft, FileOutput& output)
    : parts_(std::make_unique<parts>(input, soft, output)) {}

// Defined here, where `parts` is complete: the header only declares it, and unique_ptr needs the
// full type to delete it.
IqReader::~IqReader() = default;

bool IqReader::Open(uint64_t& total_bytes) {
  parts& p = *parts_;
  const iq_input& in = p.input;
  try {
    if (!in.path.empty()) {
      p.name = in.path == "-" ? "standard input" : in.path;
      // The option parser refuses unknown format names and the default is cs8, so the result is
      // dereferenced without a check. A new caller must keep to that.
      p.format = *demod::ParseSampleFormat(in.format);
      struct stat st;
      if (in.path != "-" && stat(in.path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
          std::fprintf(stderr, "%s: --iq '%s' is a directory\n", PROGRAM_NAME, in.path.c_str());
          return false;
        }
        // Only a regular file has a size to add to the progress total; a FIFO adds nothing.
        if (S_ISREG(st.st_mode)) total_bytes += static_cast<uint64_t>(st.st_size);
        p.output.Protect(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
      }
      demod::iq_source_options options;
      options.path = in.path;
      options.format = p.format;
      p.file = std::make_unique<demod::IqSource>(options);
    } else {
      p.name = "SDR " + in.sdr;
      if (!demod::SdrSource::Available()) {
        std::fprintf(stderr,
                     "%s was built without SDR devices: SoapySDR was not found at build time.\n"
                     "Install it and rebuild:\n"
                     "  Debian, Ubuntu: sudo apt-get install libsoapysdr-dev\n"
                     "  and the module of the device, e.g. soapysdr-module-rtlsdr\n"
                     "then run cmake again (cmake -S . -B build && cmake --build build).\n",
                     PROGRAM_NAME);
        return false;
      }
      demod::sdr_options options;
      options.args = in.sdr;
      options.frequency_hz = in.frequency_hz;
      options.sample_rate = in.sample_rate;
      options.gain_db = in.gain_db;
      options.ppm = in.ppm;
      options.bias_tee = in.bias_tee;
      options.report = [](const std::string& line) {
        PrintMessage("%s: %s\n", PROGRAM_NAME, line.c_str());
      };
      p.sdr = std::make_unique<demod::SdrSource>(options);
    }
    p.demodulator = std::make_unique<demod::Demodulator>(*in.downlink, in.sample_rate, p.sink);
  } catch (const std::exception& e) {
    // The constructors of the source and the demodulator report failure by throwing; it ends here
    // as one message and a false return.
    std::fprintf(stderr, "%s: %s\n", PROGRAM_NAME, e.what());
    return false;
  }
  if (!in.record.empty()) {
    // Opened after the input was given to Protect and after the source and demodulator exist, so a
    // failure in either returns before the recording is touched.
    p.record = std::make_unique<RecordFile>("--record-iq", in.record);
    if (!p.record->Open(p.output)) return false;
  }
  PrintMessage("%s: demodulating %s: %s at %.0f samples/s (%.2f samples a symbol)%s\n",
               PROGRAM_NAME, p.name.c_str(), in.downlink->name, in.sample_rate,
               in.sample_rate / in.downlink->symbol_rate,
               p.sdr != nullptr ? "; stop with Ctrl+C" : "");
  return true;
}

read_end IqReader::ReadAll(FrameFeed& feed, Progress& progress) {
  parts& p = *parts_;
  feed.StartInput();
  p.sink.feed_ = &feed;
  p.sink.input_ = p.name.c_str();
  const bool live = p.sdr != nullptr || p.file->Live();
  // A device sample is counted at 8 bytes, the size of a complex float; a file's at its size in
  // the input format, so that the count matches the file size added in Open.
  const uint64_t bytes_per_sample = p.sdr != nullptr ? 8 : demod::BytesPerSample(p.format);
  std::vector<std::complex<float>> samples(kBlock);
  while (!StopRequested()) {
    const size_t n = p.Read(samples);
    // Zero samples means either that a file has ended or that the wait ran out. An SDR has no end,
    // so only a stop request leaves the loop for it.
    if (n == 0) {
      if (p.file != nullptr && p.file->Ended()) break;
      // A quiet source: nothing held back meanwhile.
      p.soft.Flush(feed, p.name.c_str());
      feed.Idle();
      progress.Update(feed.counts.bytes, feed.counts.frames);
      continue;
    }
    const std::span<const std::complex<float>> got(samples.data(), n);
    p.Record(got);
    p.demodulator->Samples(got);
    feed.counts.bytes += n * bytes_per_sample;
    if (live) feed.WriteFinished();
    progress.Update(feed.counts.bytes, feed.counts.frames);
  }
  // Reached at the end of the input and after a stop request alike, so the last frame still
  // waiting for its context is decoded in both cases.
  p.soft.Flush(feed, p.name.c_str());
  // The feed belongs to the caller while the sink outlives this call, so the pointer must not stay
  // behind.
  p.sink.feed_ = nullptr;
  if (p.sdr != nullptr) p.sdr->Stop();
  // Checked before the empty case, so that a source that failed before its first sample is
  // reported as failed and not as empty.
  if (p.file != nullptr && !p.file->Error().empty()) {
    PrintMessage("%s: %s\n", PROGRAM_NAME, p.file->Error().c_str());
    return read_end::failed;
  }
  if (p.file != nullptr && feed.counts.bytes == 0 && !StopRequested()) {
    PrintMessage("%s: %s is empty: nothing decoded\n", PROGRAM_NAME, p.name.c_str());
    return read_end::unusable;
  }
  // A recording that could not be written makes the result failed even though all the samples were
  // decoded.
  return p.record != nullptr && p.record->Failed() ? read_end::failed : read_end::complete;
}

signal_figures IqReader::Signal() const {
  const parts& p = *parts_;
  signal_figures s;
  // Before the demodulator exists the figures keep their defaults.
  if (p.demodulator == nullptr) return s;
  const demod::demod_figures f = p.demodulator->Figures();
  s.lock = demod::LockStateName(f.state);
  s.carrier_offset_hz = f.carrier_offset_hz;
  s.esn0_db = f.esn0_db;
  s.timing_error = f.timing_error;
  s.clock_offset_ppm = f.clock_offset_ppm;
  s.agc_gain_db = f.agc_gain_db;
  s.samples = f.samples_in;
  s.symbols = f.symbols_out;
  s.acquisitions = f.acquisitions;
  s.sample_rate = p.input.sample_rate;
  if (p.file != nullptr) s.overruns = p.file->Overruns();
  if (p.sdr != nullptr) {
    s.overruns = p.sdr->Overruns();
    s.device_overflows = p.sdr->DeviceOverflows();
    s.reopens = p.sdr->Reopens();
  }
  for (const std::complex<float>& c : p.demodulator->Constellation())
    s.constellation.push_back({c.real(), c.imag()});
  s.spectrum = p.demodulator->Spectrum();
  return s;
}

}  // namespace lrit
