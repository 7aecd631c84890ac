/*
 * Turns the raw bytes of a request into a request_head, and a Range value into the span of a file
 * to send. ParseRequestHead cuts the bytes into lines, gives the first to ParseRequestLine and the
 * later ones to ParseFieldLine, and stops at the first failure or at the empty line. Nothing is
 * kept between calls, so after `incomplete` the caller passes all the bytes again from the start.
 * ParseRange stands apart: it needs the file's size, and a value it cannot parse yields the whole
 * file.
 */
#include "http/request.h"

#include <cctype>

namespace lrit {

namespace {

// RFC 9110 section 5.6.2.
bool IsTokenChar(unsigned char c) {
  // std::isalnum is defined only for EOF and unsigned char values, so IsToken casts each char
  // before it comes here.
  if (std::isalnum(c)) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s)
    if (!IsTokenChar(static_cast<unsigned char>(c))) return false;
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The result is a view into the caller's characters and lives no longer than they do; a value of
// nothing but blanks comes out empty.
std::string_view TrimWhitespace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "METHOD SP request-target SP HTTP-version" (RFC 9112 section 3).
head_status ParseRequestLine(std::string_view line, request_head& out) {
  const size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return head_status::bad_request;
  const size_t sp2 = line.find(' ', sp1 + 1);
  // Exactly two spaces are allowed, so "GET /a b HTTP/1.1" is refused rather than guessed at.
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
    return head_status::bad_request;
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (!IsToken(method) || target.empty()) return head_status::bad_request;
  for (const char c : target) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f) return head_status::bad_request;
  }
  // The length is tested first, which keeps the fixed indexes 5 to 7 in range.
  if (version.size() != 8 || version.compare(0, 5, "HTTP/") != 0 ||
      !std::isdigit(static_cast<unsigned char>(version[5])) || version[6] != '.' ||
      !std::isdigit(static_cast<unsigned char>(version[7])))
    return head_status::bad_request;
  // Only the major digit decides here: "HTTP/0.9" gives bad_request, "HTTP/2.0" gives bad_version,
  // and "HTTP/1.1" goes on.
  if (version[5] != '1') return version[5] == '0' ? head_status::bad_request : head_status::bad_version;
  // `out` is written from here on although the path can still fail below, so its content counts
  // only when `complete` is returned.
  out.method = method;
  out.target = target;
  out.minor_version = version[7] - '0';

  // The path: origin-form "/path?query", or absolute-form "http://authority/path?query"
  // (RFC 9112 section 3.2), or "*" (asterisk-form, names no resource here).
  std::string_view path = target;
  if (path.front() != '/' && path != "*") {
    const size_t scheme_end = path.find("://");
    if (scheme_end == std::string_view::npos) return head_status::bad_request;
    std::string scheme(path.substr(0, scheme_end));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http" && scheme != "https") return head_status::bad_request;
    const size_t slash = path.find('/', scheme_end + 3);
    path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
  }
  // The query is cut off before decoding, so an encoded "%3F" stays in the path as a plain '?'.
  if (const size_t query = path.find('?'); query != std::string_view::npos)
    path = path.substr(0, query);
  out.path.clear();
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      out.path += path[i];
      continue;
    }
    // With fewer than two characters after the '%', hi is -1 and lo is set without reading past
    // the end. "%2F" gives 2 * 16 + 15 = 47, a '/'. Each escape is decoded once: "%252E" becomes
    // "%2E", not ".".
    const int hi = i + 2 < path.size() ? HexValue(path[i + 1]) : -1;
    const int lo = hi >= 0 ? HexValue(path[i + 2]) : -1;
    if (lo < 0) return head_status::bad_request;
    out.path += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return head_status::complete;
}

// "name: OWS value OWS" (RFC 9112 section 5): no whitespace before the colon, no
// folding, no CR or NUL in the value (RFC 9110 section 5.5).
head_status ParseFieldLine(std::string_view line, request_head& out) {
  // The first colon divides the line, so "Host: a:80" keeps "a:80" as its value.
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || !IsToken(line.substr(0, colon)))
    return head_status::bad_request;
  const std::string_view value = TrimWhitespace(line.substr(colon + 1));
  for (const char c : value)
    if (c == '\r' || c == '\0' || c == '\n') return head_status::bad_request;
  std::string name(line.substr(0, colon));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A repeated name gets an entry of its own; values are not joined.
  out.fields.emplace_back(std::move(name), std::string(value));
  return head_status::complete;
}

}  // namespace

// The names are compared exactly, which works because ParseFieldLine stored them in lower case.
// The pointer leads into `fields` and is good only while this head lives and its fields are
// unchanged.
const std::string* request_head::Field(std::string_view name) const {
  for (const auto& [n, v] : fields)
    if (n == name) return &v;
  return nullptr;
}

