/*
 * Makes synthetic test images and wraps them, or plain text, in file parts: the segments to send
 * plus the file expected back. EarthDisc fills an Image from hash-based noise, so the same
 * arguments give the same samples without stored state. StoredSamples turns samples into bytes
 * both for the coder's input and for the expected file, which keeps the two in one byte order. For
 * a compressed image each group of lines is coded first, since the header area needs the total
 * coded size. The expected bytes come from the original samples and never from decoding the coded
 * ones.
 */
#include "devtools/sample/imagery.h"

#include <libaec.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace sample {
namespace {

uint32_t Hash(uint32_t x, uint32_t y, uint32_t z) {  // a well-mixed integer hash
  uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ z * 0xCB1AB31Fu;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

// Keeps the top 24 of the 32 hash bits, so the quotient is exact in a double and stays below 1.
// Negative coordinates wrap to large unsigned values, which hash like others.
double Lattice(int x, int y, uint32_t octave_seed) {
  return static_cast<double>(Hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                                  octave_seed) >> 8) /
         static_cast<double>(1u << 24);
}

// Smoothly interpolated lattice noise in [0, 1).
double ValueNoise(double x, double y, uint32_t octave_seed) {
  // floor, not truncation, because coordinates left of or above the centre can be negative: -0.3
  // belongs to cell -1 with offset 0.7.
  const double fx = std::floor(x), fy = std::floor(y);
  const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
  double tx = x - fx, ty = y - fy;
  // Eases the offset so that its slope is zero at 0 and 1; otherwise cell borders would show as
  // creases. 0.25 becomes 0.15625.
  tx = tx * tx * (3 - 2 * tx);
  ty = ty * ty * (3 - 2 * ty);
  const double a = Lattice(ix, iy, octave_seed), b = Lattice(ix + 1, iy, octave_seed);
  const double c = Lattice(ix, iy + 1, octave_seed), d = Lattice(ix + 1, iy + 1, octave_seed);
  const double top = a + (b - a) * tx, bottom = c + (d - c) * tx;
  return top + (bottom - top) * ty;
}

double Fractal(double x, double y, uint32_t seed) {
  double sum = 0, amplitude = 0.5, frequency = 1;
  for (uint32_t octave = 0; octave < 6; ++octave) {
    // Six octaves fit in the sixteen seeds set aside by seed * 16, so neighbouring seeds share no
    // octave.
    sum += amplitude * ValueNoise(x * frequency, y * frequency, seed * 16 + octave);
    amplitude *= 0.5;
    frequency *= 2.03;
  }
  // The weights 1/2 to 1/64 add up to 63/64; dividing by that brings the sum back to the range of
  // a single octave.
  return sum / (1 - 1.0 / 64);
}

size_t BytesPerSample(int bits) { return bits <= 8 ? 1 : bits <= 16 ? 2 : 4; }

}  // namespace

