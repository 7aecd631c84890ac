// SHA-256 (FIPS 180-4), for the checksums of the files a sample recording should
// rebuild. Small and slow; meant for a few megabytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sample {

// The digest as 64 lower-case hexadecimal digits, as sha256sum prints it.
std::string Sha256Hex(std::span<const uint8_t> data);

}  // namespace sample
