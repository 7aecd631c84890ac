// The programs under the sandbox a service unit puts them in: with sockets of the internet
// families refused, as RestrictAddressFamilies does, --http tells that the system refused
// the socket, not that the address is wrong or in use.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/output_sandbox.h"
#include "tests/support/process.h"

namespace lrit_test {
namespace {

TEST(ServiceSandbox, HttpSocketRefusedIsToldAsSuch) {
  struct Case {
    const char* program;            // input
    std::vector<std::string> args;  // input: after the program
  };
  const Case cases[] = {
      {LRIT_DECODE_PATH, {"--http", "127.0.0.1:0", "-o", "out", LRIT_SAMPLES_DIR "/sample.units"}},
      {LRIT_CAPTURE_PATH, {"--http", "0", "--output-dir", "out"}},
  };
  const std::string told = std::string("--http: the system refused a socket to listen on "
                                       "127.0.0.1 port 0: ") +
                           std::strerror(EAFNOSUPPORT);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    output_sandbox box("lrit-sandbox");
    std::vector<std::string> args{c.program};
    args.insert(args.end(), c.args.begin(), c.args.end());
    process p(LRIT_REFUSE_INET_PATH, args, box.root(),
              {{"LRIT_SIMULATED_RECEIVER", LRIT_SAMPLES_DIR "/sample.units"}});
    const int code = p.ExitCode(60);
    ASSERT_NE(code, 125) << "the filter could not be installed: " << p.errors();
    EXPECT_NE(code, 0) << p.errors();
    EXPECT_NE(p.errors().find(told), std::string::npos) << p.errors();
    EXPECT_EQ(p.errors().find("not an address of this machine"), std::string::npos) << p.errors();
  }
}

}  // namespace
}  // namespace lrit_test
