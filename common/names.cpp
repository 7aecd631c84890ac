// Output file names: what an annotation text becomes on disk.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/names.h"

namespace lrit {
namespace {

// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when the bytes there
// are not one (a stray continuation byte, a cut or overlong sequence, a surrogate).
size_t Utf8Length(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = b(i);
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return n;
}

// Device names Windows reserves in any directory, whatever the extension: COM and LPT
// also with the superscript digits 1, 2 and 3 (UTF-8), which Windows reads as digits.
bool ReservedOnWindows(std::string base) {
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::array<std::string_view, 6> kDevices = {"CON", "PRN", "AUX", "NUL",
                                                                "CONIN$", "CONOUT$"};
  if (std::find(kDevices.begin(), kDevices.end(), base) != kDevices.end()) return true;
  if (!base.starts_with("COM") && !base.starts_with("LPT")) return false;
  const std::string_view unit = std::string_view(base).substr(3);
  if (unit.size() == 1) return unit[0] >= '0' && unit[0] <= '9';
  return unit == "\xC2\xB9" || unit == "\xC2\xB2" || unit == "\xC2\xB3";
}

}  // namespace

std::string SafeFileName(std::string_view name, bool windows_rules) {
  std::string safe;
  safe.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const char c = name[i];
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      const bool bad = c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7F ||
                       (windows_rules && std::string_view("<>\"|?*").find(c) !=
                                             std::string_view::npos);
      safe += bad ? '_' : c;
      ++i;
      continue;
    }
    const size_t n = Utf8Length(name, i);
    if (n == 0) {
      // A byte outside well-formed UTF-8 stays (Latin-1 names), except the C1 control
      // range: 0x9B alone starts a terminal control sequence.
      safe += u <= 0x9F ? '_' : c;
      ++i;
    } else if (u == 0xC2 && static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      safe += '_';  // U+0080 to U+009F, the C1 control characters
      i += n;
    } else {
      safe.append(name.substr(i, n));
      i += n;
    }
  }
  if (safe == "." || safe == "..") safe.assign(safe.size(), '_');
  // No hidden files from the downlink (".bashrc", "..."): a leading dot becomes '_'.
  if (!safe.empty() && safe[0] == '.') safe[0] = '_';
  if (!windows_rules) return safe;

  // Windows drops trailing dots and spaces from a name ("CON." opens the console,
  // "..." the directory itself).
  for (size_t i = safe.size(); i > 0 && (safe[i - 1] == '.' || safe[i - 1] == ' '); --i) {
    safe[i - 1] = '_';
  }
  // Device names are reserved whatever the extension and case: "nul.txt" is NUL.
  if (ReservedOnWindows(safe.substr(0, safe.find('.')))) safe.insert(safe.begin(), '_');
  return safe;
}

std::string DiskFileName(std::string_view text, int32_t segment, bool* cut) {
  static constexpr std::string_view kLrit = ".lrit";
  std::string stem = SafeFileName(text);
  std::string ending;
  if (segment >= 0) {
    std::string digits = std::to_string(segment);
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    if (stem.size() >= kLrit.size() && stem.ends_with(kLrit)) {
      stem.resize(stem.size() - kLrit.size());
      ending = "_" + digits + std::string(kLrit);
    } else {
      ending = "_" + digits;
    }
  }
  const size_t room = DISK_NAME_MAX;
  bool was_cut = false;
  if (stem.size() + ending.size() > room) {
    was_cut = true;
    size_t keep = room > ending.size() ? room - ending.size() : 0;
    // Never inside a UTF-8 sequence: its remains would be a different name.
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
    stem.resize(keep);
  }
  std::string name = stem + ending;
  // The cut may leave what the rules change (a trailing dot on Windows); a name that
  // grows by a leading '_' is cut once more at its end.
  name = SafeFileName(name);
  if (name.size() > room) name.resize(room);
  if (cut != nullptr) *cut = was_cut;
  return name;
}

std::string InDirectory(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  std::string path = directory;
  if (path.back() != '/' && path.back() != '\\') path += '/';
  return path + name;
}

}  // namespace lrit
