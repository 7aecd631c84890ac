// Sidecars read back: what an earlier run wrote beside its products, by which a run tells
// the names it may replace (its own, from the same image) from everything else.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace lrit::products {

// The sidecar at `path` as an object; null when there is none, it is not a regular file
// (a link is not followed), it is larger than a sidecar ever is, or it is not an object.
nlohmann::json ReadSidecar(const std::string& path);

// The sidecar's string at `key`; empty when there is none.
std::string SidecarText(const nlohmann::json& sidecar, const char* key);

}  // namespace lrit::products
