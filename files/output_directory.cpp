/*
 * Makes an output folder, turning filesystem failures into message text through the error_code
 * overloads.
 */
#include "files/output_directory.h"

#include <filesystem>
#include <system_error>

bool CreateOutputDirectory(const std::string& dir, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // Tests ec because create_directories also returns false for an existing folder.
  if (ec) {
    error = ec.message();
    return false;
  }
  if (!std::filesystem::is_directory(dir, ec)) {
    error = "not a directory";
    return false;
  }
  return true;
}
