#!/usr/bin/env python3
"""Parses a /metrics text with prometheus_client's own parser and checks it against the
--stats JSON of the same run: every name starts with lrit_, every counter ends in _total,
and the figures are the run's.

usage: check_metrics.py METRICS_FILE STATS_JSON
Exit status: 0 when all holds, 1 with the differences listed, 77 when prometheus_client is
missing."""
import json
import sys

try:
    from prometheus_client.parser import text_string_to_metric_families
except ImportError:
    print("python3-prometheus-client is not installed")
    sys.exit(77)


def main():
    text = open(sys.argv[1], encoding="utf-8").read()
    stats = json.load(open(sys.argv[2], encoding="utf-8"))
    problems = []
    samples = {}
    for family in text_string_to_metric_families(text):
        if not family.name.startswith("lrit_"):
            problems.append("family without the lrit_ prefix: " + family.name)
        for s in family.samples:
            if family.type == "counter" and not s.name.endswith(("_total", "_created")):
                problems.append("counter sample without _total: " + s.name)
            samples[(s.name, tuple(sorted(s.labels.items())))] = s.value

    def expect(name, labels, value):
        got = samples.get((name, tuple(sorted(labels.items()))))
        if got != value:
            problems.append("%s%s: %r, the summary says %r" % (name, labels, got, value))

    expect("lrit_frames_total", {}, stats["input"]["frames"])
    expect("lrit_input_bytes_total", {}, stats["input"]["bytes"])
    expect("lrit_files_completed_total", {}, stats["total"]["files_completed"])
    for channel in stats["channels"]:
        for key, value in channel.items():
            if key != "vc":
                expect("lrit_channel_%s_total" % key, {"vc": str(channel["vc"])}, value)
    # Samples demodulated here: the demodulator's counters and lock.
    signal = stats.get("signal")
    if signal:
        for key in ("samples", "symbols", "overruns", "device_overflows", "reopens"):
            expect("lrit_demod_%s_total" % key, {}, signal[key])
        expect("lrit_demod_locked", {}, 1 if signal["lock"] == "locked" else 0)
        for name in ("carrier_offset_hz", "timing_error", "clock_offset_ppm", "agc_gain_db"):
            if ("lrit_demod_" + name, ()) not in samples:
                problems.append("lrit_demod_%s missing" % name)
        if (signal["esn0_db"] is None) != (("lrit_demod_esn0_db", ()) not in samples):
            problems.append("lrit_demod_esn0_db: present without a reading, or absent with one")
    states = [v for (n, _), v in samples.items() if n == "lrit_link_state"]
    if sorted(states) != [0, 0, 0, 1]:
        problems.append("lrit_link_state: not one state at 1: %r" % states)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
