// Built where SoapySDR is absent: no SDR source, the IQ file source remains.
#include <stdexcept>

#include "demod/sdr_source.h"

namespace lrit::demod {

class SdrSource::Impl {};

bool SdrSource::Available() { return false; }

SdrSource::SdrSource(const sdr_options&) {
  throw std::runtime_error("this build has no SDR support (SoapySDR was not found)");
}

SdrSource::~SdrSource() = default;
std::size_t SdrSource::Read(std::span<std::complex<float>>, std::chrono::milliseconds) { return 0; }
void SdrSource::Stop() {}
uint64_t SdrSource::Overruns() const { return 0; }
uint64_t SdrSource::DeviceOverflows() const { return 0; }
uint64_t SdrSource::Reopens() const { return 0; }

}  // namespace lrit::demod
