// The request head reader and the Range reader as pure functions, case by case; the same
// over sockets is in limits_test.cpp.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "http/request.h"
#include "http/station.h"

namespace {

using lrit::head_status;

// One parser input with the outcome it must give. The path is compared only for complete heads, so
// the other cases leave it empty.
struct head_case {
  const char* name;
  // A std::string and not a C string, because the "binary" case holds a NUL byte, as does the path
  // expected for "percent-decoded"; both are built with an explicit length so that nothing is cut
  // off at the NUL.
  std::string bytes;  // input: what the client sent so far
  head_status status;  // expected
  std::string path;    // expected when complete: the decoded path
};

// Gives `count` whole field lines but not the empty line that ends a head: Fields(2) is "X-F0:
// v\r\nX-F1: v\r\n". The caller adds a last "\r\n" for a finished head or leaves it out for one
// still coming.
std::string Fields(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += "X-F" + std::to_string(i) + ": v\r\n";
  return s;
}

class RequestHead : public ::testing::TestWithParam<head_case> {};

TEST_P(RequestHead, IsReadOrRefused) {
  const head_case& c = GetParam();
  const lrit::head_result r = lrit::ParseRequestHead(c.bytes);
  // Compared as ints, so a failure prints the two numbers.
  EXPECT_EQ(static_cast<int>(r.status), static_cast<int>(c.status)) << c.name;
  if (c.status == head_status::complete) {
    EXPECT_EQ(r.request.path, c.path) << c.name;
    // An upper bound only: the head may be shorter than the input, as where BODY follows the empty
    // line, but it can't count bytes that were not sent.
    EXPECT_LE(r.request.head_bytes, c.bytes.size());
  }
}

// Long enough to pass the size limit wherever it stands: in a target, in a finished field, or in a
// field line whose end has not come.
const std::string kLong(20000, 'a');

// The cases stand in pairs around each border. 64 fields are complete and 65 are too large, even
// before the empty line comes, whereas 10 fields without an end are merely incomplete; a client
// can't escape the limit by never finishing. "64 fields" has no Host and is still complete, so the
// parser does not ask for one. For "percent-decoded" the path is 15 bytes: "/products/" is 10,
// "a../" is 4, and the decoded NUL is the last; the dots are decoded but not resolved.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestHead,
    ::testing::Values(
        head_case{"plain", "GET /api/status HTTP/1.1\r\nHost: x\r\n\r\n", head_status::complete,
                  "/api/status"},
        head_case{"bare LF", "GET / HTTP/1.1\nHost: x\n\n", head_status::complete, "/"},
        head_case{"empty line first", "\r\nGET / HTTP/1.0\r\n\r\n", head_status::complete, "/"},
        head_case{"query dropped", "GET /metrics?x=1 HTTP/1.1\r\nHost: x\r\n\r\n",
                  head_status::complete, "/metrics"},
        head_case{"percent-decoded", "GET /products/%61%2e%2E%2f%00 HTTP/1.1\r\nHost: x\r\n\r\n",
                  head_status::complete, std::string("/products/a../\0", 15)},
        head_case{"absolute form", "GET http://h:1/products/a HTTP/1.1\r\nHost: h\r\n\r\n",
                  head_status::complete, "/products/a"},
        head_case{"body after the head", "GET / HTTP/1.1\r\nHost: x\r\n\r\nBODY",
                  head_status::complete, "/"},
        head_case{"64 fields", "GET / HTTP/1.1\r\n" + Fields(64) + "\r\n", head_status::complete,
                  "/"},
        // Not yet whole.
        head_case{"nothing", "", head_status::incomplete, ""},
        head_case{"request line only", "GET / HTTP/1.1\r\n", head_status::incomplete, ""},
        head_case{"half a line", "GET / HT", head_status::incomplete, ""},
        head_case{"fields, no end", "GET / HTTP/1.1\r\n" + Fields(10), head_status::incomplete,
                  ""},
        // Beyond the limits, whole or still coming.
        head_case{"65 fields", "GET / HTTP/1.1\r\n" + Fields(65) + "\r\n", head_status::too_large,
                  ""},
        head_case{"65 fields, no end", "GET / HTTP/1.1\r\n" + Fields(65), head_status::too_large,
                  ""},
        head_case{"a field line without end", "GET / HTTP/1.1\r\nX: " + kLong,
                  head_status::too_large, ""},
        head_case{"a long target", "GET /" + kLong + " HTTP/1.1\r\n\r\n", head_status::too_large,
                  ""},
        head_case{"a long field, whole", "GET / HTTP/1.1\r\nX: " + kLong + "\r\n\r\n",
                  head_status::too_large, ""},
        // Malformed.
        head_case{"not HTTP", "HELLO\r\n\r\n", head_status::bad_request, ""},
        head_case{"binary", std::string("\x16\x03\x01\x02\x00\n", 6), head_status::bad_request,
                  ""},
        head_case{"two spaces", "GET  / HTTP/1.1\r\n\r\n", head_status::bad_request, ""},
        head_case{"HTTP/0.9", "GET / HTTP/0.9\r\n\r\n", head_status::bad_request, ""},
        head_case{"HTTP/2", "GET / HTTP/2.0\r\n\r\n", head_status::bad_version, ""},
        head_case{"space before colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n",
                  head_status::bad_request, ""},
        head_case{"folded field", "GET / HTTP/1.1\r\nHost: x\r\n y\r\n\r\n",
                  head_status::bad_request, ""},
        head_case{"bare CR", "GET / HTTP/1.1\r\nHost: x\ry\r\n\r\n", head_status::bad_request,
                  ""},
        head_case{"no colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", head_status::bad_request, ""},
        head_case{"bad percent", "GET /%4 HTTP/1.1\r\n\r\n", head_status::bad_request, ""},
        head_case{"relative target", "GET products HTTP/1.1\r\n\r\n", head_status::bad_request,
                  ""}),
    [](const auto& test) {
      std::string name = test.param.name;
      // googletest takes only letters, digits and underscores in a test name, so "HTTP/2" becomes
      // "HTTP_2". Names that differ only in punctuation would collide, and names within the suite
      // must be unique. The cast is needed because isalnum is undefined for negative char values.
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

TEST(RequestHeadFields, AreLowerCasedAndTrimmed) {
  // Covers a name in capitals looked up in lower case, and both spaces and tabs around a value: "
  // x " must come back as "x".
  const lrit::head_result r =
      lrit::ParseRequestHead("HEAD / HTTP/1.1\r\nHOST:  x \r\nRange:\tbytes=0-1\t\r\n\r\n");
  ASSERT_EQ(r.status, head_status::complete);
  EXPECT_EQ(r.request.method, "HEAD");
  // ASSERT and not EXPECT, since the next line dereferences the pointer; Field gives null for a
  // field that was not sent, as the if-range check shows.
  ASSERT_NE(r.request.Field("host"), nullptr);
  EXPECT_EQ(*r.request.Field("host"), "x");
  ASSERT_NE(r.request.Field("range"), nullptr);
  EXPECT_EQ(*r.request.Field("range"), "bytes=0-1");
  EXPECT_EQ(r.request.Field("if-range"), nullptr);
}

struct range_case {
  const char* value;  // input: the Range field
  uint64_t size;      // input: the file's size
  lrit::byte_range::kind_t kind;  // expected
  // Both ends are inclusive, so 0 and 99 mean 100 bytes.
  uint64_t first, last;           // expected for part
};

class Range : public ::testing::TestWithParam<range_case> {};

TEST_P(Range, IsServedIgnoredOrRefused) {
  const range_case& c = GetParam();
  const lrit::byte_range r = lrit::ParseRange(c.value, c.size);
  EXPECT_EQ(r.kind, c.kind) << c.value << " of " << c.size;
  if (c.kind == lrit::byte_range::part) {
    EXPECT_EQ(r.first, c.first) << c.value;
    EXPECT_EQ(r.last, c.last) << c.value;
  }
}

using K = lrit::byte_range;
// With a size of 1000, "bytes=-100" means the last 100 bytes: 1000 - 100 = 900, up to 999. An end
// past the file is cut to 999, even when the number doesn't fit 64 bits, but a start that large is
// unsatisfiable. A trailing comma adds no second range, while two real ranges give the whole file,
// even an empty one.
INSTANTIATE_TEST_SUITE_P(
    Cases, Range,
    ::testing::Values(
        range_case{"bytes=0-99", 1000, K::part, 0, 99},
        range_case{"BYTES=0-99", 1000, K::part, 0, 99},
        range_case{" bytes=10-", 1000, K::part, 10, 999},
        range_case{"bytes=990-5000", 1000, K::part, 990, 999},
        range_case{"bytes=-100", 1000, K::part, 900, 999},
        range_case{"bytes=-5000", 1000, K::part, 0, 999},
        range_case{"bytes=0-18446744073709551615", 1000, K::part, 0, 999},
        range_case{"bytes=0-99999999999999999999999", 1000, K::part, 0, 999},
        range_case{"bytes= 5-6 ,", 1000, K::part, 5, 6},
        // Unsatisfiable: 416.
        range_case{"bytes=1000-", 1000, K::unsatisfiable, 0, 0},
        range_case{"bytes=99999999999999999999999-", 1000, K::unsatisfiable, 0, 0},
        range_case{"bytes=-0", 1000, K::unsatisfiable, 0, 0},
        range_case{"bytes=0-", 0, K::unsatisfiable, 0, 0},
        range_case{"bytes=-5", 0, K::unsatisfiable, 0, 0},
        range_case{"bytes=0-0", 0, K::unsatisfiable, 0, 0},
        // Ignored: the whole file.
        range_case{"bytes=0-,0-", 1000, K::whole, 0, 0},
        range_case{"bytes=0-0,2-2", 1000, K::whole, 0, 0},
        range_case{"bytes=0-,0-", 0, K::whole, 0, 0},
        range_case{"bytes=5-2", 1000, K::whole, 0, 0},
        range_case{"bytes=", 1000, K::whole, 0, 0},
        range_case{"bytes=,", 1000, K::whole, 0, 0},
        range_case{"bytes=-", 1000, K::whole, 0, 0},
        range_case{"bytes=a-b", 1000, K::whole, 0, 0},
        range_case{"bytes=1-2-3", 1000, K::whole, 0, 0},
        range_case{"items=0-5", 1000, K::whole, 0, 0},
        range_case{"bytes 0-5", 1000, K::whole, 0, 0}),
    [](const auto& test) { return "case" + std::to_string(test.index); });

TEST(LoopbackHost, OnlyLoopbackIsTakenForIt) {
  for (const char* host : {"127.0.0.1", "127.1.2.3", "::1", "localhost", "::ffff:127.0.0.1"})
    EXPECT_TRUE(lrit::IsLoopbackHost(host)) << host;
  for (const char* host : {"0.0.0.0", "::", "192.168.1.2", "10.0.0.1", "128.0.0.1",
                           "station.example.org", "::2", "::ffff:10.0.0.1", "localhost.evil"})
    EXPECT_FALSE(lrit::IsLoopbackHost(host)) << host;
}

}  // namespace
