// A scratch output directory at the bottom of nested directories, for the checks that
// whatever the downlink names, nothing is created anywhere but inside it. Used by the
// robustness tests (which run the programs into it) and the fuzz targets that write files.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

namespace lrit_test {

class output_sandbox {
 public:
  // Made in the temporary directory under a name starting with `prefix`.
  explicit output_sandbox(const std::string& prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    std::filesystem::create_directories(out());
  }
  ~output_sandbox() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  output_sandbox(const output_sandbox&) = delete;
  output_sandbox& operator=(const output_sandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Where a test keeps its recordings: beside the sandboxed tree, never inside it.
  std::filesystem::path input() const {
    std::filesystem::create_directories(root_ / "input");
    return root_ / "input";
  }
  std::filesystem::path work() const { return root_ / "a" / "b"; }
  std::filesystem::path out() const { return root_ / "a" / "b" / "out"; }

  // The first entry that should not be there, or an empty path: every level holds only
  // the one below it (the root also the input folder), the output directory only
  // regular files.
  std::filesystem::path Escape() const {
    const std::filesystem::path levels[] = {root_, root_ / "a", work(), out()};
    for (size_t i = 0; i + 1 < std::size(levels); ++i) {
      for (const auto& e : std::filesystem::directory_iterator(levels[i])) {
        if (e.path() == levels[i + 1] || (i == 0 && e.path() == root_ / "input")) continue;
        return e.path();
      }
    }
    for (const auto& e : std::filesystem::directory_iterator(out())) {
      if (!e.is_regular_file() || e.is_symlink()) return e.path();
    }
    return {};
  }

 private:
  std::filesystem::path root_;
};

// The names in a directory, to tell that a run left it as it was.
inline std::set<std::filesystem::path> Entries(const std::filesystem::path& dir) {
  std::set<std::filesystem::path> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename());
  return names;
}

}  // namespace lrit_test
