// The configuration a station owner writes (the README's example: the same C14 image as
// grey, with a map, cropped; a false colour of C02 with C14), every key of it, shared by
// the tests that load it and the ones that run it through the programs.
#pragma once

namespace lrit_test {

constexpr const char* kStationHandlers = R"([[handler]]
name = "c14-original"
satellite = "goes16"
channels = ["ch14"]
output = "grey"
name_template = "{satellite}/{channel}/{filename}"

[[handler]]
name = "c14-map"
satellite = "goes16"
channels = ["ch14"]
output = "gradient"
overlay = { coastlines = true, borders = true, colour = "#ffff00", width = 1 }
name_template = "{satellite}/{channel}/map/{time:%Y%m%dT%H%M%SZ}"

[[handler]]
name = "c14-crop"
satellite = "goes16"
channels = ["ch14"]
output = "grey"
crop = { lon = [-100.0, -60.0], lat = [10.0, 50.0] }
name_template = "crop/{channel}_{time:%H%M}"

[[handler]]
name = "false-colour"
satellite = "goes16"
channels = ["ch02", "ch14"]
output = "false-colour"
name_template = "fc/{time:%Y%m%dT%H%M%SZ}"
)";

}  // namespace lrit_test