Image EarthDisc(int columns, int lines, int bits, uint32_t seed) {
  if (columns <= 0 || lines <= 0 || bits < 1 || bits > 16)
    throw std::invalid_argument("EarthDisc: bad size");
  Image image;
  image.columns = columns;
  image.lines = lines;
  image.bits = bits;
  image.samples.resize(static_cast<size_t>(columns) * static_cast<size_t>(lines));
  // The largest sample value: 255 for 8 bits, 1023 for 10.
  const double max_value = static_cast<double>((1u << bits) - 1);
  const double radius = 0.46 * std::min(columns, lines);
  const double cx = columns / 2.0, cy = lines / 2.0;
  // Noise features about a tenth of the disc across.
  const double scale = 10.0 / (2 * radius);
  for (int y = 0; y < lines; ++y) {
    for (int x = 0; x < columns; ++x) {
      // The half puts the sample point at the pixel's centre, which keeps the disc symmetric: four
      // columns lie at -1.5, -0.5, 0.5 and 1.5 from cx.
      const double dx = (x + 0.5 - cx) / radius, dy = (y + 0.5 - cy) / radius;
      const double r2 = dx * dx + dy * dy;
      double level = 0;  // space: the coldest scene, black in an infrared image
      if (r2 < 1) {
        const double mu = std::sqrt(1 - r2);  // cosine of the viewing angle
        // Warm surface (dark), cooler towards the poles, limb cooling near the edge.
        const double lat = dy < 0 ? -dy : dy;
        double surface = 0.20 + 0.10 * lat * lat + 0.08 * (1 - mu);
        surface += 0.03 * (Fractal(x * scale * 3, y * scale * 3, seed + 7) - 0.5);
        // Clouds: bright, cold; foreshortened towards the limb.
        const double u = dx / (0.35 + 0.65 * mu), v = dy;
        const double c = Fractal(u * 5 + 11.3, v * 5 + 4.1, seed);
        // Noise up to 0.52 leaves clear sky and 0.8325 or more gives full cloud; values between
        // blend the surface level towards 0.58.
        double cloud = (c - 0.52) * 3.2;
        cloud = cloud < 0 ? 0 : cloud > 1 ? 1 : cloud;
        level = surface + (0.58 - surface) * cloud;
        // A thin bright band of the atmosphere at the very edge.
        if (mu < 0.08) level = level + (0.30 - level) * (1 - mu / 0.08);
      }
      // The added half makes the later truncation round to nearest; space, at 0.5, still ends as
      // 0.
      double value = level * max_value + 0.5;
      // Detector noise of about one count on the disc.
      if (r2 < 1) value += static_cast<double>(Hash(x, y, seed + 99) % 5) * 0.5 - 1.0;
      // Must come before the cast: the detector noise can push a value outside the range of
      // `bits`.
      value = value < 0 ? 0 : value > max_value ? max_value : value;
      image.samples[static_cast<size_t>(y) * columns + x] = static_cast<uint32_t>(value);
    }
  }
  return image;
}

Bytes StoredSamples(const uint32_t* samples, size_t count, int bits, bool msb_first) {
  const size_t width = BytesPerSample(bits);
  Bytes out(count * width);
  uint8_t* p = out.data();
  for (size_t i = 0; i < count; ++i) {
    const uint32_t s = samples[i];
    for (size_t b = 0; b < width; ++b) {
      // For the two-byte sample 0x0123 the shifts are 8 then 0 with MSB first, giving 01 23, and 0
      // then 8 otherwise, giving 23 01.
      const size_t shift = 8 * (msb_first ? width - 1 - b : b);
      *p++ = static_cast<uint8_t>(s >> shift);
    }
  }
  return out;
}

Bytes RiceEncodeLines(const uint32_t* lines, int columns, int count, int bits,
                      const RiceParams& params) {
  const int j = params.pixels_per_block;
  // Rounds up: 300 columns in blocks of 16 make 19 blocks, or 304 samples, the last 4 of them
  // padding. Both `columns` and `pixels_per_block` must be at least 1.
  const int blocks = (columns + j - 1) / j;
  const size_t padded = static_cast<size_t>(blocks) * j;
  const bool msb = (params.flags & 16) != 0;
  // libaec takes samples in 1, 2 or 4 bytes, in the byte order of AEC_DATA_MSB.
  std::vector<uint32_t> line(padded);
  Bytes input;
  for (int l = 0; l < count; ++l) {
    const uint32_t* src = lines + static_cast<size_t>(l) * columns;
    std::copy(src, src + columns, line.begin());
    // Repeating the last sample makes the padding's unit-delay differences zero, which costs few
    // coded bits.
    std::fill(line.begin() + columns, line.end(), src[columns - 1]);
    const Bytes stored = StoredSamples(line.data(), padded, bits, msb);
    input.insert(input.end(), stored.begin(), stored.end());
  }
  Bytes output(input.size() * 2 + 1024);
  aec_stream strm{};
  strm.bits_per_sample = static_cast<unsigned>(bits);
  strm.block_size = static_cast<unsigned>(j);
  // An interval as long as a padded line makes prediction start afresh on each line.
  strm.rsi = static_cast<unsigned>(blocks);
  // Only these two flag bits affect the coding; the others in 177 merely travel in the header
  // record.
  strm.flags = ((params.flags & 32) ? AEC_DATA_PREPROCESS : 0u) | (msb ? AEC_DATA_MSB : 0u);
  strm.next_in = input.data();
  strm.avail_in = input.size();
  strm.next_out = output.data();
  strm.avail_out = output.size();
  if (aec_buffer_encode(&strm) != AEC_OK) throw std::runtime_error("libaec: encoding failed");
  output.resize(strm.total_out);
  return output;
}

