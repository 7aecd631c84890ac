/*
 * Turns a file on disk into a JSON object, or null at the first check that fails, so callers need
 * no error handling.
 */
#include "products/sidecar.h"

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/disk.h"

namespace lrit::products {

nlohmann::json ReadSidecar(const std::string& path) {
  constexpr size_t kMaxSidecar = 4 << 20;  // a sidecar is a few kilobytes
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error)))
    return nullptr;
  std::vector<uint8_t> bytes;
  if (disk::ReadRegularFile(path, kMaxSidecar, bytes).result != disk::Read::ok) return nullptr;
  // With exceptions off, malformed text gives a discarded value, which is_object() then turns into
  // null.
  nlohmann::json j = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  return j.is_object() ? j : nlohmann::json(nullptr);
}

std::string SidecarText(const nlohmann::json& sidecar, const char* key) {
  // On a null sidecar find() returns end(), so ReadSidecar's result can be passed unchecked.
  const auto it = sidecar.find(key);
  return it != sidecar.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace lrit::products
