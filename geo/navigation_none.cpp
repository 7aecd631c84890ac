// The navigation where the library was built without PROJ: Make says what to install.
#include "geo/navigation.h"

namespace lrit::geo {

// Empty, but defined ahead of the members below: std::unique_ptr<state> needs the complete type
// where it deletes, as in the defaulted destructor and move assignment.
struct Navigation::state {};

Navigation::Navigation(const navigation_record& record, const projection_model& model,
                       std::unique_ptr<state> s)
    : record_(record), model_(model), state_(std::move(s)) {}
Navigation::Navigation(Navigation&&) noexcept = default;
Navigation& Navigation::operator=(Navigation&&) noexcept = default;
Navigation::~Navigation() = default;

std::optional<Navigation> Navigation::Make(const navigation_record&, const projection_model&,
                                           std::string& why) {
  why =
      "navigation is not built in this program (it needs PROJ: install libproj-dev and "
      "rebuild)";
  return std::nullopt;
}

// Make returns no object here, so these bodies let callers compile and link unchanged. ToPixel and
// ToLonLat answer as for a point out of sight, with their outputs untouched.
bool Navigation::ToPixel(double, double, double&, double&) const { return false; }
bool Navigation::ToLonLat(double, double, double&, double&) const { return false; }
void Navigation::ToPixels(std::span<double>, std::span<double>) const {}
void Navigation::ToLonLats(std::span<double>, std::span<double>) const {}

}  // namespace lrit::geo
