// bench-geo: what an overlay and a crop cost a GOES-16 full disk (5424 x 5424, 2 km):
// reading GSHHG's coastlines, lakes and borders at each resolution, projecting them
// through the navigation (once per navigation), drawing one segment's band of 339 lines
// and the whole disc, and a crop's window.
//
// On the 15-core development machine (one core), RelWithDebInfo:
//   LoadMap  crude / low / intermediate / high    1.9 / 4.5 / 13 / 51 ms
//            (16 k / 99 k / 477 k / 2.0 M points, four bytes each)
//   ProjectMap (the same)                          2.9 / 17 / 77 / 325 ms
//            (overlays of 0.15 / 0.62 / 2.8 / 11.5 MB)
//   Draw intermediate and a 10-degree grid, the whole disc by segments of 339 lines
//   or at once                                     80 / 86 ms (5 ms a segment)
//   Crop lon [-100, -60], lat [10, 50]             4.8 ms
#include <benchmark/benchmark.h>

#include <vector>

#include "geo/crop.h"
#include "geo/map.h"
#include "geo/overlay.h"
#include "tests/geo/goes16_navigation.h"

namespace lrit::geo {
namespace {

Navigation Goes16() {
  std::string why;
  std::optional<Navigation> nav =
      Navigation::Make(testing::Goes16FullDisk().record, ProjectionFor("goes16"), why);
  if (!nav) std::abort();
  return std::move(*nav);
}

const map_resolution kResolutions[] = {map_resolution::crude, map_resolution::low,
                                       map_resolution::intermediate, map_resolution::high};

void LoadMap(benchmark::State& state) {
  const map_resolution r = kResolutions[state.range(0)];
  size_t points = 0;
  for (auto _ : state) {
    std::string why;
    std::optional<MapLines> map = MapLines::Load({}, r, why);
    if (!map) {
      state.SkipWithError(why.c_str());
      return;
    }
    points = map->points();
  }
  state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(LoadMap)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void ProjectMap(benchmark::State& state) {
  const Navigation nav = Goes16();
  std::string why;
  std::optional<MapLines> map = MapLines::Load({}, kResolutions[state.range(0)], why);
  if (!map) {
    state.SkipWithError(why.c_str());
    return;
  }
  size_t bytes = 0, segments = 0;
  for (auto _ : state) {
    Overlay overlay(nav, 5424, 5424);
    overlay.AddMap(*map, {});
    bytes = overlay.bytes();
    segments = overlay.segments();
  }
  state.counters["overlay_bytes"] = static_cast<double>(bytes);
  state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(ProjectMap)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void Draw(benchmark::State& state) {
  const Navigation nav = Goes16();
  std::string why;
  std::optional<MapLines> map = MapLines::Load({}, map_resolution::intermediate, why);
  if (!map) {
    state.SkipWithError(why.c_str());
    return;
  }
  Overlay overlay(nav, 5424, 5424);
  overlay.AddMap(*map, {});
  overlay.AddGrid(10, {{255, 255, 255}, 1});
  const int band = static_cast<int>(state.range(0));
  std::vector<uint8_t> rows(static_cast<size_t>(band) * 5424 * 3, 40);
  for (auto _ : state) {
    for (int first = 0; first < 5424; first += band) {
      overlay.Draw(first, std::min(band, 5424 - first), rows, 5424 * 3);
    }
    benchmark::DoNotOptimize(rows.data());
  }
}
// The whole disc, by segments of 339 lines and at once.
BENCHMARK(Draw)->Arg(339)->Arg(5424)->Unit(benchmark::kMillisecond);

void Crop(benchmark::State& state) {
  const Navigation nav = Goes16();
  for (auto _ : state) {
    std::string why;
    benchmark::DoNotOptimize(CropWindow(nav, 5424, 5424, {-100, -60, 10, 50}, why));
  }
}
BENCHMARK(Crop)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lrit::geo

BENCHMARK_MAIN();
