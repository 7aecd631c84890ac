// /products/ against requests that try to leave the folder: the station runs in this
// process on a loopback port and each request goes out byte for byte as written here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "http/station.h"
#include "tests/http/http_client.h"
#include "tests/support/channel_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSecret = "SECRET-OUTSIDE-THE-FOLDER";

struct escape_case {
  const char* path;  // input: the request path, sent as it stands
  int status;        // expected: the answer's status
  const char* body;  // expected: what the body holds (200 only), or null
};

class ServedFiles : public ::testing::TestWithParam<escape_case> {
 protected:
  static void SetUpTestSuite() {
    top_ = new fs::path(lrit_test::MakeScratchDir());
    const fs::path served = *top_ / "served";
    fs::create_directories(served / "sub");
    std::ofstream(*top_ / "outside.txt") << kSecret;
    std::ofstream(served / "a.png") << "PNG-INSIDE";
    std::ofstream(served / "sub" / "b.txt") << "TEXT-INSIDE";
    std::ofstream(served / ".hidden") << kSecret;
    fs::create_symlink("../outside.txt", served / "link_out");
    fs::create_symlink("/etc/passwd", served / "link_passwd");
    fs::create_symlink("..", served / "dir_out");
    fs::create_symlink("a.png", served / "link_in");
    fs::create_symlink("../a.png", served / "sub" / "link_up_inside");
    lrit::station_options options;
    options.address = "127.0.0.1:0";
    options.served_dir = served.string();
    lrit::Result<std::unique_ptr<lrit::Station>> started = lrit::StartStation(options);
    ASSERT_TRUE(started.ok()) << started.why();
    station_ = started.value().release();
    const std::string url = station_->Url();  // http://127.0.0.1:PORT/
    port_ = std::stoi(url.substr(url.rfind(':') + 1));
  }
  static void TearDownTestSuite() {
    delete station_;
    fs::remove_all(*top_);
    delete top_;
  }
  static fs::path* top_;
  static lrit::Station* station_;
  static int port_;
};
fs::path* ServedFiles::top_ = nullptr;
lrit::Station* ServedFiles::station_ = nullptr;
int ServedFiles::port_ = 0;

TEST_P(ServedFiles, NothingOutsideIsServed) {
  const escape_case& c = GetParam();
  const lrit_test::http_answer answer = lrit_test::HttpGet(port_, c.path);
  EXPECT_EQ(answer.status, c.status) << c.path << "\n" << answer.headers;
  EXPECT_EQ(answer.body.find(kSecret), std::string::npos) << c.path;
  EXPECT_EQ(answer.body.find("root:"), std::string::npos) << c.path;
  if (c.body != nullptr) {
    EXPECT_NE(answer.body.find(c.body), std::string::npos) << answer.body;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ServedFiles,
    ::testing::Values(
        // Inside: served.
        escape_case{"/products/a.png", 200, "PNG-INSIDE"},
        escape_case{"/products/sub/b.txt", 200, "TEXT-INSIDE"},
        escape_case{"/products/link_in", 200, "PNG-INSIDE"},
        escape_case{"/products/sub/link_up_inside", 200, "PNG-INSIDE"},
        escape_case{"/products/%61.png", 200, "PNG-INSIDE"},
        escape_case{"/products/", 200, "a.png"},
        escape_case{"/products/sub/", 200, "b.txt"},
        // Dot components, plain and percent-encoded in either case.
        escape_case{"/products/../outside.txt", 404, nullptr},
        escape_case{"/products/sub/../../outside.txt", 404, nullptr},
        escape_case{"/products/%2e%2e/outside.txt", 404, nullptr},
        escape_case{"/products/%2E%2E/outside.txt", 404, nullptr},
        escape_case{"/products/.%2e/outside.txt", 404, nullptr},
        escape_case{"/products/./a.png", 404, nullptr},
        escape_case{"/products/sub/./b.txt", 404, nullptr},
        // Percent-encoded separators.
        escape_case{"/products/..%2foutside.txt", 404, nullptr},
        escape_case{"/products/..%2Foutside.txt", 404, nullptr},
        escape_case{"/products/%2e%2e%2foutside.txt", 404, nullptr},
        escape_case{"/products/sub%2f..%2f..%2foutside.txt", 404, nullptr},
        escape_case{"/products/..%5coutside.txt", 404, nullptr},
        escape_case{"/products/sub%5cb.txt", 404, nullptr},
        // Encoded twice: names that do not exist, not a way out.
        escape_case{"/products/%252e%252e/outside.txt", 404, nullptr},
        // Absolute paths.
        escape_case{"/products//etc/passwd", 404, nullptr},
        escape_case{"/products/%2fetc%2fpasswd", 404, nullptr},
        escape_case{"/products/%2Fetc/passwd", 404, nullptr},
        // A NUL cutting the name.
        escape_case{"/products/a.png%00.txt", 404, nullptr},
        // Symbolic links that lead out, to a file or a folder.
        escape_case{"/products/link_out", 404, nullptr},
        escape_case{"/products/link_passwd", 404, nullptr},
        escape_case{"/products/dir_out/outside.txt", 404, nullptr},
        escape_case{"/products/dir_out/", 404, nullptr},
        escape_case{"/products/dir_out", 404, nullptr},
        // Hidden names (files being written lie under them).
        escape_case{"/products/.hidden", 404, nullptr},
        escape_case{"/products/%2ehidden", 404, nullptr},
        // Outside /products/ altogether.
        escape_case{"/../outside.txt", 404, nullptr},
        escape_case{"/outside.txt", 404, nullptr}),
    [](const auto& test) { return "case" + std::to_string(test.index); });

}  // namespace
