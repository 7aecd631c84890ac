#include "products/identify.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "headers/bytes.h"
#include "headers/calibration.h"

namespace lrit::products {

namespace {

// A header area is a few kilobytes; one this large is damaged or hostile, and is read no
// further than this (the records past it are not walked).
constexpr uint32_t kMaxHeaderArea = 1 << 20;

constexpr int64_t kDayMs = 86400000;

// Bytes of the data field read with the header area.
constexpr uint32_t kDataStart = 16;

// Days from 1970-01-01 to the civil date (proleptic Gregorian), after H. Hinnant's
// "chrono-Compatible Low-Level Date Algorithms".
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

std::string Lower(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> Split(std::string_view text, char by) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    const size_t next = text.find(by, at);
    parts.emplace_back(text.substr(at, next - at));
    if (next == std::string_view::npos) return parts;
    at = next + 1;
  }
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// GK-2A names its files IMG_<region>_<sequence>_<channel>_<YYYYMMDD>_<HHMMSS>[_<segment>]
// (KMA's GK-2A LRIT/HRIT mission-specific implementation); the parts, when it is one.
struct gk2a_name {
  std::string region, channel;
};
bool Gk2aName(std::string_view annotation, gk2a_name& out) {
  const std::vector<std::string> parts = Split(annotation, '_');
  if (parts.size() < 6 || parts[0] != "IMG" || !AllDigits(parts[2]) || parts[4].size() != 8 ||
      !AllDigits(parts[4]) || parts[5].size() < 6 || !AllDigits(parts[5].substr(0, 6))) {
    return false;
  }
  out.region = parts[1];
  out.channel = parts[3];
  return true;
}

}  // namespace

const char* TimeSourceName(time_source source) {
  switch (source) {
    case time_source::ancillary: return "ancillary text";
    case time_source::time_stamp: return "time stamp";
    case time_source::received: return "received";
  }
  return "received";
}

Result<header_area> ReadHeaderArea(const std::string& path) {
  struct closer {
    void operator()(FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<FILE, closer> f(std::fopen(path.c_str(), "rb"));
  if (!f) return Status::Failed(std::string("cannot open: ") + std::strerror(errno));
  header_area area;
  area.bytes.resize(PRIMARY_HEADER_SIZE);
  if (std::fread(area.bytes.data(), 1, PRIMARY_HEADER_SIZE, f.get()) != PRIMARY_HEADER_SIZE) {
    return Status::Failed("shorter than an LRIT primary header");
  }
  // The first bytes of the data field too: they tell a picture file of its own (GIF,
  // JPEG, PNG) from samples.
  const uint32_t total = std::min(Be32(area.bytes.data() + 4), kMaxHeaderArea) + kDataStart;
  area.bytes.resize(total);
  const size_t got = std::fread(area.bytes.data() + PRIMARY_HEADER_SIZE, 1,
                                total - PRIMARY_HEADER_SIZE, f.get());
  area.bytes.resize(PRIMARY_HEADER_SIZE + got);
  ParseHeaders(area.bytes, area.headers);
  return area;
}

int64_t ParseIsoTime(std::string_view t) {
  // YYYY-MM-DDTHH:MM[:SS[.fff]]Z
  const auto num = [&](size_t at, size_t n, int& out) {
    if (at + n > t.size() || !AllDigits(t.substr(at, n))) return false;
    out = std::stoi(std::string(t.substr(at, n)));
    return true;
  };
  int y, mo, d, h, mi, s = 0;
  if (!num(0, 4, y) || t.size() < 16 || t[4] != '-' || !num(5, 2, mo) || t[7] != '-' ||
      !num(8, 2, d) || (t[10] != 'T' && t[10] != ' ') || !num(11, 2, h) || t[13] != ':' ||
      !num(14, 2, mi)) {
    return -1;
  }
  size_t at = 16;
  int64_t ms = 0;
  if (at < t.size() && t[at] == ':') {
    if (!num(at + 1, 2, s)) return -1;
    at += 3;
    if (at < t.size() && t[at] == '.') {
      ++at;
      int64_t scale = 100;
      while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
        ms += (t[at] - '0') * scale;
        scale /= 10;
        ++at;
      }
    }
  }
  if (at != t.size() && !(at + 1 == t.size() && t[at] == 'Z')) return -1;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return -1;
  return DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * kDayMs +
         ((h * 60 + mi) * 60 + s) * int64_t{1000} + ms;
}

int64_t CcsdsDayTimeMs(uint16_t day, uint32_t milliseconds) {
  // A leap second's day is 1000 ms longer (CCSDS 301.0-B-4 section 3.3.1).
  if (milliseconds >= kDayMs + 1000) return -1;
  // 1958-01-01 is 4383 days before 1970-01-01.
  return (static_cast<int64_t>(day) - 4383) * kDayMs + milliseconds;
}

utc_time UtcTime(int64_t ms) {
  int64_t days = ms / kDayMs;
  int64_t rest = ms % kDayMs;
  if (rest < 0) {
    rest += kDayMs;
    --days;
  }
  // The inverse of DaysFromCivil (same source).
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
  const int secs = static_cast<int>(rest / 1000);
  return {static_cast<int>(y), static_cast<int>(m), static_cast<int>(d), secs / 3600,
          secs / 60 % 60, secs % 60};
}

std::string IsoTime(int64_t ms) {
  const utc_time t = UtcTime(ms);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return text;
}

std::string PathWord(std::string_view text) {
  std::string word;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && std::isalnum(u)) word += static_cast<char>(std::tolower(u));
  }
  // Long enough for any satellite, region or channel; a hostile header makes no long path.
  if (word.size() > 32) word.resize(32);
  return word.empty() ? "unknown" : word;
}

