// lrit-make-iq: an IQ file of a BPSK downlink made from random coded bits, for trying the
// demodulator without an antenna.
//   lrit-make-iq --downlink goes-hrit --sample-rate 2.4e6 --symbols 1000000 [--seed N]
//                [--offset HZ] [--drift HZ_PER_S] [--ppm PPM] [--esn0 DB]
//                [--format cs8|cu8|cs16|cf32] [--scale S] [--bits-out FILE] -o FILE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "coding/soft_symbols.h"
#include "devtools/signal/signalgen.h"
#include "devtools/modulate/modulate.h"

namespace {

// Returns the exit status for a wrong command line, 2, so that callers can write `return Usage()`;
// a failed output file gives 1 instead.
int Usage() {
  std::fprintf(stderr,
               "usage: lrit-make-iq [--downlink NAME] [--sample-rate HZ] [--symbols N] [--seed N]\n"
               "                    [--real N [--data DIR] | --frames FILE.vcdu]\n"
               "                    [--offset HZ] [--drift HZ/S] [--ppm PPM] [--esn0 DB]\n"
               "                    [--format cs8|cu8|cs16|cf32] [--scale S] [--bits-out FILE] -o FILE\n");
  return 2;
}

}  // namespace

// Parses the options into a modulation and a bit source, then makes bits, samples and file bytes
// in that order. The whole signal is held in memory before anything is written.
int main(int argc, char** argv) {
  using namespace lrit;
  const coding::downlink* link = coding::FindDownlink("goes-hrit");
  modulate::modulation m;
  std::size_t symbols = 100000;
  uint64_t seed = 1;
  demod::sample_format format = demod::sample_format::cs8;
  float scale = 0.25f;  // unit RMS at a quarter of full scale leaves room for noise peaks
  std::string output, bits_out, frames_path;
  size_t real = 0;
  std::string data_dir = LRIT_MAKE_IQ_DATA_DIR;
  // Each option takes a value, so arguments are consumed in pairs; a last option without its value
  // ends in the usage text before its name is looked at.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* v = argv[++i];
    if (a == "--downlink") {
      link = coding::FindDownlink(v);
      // The comma expression prints the message and then yields 2 as the exit status.
      if (link == nullptr) return std::fprintf(stderr, "lrit-make-iq: no downlink %s\n", v), 2;
    } else if (a == "--sample-rate") {
      m.sample_rate = std::atof(v);
    } else if (a == "--symbols") {
      symbols = std::strtoull(v, nullptr, 10);
    } else if (a == "--seed") {
      seed = std::strtoull(v, nullptr, 10);
    } else if (a == "--offset") {
      m.carrier_hz = std::atof(v);
    } else if (a == "--drift") {
      m.drift_hz_per_s = std::atof(v);
    } else if (a == "--ppm") {
      m.clock_ppm = std::atof(v);
    } else if (a == "--esn0") {
      m.esn0_db = std::atof(v);
    } else if (a == "--scale") {
      scale = static_cast<float>(std::atof(v));
    } else if (a == "--format") {
      const auto f = demod::ParseSampleFormat(v);
      if (!f) return Usage();
      format = *f;
    } else if (a == "--frames") {
      frames_path = v;
    } else if (a == "--real") {
      real = std::strtoull(v, nullptr, 10);
    } else if (a == "--data") {
      data_dir = v;
    } else if (a == "--bits-out") {
      bits_out = v;
    } else if (a == "-o") {
      output = v;
    } else {
      return Usage();
    }
  }
  // atof gives 0 for text that is not a number, so a mistyped sample rate is caught here too.
  if (output.empty() || m.sample_rate <= 0) return Usage();
  // Taken from the link only after the loop, so the last --downlink counts wherever it stands
  // among the options.
  m.symbol_rate = link->symbol_rate;
  m.roll_off = link->roll_off;
  // Bits and noise both come from a 64-bit Mersenne Twister; a different seed keeps the noise from
  // being drawn from the very sequence that made the bits.
  m.seed = seed + 1;
  // Real frames, coded as the downlink codes them (Reed-Solomon, randomizer, marker, line
  // code, convolutional code), or random coded bits.
  std::vector<uint8_t> frames;
  if (real > 0) frames = signalgen::RealFrames(link->name, real, data_dir);
  // A frames file replaces what --real produced when both are given.
  if (!frames_path.empty()) {
    std::ifstream in(frames_path, std::ios::binary);
    frames.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A frame is 892 bytes, so less than one whole frame is refused. A frames file that can't be
  // opened reads as empty and ends here as well.
  if ((real > 0 || !frames_path.empty()) && frames.size() < 892)
    return std::fprintf(stderr, "lrit-make-iq: no frames to send\n"), 2;
  std::vector<uint8_t> bits;
  if (!frames.empty()) {
    signalgen::soft_options coding = signalgen::OptionsFor(*link);
    coding.seed = seed;
    // The division counts whole frames only: 2000 bytes count as 2.
    bits = signalgen::CodedBits(frames, frames.size() / 892, coding);
    // Coding decides the length here, so --symbols matters only for random bits; the closing
    // message then reports the real number.
    symbols = bits.size();
  } else {
    bits = modulate::RandomBits(symbols, seed);
  }
  const auto samples = modulate::Modulate(bits, m);
  // With the default scale and cs8, amplitude 1 becomes 0.25 * 128 = 32, so clipping starts near
  // amplitude 4.
  const auto bytes = modulate::ToFormat(samples, format, scale);
  std::ofstream out(output, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) return std::fprintf(stderr, "lrit-make-iq: cannot write %s\n", output.c_str()), 1;
  // One byte per bit, unpacked, in the order sent.
  if (!bits_out.empty()) {
    std::ofstream b(bits_out, std::ios::binary);
    b.write(reinterpret_cast<const char*>(bits.data()), static_cast<std::streamsize>(bits.size()));
  }
  std::fprintf(stderr, "lrit-make-iq: %zu symbols, %zu samples (%s) to %s\n", symbols, samples.size(),
               demod::SampleFormatName(format), output.c_str());
  return 0;
}
