// Enhancement of images by what their counts mean: the image data function record's
// calibration table turns a count into a brightness temperature, and a gradient turns a
// temperature into a colour; visible images get a contrast stretch from their histogram.
// Pure functions that build per-count lookup tables; the image writer applies them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "headers/calibration.h"
#include "products/config.h"

namespace lrit::products {

// The built-in gradients, by brightness temperature in kelvin (the table of stops is in
// enhance.cpp).
std::vector<gradient_stop> DefaultInfraredGradient();
std::vector<gradient_stop> DefaultWaterVapourGradient();

// What a channel name says about its band: GOES-R ABI numbers its 16 bands ("ch02",
// "c14", "14"): 1-6 visible and near infrared, 8-10 water vapour, 7 and 11-16 infrared;
// GK-2A AMI names them by band and wavelength ("vi006", "nr013", "sw038", "wv063",
// "ir105").
enum class channel_band { unknown, visible, infrared, water_vapour };
channel_band ChannelBand(std::string_view channel);

// Built-in gradients by name, with their stops in kelvin (albedo for "albedo"):
//   "infrared"      the default infrared one (grey ramp, colours from -31 C)
//   "water-vapour"  moist white and blue, dry brown and orange (ABI 8-10, GK-2A wv)
//   "fire"          shortwave infrared (ABI 7, GK-2A sw038): hot spots yellow to red
//   "cloud-tops"    window infrared (ABI 13-15): cold cloud tops in vivid colours
//   "sandwich"      the false colour's infrared colour: warm is white (the visible shows)
//   "albedo"        visible, albedo 0..1: black to white
// Empty for a name that is none of these.
std::vector<gradient_stop> NamedGradient(std::string_view name);
// The names above, for messages: "\"infrared\", \"water-vapour\", ...".
std::string NamedGradientList();
// The built-in gradient's name for a channel: fire for ABI 7 and sw038, water-vapour for
// the water vapour bands, cloud-tops for ABI 13-15 and GK-2A ir105/ir112, infrared for
// the other infrared bands, albedo for the visible ones.
std::string ChannelGradientName(std::string_view channel);

// How colours between two stops are mixed: each of red, green and blue linearly, or hue
// (the shorter way round), saturation and value linearly.
enum class interpolation { rgb, hsv };

// The colour of `value` on `gradient` (as GradientColour) mixed the given way.
std::array<uint8_t, 3> GradientColourBy(const std::vector<gradient_stop>& gradient, double value,
                                        interpolation how);

// Each count's albedo as a fraction (0..1): the table's values, taken as percent when its
// unit says so (or a value is above 2); without a table the count's share of the levels.
std::vector<double> AlbedoValues(const calibration& cal, int levels);

// count -> grey through a visible tone curve over albedo: the points' curve (linear
// between them, the nearest one's brightness outside), or without points
// (albedo / white)^gamma clamped to 0..1. `albedo` from AlbedoValues.
std::vector<uint8_t> ToneTable(const std::vector<double>& albedo,
                               const std::vector<tone_point>& curve, double gamma, double white);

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

// count -> grey for a visible image, made to look like daylight: each count's value (its
// calibrated value from `values`, an albedo or reflectance, where the table has one; the
// count itself when `values` is empty; negative values taken as 0) from zero, black (no
// light reflected), to the value below which `high_pct` percent of the histogram's pixels
// lie, white, raised to `gamma` between: 0.5, a square root, lifts the sea and land out of
// the dark the way the eye sees them and keeps the clouds from burning out. The
// histogram is of the pixels that count (those on the Earth's disc): space, which GOES-R
// fills with the brightest count, would otherwise take the white. A histogram with no
// pixels, or a white point of zero, gives the counts scaled to 0..255.
std::vector<uint8_t> VisibleTable(const std::vector<uint64_t>& histogram,
                                  const std::vector<double>& values, double gamma,
                                  double high_pct);

// Where an image sees the Earth, from its navigation record (type 2) in the normalized
// geostationary projection of the CGMS LRIT/HRIT Global Specification (section 4.4.3.2):
// column c and line l look x = (c - coff) * 2^16 / cfac and y = (l - loff) * 2^16 / lfac
// degrees away from the sub-satellite point. `loff` is counted from the picture's first
// line: GOES-R gives each segment's own (the image-wide one less the segment's first
// line), GK-2A one for the whole image; the caller makes it image-wide.
struct disc_navigation {
  double cfac = 0, lfac = 0, coff = 0, loff = 0;
  bool usable() const { return cfac != 0 && lfac != 0; }
};

// The columns of picture line `line` that see the Earth, as [first, last] (fractional;
// a column c is on the disc when first <= c <= last); first > last when the line sees
// none. The Earth is the WGS 84-like ellipsoid of the projection, seen from 42164 km.
std::pair<double, double> EarthColumns(const disc_navigation& nav, double line);

}  // namespace lrit::products