product_identity Identify(const header_area& area, int64_t received_ms) {
  product_identity id;
  const lrit_headers& h = area.headers;
  const auto ancillary = ParseAncillaryText(
      RecordText(area.bytes, h, ANCILLARY_TEXT_HEADER).value_or(std::string_view()));
  const auto value = [&](std::string_view key) {
    return lrit::AncillaryValue(ancillary, key).value_or("");
  };
  const std::string annotation = h.annotation;

  // NOAA header (129): agency, product id, sub id (NOAA's GOES-R HRIT/LRIT mission-specific
  // header; for ABI imagery the product id is the satellite, 16 to 19, and the sub id the
  // channel).
  for (const header_record& r : h.records) {
    if (r.type == NOAA_HEADER && r.length >= NOAA_HEADER_SIZE) {
      const uint8_t* p = area.bytes.data() + r.offset;
      id.product_id = Be16(p + 7);
      id.product_subid = Be16(p + 9);
    }
  }

  // The time: the ancillary text, the time stamp, the time received, the first believable.
  const int64_t frame_start = ParseIsoTime(value("Time of frame start"));
  int64_t stamped = -1;
  for (const header_record& r : h.records) {
    if (r.type == TIME_STAMP_HEADER && r.length >= TIME_STAMP_SIZE) {
      const uint8_t* p = area.bytes.data() + r.offset;
      // Byte 3 is the P-field of the CCSDS day-segmented time code.
      if (Be16(p + 4) != 0) stamped = CcsdsDayTimeMs(Be16(p + 4), Be32(p + 6));
    }
  }
  if (frame_start >= kEarliestBelievedMs) {
    id.time_ms = frame_start;
    id.source = time_source::ancillary;
  } else if (stamped >= kEarliestBelievedMs) {
    id.time_ms = stamped;
    id.source = time_source::time_stamp;
  } else {
    id.time_ms = received_ms;
    id.source = time_source::received;
  }

  // GOES-R: "Satellite = G16;Instrument = FM1;Channel = 14;...;Region = Full Disk".
  const std::string satellite = value("Satellite");
  const std::string channel = value("Channel");
  const std::string region = value("Region");
  id.instrument = PathWord(value("Instrument"));
  if (id.instrument == "unknown") id.instrument.clear();
  gk2a_name gk2a;
  if (satellite.size() >= 2 && (satellite[0] == 'G' || satellite[0] == 'g') &&
      AllDigits(std::string_view(satellite).substr(1))) {
    id.satellite = PathWord("goes" + satellite.substr(1));
  } else if (!satellite.empty()) {
    id.satellite = PathWord(satellite);
  } else if (Gk2aName(annotation, gk2a) || h.gk2a.present) {
    id.satellite = "gk2a";
  } else if (id.product_id >= 16 && id.product_id <= 19 && h.noaa_header) {
    id.satellite = "goes" + std::to_string(id.product_id);
  }

  if (!channel.empty()) {
    id.channel = AllDigits(channel) && channel.size() <= 2
                     ? "ch" + std::string(channel.size() == 1 ? "0" : "") + channel
                     : PathWord(channel);
  } else if (!gk2a.channel.empty()) {
    id.channel = PathWord(gk2a.channel);
  } else if (id.satellite.rfind("goes", 0) == 0 && id.product_subid >= 1 &&
             id.product_subid <= 16 && h.image.present) {
    id.channel = (id.product_subid < 10 ? "ch0" : "ch") + std::to_string(id.product_subid);
  }

  if (!region.empty()) {
    const std::string r = Lower(region);
    if (r == "full disk") {
      id.region = "fd";
    } else if (r.rfind("mesoscale", 0) == 0) {
      // The annotation tells which of the two mesoscale sectors: "...-CMIPM1-...".
      if (annotation.find("M1-") != std::string::npos || annotation.find("M1_") != std::string::npos) {
        id.region = "m1";
      } else if (annotation.find("M2-") != std::string::npos || annotation.find("M2_") != std::string::npos) {
        id.region = "m2";
      } else {
        id.region = "meso";
      }
    } else {
      id.region = PathWord(region);
    }
  } else if (!gk2a.region.empty()) {
    id.region = PathWord(gk2a.region);
  }
  if (id.satellite == "gk2a" && id.instrument.empty() && !gk2a.channel.empty()) id.instrument = "ami";
  return id;
}

}  // namespace lrit::products