namespace {

// Header records that real image files carry besides the ones the receiver reads:
// image navigation (type 2) and time stamp (type 5), LRIT/HRIT Global Specification 4.3.
std::vector<Bytes> ImageRecords(std::string_view name, const Image& image, uint8_t compression) {
  std::vector<Bytes> records;
  records.push_back(lritgen::ImageStructure(static_cast<uint8_t>(image.bits),
                                            static_cast<uint16_t>(image.columns),
                                            static_cast<uint16_t>(image.lines), compression));
  // The projection name fills the first 12 bytes; the rest stays zero.
  Bytes navigation(51, 0);
  const std::string_view projection = "GEOS(+000.0)";
  std::copy(projection.begin(), projection.end(), navigation.begin());
  records.push_back(lritgen::Record(2, navigation));
  records.push_back(lritgen::Annotation(name));
  const Bytes time_stamp = {0x40, 0x5A, 0x92, 0x00, 0x00, 0x17, 0x70};  // CCSDS CDS time
  records.push_back(lritgen::Record(5, time_stamp));
  return records;
}

}  // namespace

LritFileParts CompressedImageFile(std::string_view name, const Image& image,
                                  const RiceParams& params) {
  LritFileParts parts;
  parts.name = name;
  std::vector<Bytes> coded;
  size_t coded_size = 0;
  const bool msb = (params.flags & 16) != 0;
  Bytes stored_lines;
  // The last packet may hold fewer lines: 10 lines at 4 per packet go as 4, 4 and 2.
  // `lines_per_packet` must be positive for the loop to advance.
  for (int y = 0; y < image.lines; y += params.lines_per_packet) {
    const int count = std::min(params.lines_per_packet, image.lines - y);
    coded.push_back(RiceEncodeLines(image.Line(y), image.columns, count, image.bits, params));
    coded_size += coded.back().size();
    // Works on the unpadded lines, so the columns added for the coder do not appear in the
    // expected file.
    const Bytes stored = StoredSamples(image.Line(y), static_cast<size_t>(count) * image.columns,
                                       image.bits, msb);
    stored_lines.insert(stored_lines.end(), stored.begin(), stored.end());
  }
  std::vector<Bytes> records = ImageRecords(name, image, 1);
  records.push_back(lritgen::RiceCompression(params.flags,
                                             static_cast<uint8_t>(params.pixels_per_block),
                                             static_cast<uint8_t>(params.lines_per_packet)));
  parts.segments.push_back(lritgen::HeaderArea(0, records, coded_size));
  // The expected file starts with the header area exactly as sent, built from the coded size
  // although stored samples follow it.
  parts.expected = parts.segments.front();
  parts.expected.insert(parts.expected.end(), stored_lines.begin(), stored_lines.end());
  for (Bytes& c : coded) parts.segments.push_back(std::move(c));
  return parts;
}

LritFileParts UncompressedImageFile(std::string_view name, const Image& image) {
  LritFileParts parts;
  parts.name = name;
  const Bytes data =
      StoredSamples(image.samples.data(), image.samples.size(), image.bits, true);
  parts.expected = lritgen::LritFile(0, ImageRecords(name, image, 0), data);
  // Packets as large as the downlink makes them; the transport header counts in the first.
  size_t pos = std::min(parts.expected.size(), lritgen::kMaxUserData - lritgen::kTransportHeaderSize);
  parts.segments.emplace_back(parts.expected.begin(), parts.expected.begin() + pos);
  while (pos < parts.expected.size()) {
    // Only the last piece can be shorter; the pieces joined in order equal `expected`.
    const size_t n = std::min(parts.expected.size() - pos, lritgen::kMaxUserData);
    parts.segments.emplace_back(parts.expected.begin() + pos, parts.expected.begin() + pos + n);
    pos += n;
  }
  return parts;
}

LritFileParts TextFile(std::string_view name, std::string_view text) {
  LritFileParts parts;
  parts.name = name;
  const Bytes data(text.begin(), text.end());
  parts.expected = lritgen::LritFile(2, {lritgen::Annotation(name)}, data);
  // Copied, not moved, since `expected` is still needed for the comparison.
  parts.segments.push_back(parts.expected);
  return parts;
}

}  // namespace sample
