// Enhancement of images by what their counts mean: the image data function record's
// calibration table turns a count into a brightness temperature, and a gradient turns a
// temperature into a colour; visible images get a contrast stretch from their histogram.
// Pure functions that build per-count lookup tables; the image writer applies them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "headers/calibration.h"
#include "products/config.h"

namespace lrit::products {

// The built-in gradients, by brightness temperature in kelvin (the table of stops is in
// enhance.cpp).
std::vector<gradient_stop> DefaultInfraredGradient();
std::vector<gradient_stop> DefaultWaterVapourGradient();

enum class enhancement {
  none,          // left grey: nothing says what the counts mean
  infrared,      // colour by brightness temperature, the infrared gradient
  water_vapour,  // colour by brightness temperature, the water vapour gradient
  stretch,       // visible: counts stretched to the full grey range
};

// Which enhancement an image gets, from its calibration (the unit and name say
// temperature or reflectance) and its channel name as products name it ("ch14" or "14"
// for GOES-R ABI, "ir105", "wv063", "vi006" for GK-2A; any case). Temperatures need a
// calibration table with points; without one an infrared image stays grey.
enhancement ChooseEnhancement(const calibration& cal, std::string_view channel);

// The calibrated value of every count 0..levels-1: the table's value where it has the
// count, interpolated linearly between the nearest counts it has around it, the nearest
// point's value beyond its first or last count. Empty when the table has no point.
std::vector<double> CountValues(const calibration& cal, int levels);

// The colour of `value` on `gradient` (stops in rising order of value): interpolated
// linearly between stops, the nearest stop's colour outside them; black for an empty
// gradient.
std::array<uint8_t, 3> GradientColour(const std::vector<gradient_stop>& gradient, double value);

// count -> RGB for every count 0..levels-1 (levels from 1 to 65536; others give an empty
// table): the colour of the count's calibrated value on the gradient. Without calibration
// points every count gets the grey of its own level, so a table is always usable.
std::vector<std::array<uint8_t, 3>> ColourTable(const calibration& cal,
                                                const std::vector<gradient_stop>& gradient,
                                                int levels);

// count -> grey for every count of `histogram` (its size is the number of levels; at most
// 65536): the count below which `low_pct` percent of the pixels lie becomes 0, the one
// below which `high_pct` percent lie 255, linear between and clamped outside. A histogram
// with no pixels, or one count only, gives the counts scaled to 0..255 unchanged.
std::vector<uint8_t> StretchTable(const std::vector<uint64_t>& histogram, double low_pct,
                                  double high_pct);

}  // namespace lrit::products