head_result ParseRequestHead(std::string_view bytes, const head_limits& limits) {
  head_result result;
  request_head& r = result.request;
  size_t at = 0;
  bool have_request_line = false;
  bool skipped_empty = false;
  for (;;) {
    // lf + 1 is the size of the head up to and including this line, so a head of exactly max_bytes
    // still passes.
    const size_t lf = bytes.find('\n', at);
    if (lf == std::string_view::npos || lf + 1 > limits.max_bytes) {
      // No whole line more: a head that already fills the limit never ends within it.
      result.status = bytes.size() >= limits.max_bytes ? head_status::too_large
                                                       : head_status::incomplete;
      return result;
    }
    std::string_view line = bytes.substr(at, lf - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\r') != std::string_view::npos) {
      result.status = head_status::bad_request;  // a bare CR (RFC 9112 section 2.2)
      return result;
    }
    at = lf + 1;
    if (!have_request_line) {
      // A second empty line goes on to ParseRequestLine, which refuses it because it holds no
      // space.
      if (line.empty() && !skipped_empty) {
        skipped_empty = true;
        continue;
      }
      result.status = ParseRequestLine(line, r);
      if (result.status != head_status::complete) return result;
      have_request_line = true;
      continue;
    }
    if (line.empty()) {
      r.head_bytes = at;
      result.status = head_status::complete;
      return result;
    }
    if (line.front() == ' ' || line.front() == '\t') {
      result.status = head_status::bad_request;
      return result;
    }
    // Tested before the field is added: with a limit of 64, the 65th field line is refused.
    if (r.fields.size() >= limits.max_fields) {
      result.status = head_status::too_large;
      return result;
    }
    result.status = ParseFieldLine(line, r);
    if (result.status != head_status::complete) return result;
  }
}

namespace {

// Decimal digits, saturating; nothing when not all digits or empty.
std::optional<uint64_t> Digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // v * 10 + d fits only while v is at most (UINT64_MAX - d) / 10. Once v is UINT64_MAX every
    // further digit fails that test too, so a huge number stays huge instead of wrapping to a
    // small one.
    v = v > (UINT64_MAX - d) / 10 ? UINT64_MAX : v * 10 + d;
  }
  return v;
}

}  // namespace

byte_range ParseRange(std::string_view value, uint64_t size) {
  byte_range r;  // whole
  value = TrimWhitespace(value);
  // The range unit is case-insensitive (RFC 9110 section 14.1).
  if (value.size() < 6) return r;
  for (size_t i = 0; i < 5; ++i)
    if (std::tolower(static_cast<unsigned char>(value[i])) != "bytes"[i]) return r;
  if (value[5] != '=') return r;
  value.remove_prefix(6);
  // The range set: one range, empty list elements aside (RFC 9110 section 5.6.1).
  std::string_view one;
  int ranges = 0;
  // An empty rest is still looked at while no range was found; it has no comma, so the loop ends
  // there. "bytes=,0-9," counts as one range.
  while (!value.empty() || ranges == 0) {
    const size_t comma = value.find(',');
    const std::string_view element =
        TrimWhitespace(value.substr(0, comma == std::string_view::npos ? value.size() : comma));
    if (!element.empty()) {
      if (++ranges > 1) return r;  // several: the whole file once
      one = element;
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  if (ranges != 1) return r;
  const size_t dash = one.find('-');
  if (dash == std::string_view::npos) return r;
  const std::optional<uint64_t> first = Digits(one.substr(0, dash));
  // An absent end and a malformed one both leave `last` empty, so the next line looks at the
  // length again: "5-" runs to the end of the file, "5-x" is ignored.
  const std::optional<uint64_t> last =
      dash + 1 < one.size() ? Digits(one.substr(dash + 1)) : std::optional<uint64_t>();
  if (dash + 1 < one.size() && !last) return r;  // malformed: ignored
  if (!first) {
    if (dash != 0 || !last) return r;
    // A suffix: the last N bytes, the whole file when it is shorter (section 14.1.3).
    if (*last == 0 || size == 0) {
      r.kind = byte_range::unsatisfiable;
      return r;
    }
    r.kind = byte_range::part;
    // For a file of 1000 bytes "-200" gives 800 to 999; std::min keeps "-5000" from wrapping below
    // zero and gives 0 to 999.
    r.first = size - std::min(*last, size);
    r.last = size - 1;
    return r;
  }
  if (last && *last < *first) return r;  // invalid: ignored (section 14.1.1)
  // This also takes every start in an empty file, so size - 1 below cannot wrap.
  if (*first >= size) {
    r.kind = byte_range::unsatisfiable;
    return r;
  }
  r.kind = byte_range::part;
  r.first = *first;
  r.last = last ? std::min(*last, size - 1) : size - 1;
  return r;
}

}  // namespace lrit
