// An HTTP/1.1 request head as the station reads it (RFC 9112 sections 2 and 3): the bytes a
// client sent so far in, a parsed request or why not out. Pure functions, no sockets, so
// that they are table-tested and fuzzed on their own (fuzz/http/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lrit {

// What a head may hold. A browser's request is well under 2 KiB and a dozen fields; the
// bounds leave room for long cookies of other sites on the same host (RFC 9110 section
// 5.4 lets a server refuse larger fields with 431, RFC 6585 section 5).
struct head_limits {
  size_t max_bytes = 16 * 1024;  // the request line and every field line
  size_t max_fields = 64;
};

enum class head_status {
  complete,       // a whole head: `request` is filled
  incomplete,     // no empty line yet, within the limits: read more
  bad_request,    // 400: not an HTTP/1.x request line or a malformed field line
  too_large,      // 431: more bytes or more fields than the limits
  bad_version,    // 505: HTTP/2 and later are not spoken on this port
};

struct request_head {
  std::string method;  // as sent (methods are case-sensitive, RFC 9110 section 9.1)
  std::string target;  // the request target as sent
  std::string path;    // its path, percent-decoded (may hold '/', NUL, any byte)
  int minor_version = 1;
  // The fields in order; names lower-cased, values without the surrounding whitespace.
  std::vector<std::pair<std::string, std::string>> fields;
  size_t head_bytes = 0;  // where the head ends in the input (what follows is a body)

  // The value of the first field of this (lower-case) name, if any.
  const std::string* Field(std::string_view name) const;
};

struct head_result {
  head_status status = head_status::incomplete;
  request_head request;  // complete only
};

// The head at the start of `bytes`. Lines end with CRLF or a bare LF (RFC 9112 section
// 2.2); one empty line before the request line is skipped. Field lines that start with
// whitespace (obsolete line folding) are refused, as RFC 9112 section 5.2 allows.
head_result ParseRequestHead(std::string_view bytes, const head_limits& limits = {});

// The Range field of a GET for a file of `size` bytes (RFC 9110 section 14).
struct byte_range {
  enum kind_t {
    whole,          // send the whole file with 200: no Range, one the server ignores
                    // (not bytes=, malformed, or more than one range), see below
    part,           // send bytes [first, last] with 206
    unsatisfiable,  // 416 with Content-Range: bytes */size
  } kind = whole;
  uint64_t first = 0, last = 0;
};
// A server may ignore Range altogether (RFC 9110 section 14.2); this one serves a single
// range and answers a request for several with the whole file once, which is what the
// several would cost at most and never more than the file (RFC 9110 section 14.1.1 warns
// of overlapping and many small ranges as a denial of service).
byte_range ParseRange(std::string_view value, uint64_t size);

}  // namespace lrit
