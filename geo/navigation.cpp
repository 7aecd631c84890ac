// The navigation through PROJ: one pipeline from degrees to the pixel grid (degrees to
// radians, the "geos" projection, the scaling factors and offsets as an affine step), so
// that a batch of points is one proj_trans_generic call each way.
#include "geo/navigation.h"

#include <proj.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace lrit::geo {

struct Navigation::state {
  PJ_CONTEXT* context = nullptr;
  PJ* pipeline = nullptr;
  ~state() {
    if (pipeline) proj_destroy(pipeline);
    if (context) proj_context_destroy(context);
  }
};

namespace {

constexpr double kDegree = 3.14159265358979323846 / 180;

// PROJ marks a point it cannot transform with HUGE_VAL.
bool Usable(double v) { return std::isfinite(v) && std::fabs(v) < 1e300; }

void Transform(PJ* pipeline, PJ_DIRECTION direction, std::span<double> a, std::span<double> b) {
  const size_t n = std::min(a.size(), b.size());
  if (n == 0) return;
  proj_errno_reset(pipeline);
  proj_trans_generic(pipeline, direction, a.data(), sizeof(double), n, b.data(), sizeof(double), n,
                     nullptr, 0, 0, nullptr, 0, 0);
  proj_errno_reset(pipeline);
  for (size_t i = 0; i < n; ++i) {
    if (!Usable(a[i]) || !Usable(b[i])) a[i] = b[i] = std::nan("");
  }
}

}  // namespace

Navigation::Navigation(const navigation_record& record, const projection_model& model,
                       std::unique_ptr<state> s)
    : record_(record), model_(model), state_(std::move(s)) {}
Navigation::Navigation(Navigation&&) noexcept = default;
Navigation& Navigation::operator=(Navigation&&) noexcept = default;
Navigation::~Navigation() = default;

std::optional<Navigation> Navigation::Make(const navigation_record& record,
                                           const projection_model& model, std::string& why) {
  const earth_model& e = model.earth;
  if (record.cfac == 0 || record.lfac == 0) {
    why = "the navigation's column or line scaling factor is 0";
    return std::nullopt;
  }
  if (!(e.height_m > 0) || !(e.semi_major_m > 0) || !(e.semi_minor_m > 0) ||
      e.semi_minor_m > e.semi_major_m || !std::isfinite(record.sub_longitude_deg)) {
    why = "the navigation's Earth model or sub-satellite longitude is out of range";
    return std::nullopt;
  }
  auto s = std::make_unique<state>();
  s->context = proj_context_create();
  if (!s->context) {
    why = "PROJ could not make a context";
    return std::nullopt;
  }
  proj_log_level(s->context, PJ_LOG_NONE);
  // The geos projection gives the angles of view times the height (metres): the affine
  // step turns them into degrees times CFAC / 2^16 (and LFAC), y turned to grow
  // southwards as the lines do.
  const double per_metre = 1.0 / (e.height_m * kDegree * 65536.0);
  char definition[640];
  std::snprintf(definition, sizeof definition,
                "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad "
                "+step +proj=geos +lon_0=%.17g +h=%.17g +a=%.17g +b=%.17g +sweep=%s "
                "+step +proj=affine +xoff=%d +yoff=%d +s11=%.17g +s12=0 +s21=0 +s22=%.17g",
                record.sub_longitude_deg, e.height_m, e.semi_major_m, e.semi_minor_m,
                model.sweep == sweep_axis::x ? "x" : "y", record.coff, record.loff,
                record.cfac * per_metre, -record.lfac * per_metre);
  s->pipeline = proj_create(s->context, definition);
  if (!s->pipeline) {
    const int error = proj_context_errno(s->context);
    why = std::string("PROJ refused the geostationary projection: ") +
          proj_context_errno_string(s->context, error);
    return std::nullopt;
  }
  return Navigation(record, model, std::move(s));
}

bool Navigation::ToPixel(double lon_deg, double lat_deg, double& column, double& line) const {
  double a = lon_deg, b = lat_deg;
  Transform(state_->pipeline, PJ_FWD, {&a, 1}, {&b, 1});
  if (std::isnan(a)) return false;
  column = a;
  line = b;
  return true;
}

bool Navigation::ToLonLat(double column, double line, double& lon_deg, double& lat_deg) const {
  double a = column, b = line;
  Transform(state_->pipeline, PJ_INV, {&a, 1}, {&b, 1});
  if (std::isnan(a)) return false;
  lon_deg = a;
  lat_deg = b;
  return true;
}

void Navigation::ToPixels(std::span<double> a, std::span<double> b) const {
  Transform(state_->pipeline, PJ_FWD, a, b);
}

void Navigation::ToLonLats(std::span<double> a, std::span<double> b) const {
  Transform(state_->pipeline, PJ_INV, a, b);
}

}  // namespace lrit::geo
