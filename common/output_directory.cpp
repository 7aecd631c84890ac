/*
 * Creates the folder through the error_code overloads, so that file-system errors come back as a
 * Status, not as exceptions.
 */
#include "common/output_directory.h"

#include <filesystem>
#include <system_error>

namespace lrit {

Status CreateOutputDirectory(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Status::Failed(ec.message());
  if (!std::filesystem::is_directory(dir, ec)) return Status::Failed("not a directory");
  return {};
}

}  // namespace lrit
