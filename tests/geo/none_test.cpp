// The library as a build without PROJ and netCDF makes it (navigation_none.cpp,
// gshhg_none.cpp): every way in says what to install, and nothing else breaks.
#include <gtest/gtest.h>

#include "geo/crop.h"
#include "geo/map.h"
#include "geo/navigation.h"

namespace lrit::geo {
namespace {

TEST(GeoNotBuilt, SaysWhatToInstall) {
  std::string why;
  EXPECT_FALSE(
      Navigation::Make({-75.0, 20425338, 20425338, 2711, 2711}, ProjectionFor("goes16"), why));
  EXPECT_NE(why.find("libproj-dev"), std::string::npos) << why;
  why.clear();
  EXPECT_FALSE(MapLines::Load({}, map_resolution::intermediate, why));
  EXPECT_NE(why.find("libnetcdf-dev"), std::string::npos) << why;
  // What needs neither still works.
  EXPECT_EQ(SubSatelliteLongitude("GEOS(128.2)"), 128.2);
}

}  // namespace
}  // namespace lrit::geo
