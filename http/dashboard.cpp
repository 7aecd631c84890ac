// The dashboard page. Everything it needs is in it (no fonts, scripts or pictures from
// elsewhere), so that it works on a station without internet access; it reads
// /api/status every few seconds and draws from that. Names that came from the downlink go
// into the page as text, never as markup.
#include "http/snapshot.h"

namespace lrit {

// Returns the whole page as one constant string, which lives as long as the program, so the caller
// must not free it. In the browser, refresh() fetches the status and show() spreads it over the
// elements by id, so ids and JSON field names must match the script. The coding and demodulator
// sections stay hidden until a status first carries `coding` or `signal`, and are not hidden again
// afterwards. An exception in show() is caught in refresh() and told in the error line; values set
// before it stay on the page. The "Updated" time is set last, so it marks the last complete
// refresh.
const char* DashboardPage() {
  return R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>LRIT station</title>
<style>
  body { font-family: sans-serif; margin: 1em; background: #f4f5f7; color: #222; }
  h1 { font-size: 1.3em; margin: 0 0 .5em 0; }
  h2 { font-size: 1.05em; margin: 1.2em 0 .4em 0; }
  .state { padding: .15em .6em; border-radius: .3em; color: #fff; font-weight: bold; }
  .s-receiving { background: #2e7d32; } .s-stalled { background: #ef6c00; }
  .s-fill-only { background: #6a1b9a; } .s-no-input { background: #c62828; }
  .cards { display: flex; flex-wrap: wrap; gap: .6em; }
  .card { background: #fff; border-radius: .4em; padding: .5em .8em; min-width: 8em;
          box-shadow: 0 1px 2px rgba(0,0,0,.15); }
  .card .v { font-size: 1.4em; font-weight: bold; }
  .card .k { font-size: .8em; color: #666; }
  table { border-collapse: collapse; background: #fff; font-size: .85em; }
  th, td { padding: .2em .6em; border-bottom: 1px solid #e3e3e3; text-align: right; }
  th:first-child, td:first-child, .name { text-align: left; }
  .thumbs { display: flex; flex-wrap: wrap; gap: .6em; }
  .thumbs figure { margin: 0; background: #fff; padding: .3em; border-radius: .3em;
                   box-shadow: 0 1px 2px rgba(0,0,0,.15); }
  .thumbs img { width: 160px; height: 160px; object-fit: contain; background: #000; display: block; }
  .thumbs figcaption { font-size: .7em; max-width: 160px; overflow-wrap: anywhere; }
  #chart, #demod-chart { background: #fff; border-radius: .4em; box-shadow: 0 1px 2px rgba(0,0,0,.15); }
  #demod-chart { margin-top: .6em; }
  .muted { color: #888; font-size: .8em; }
  .bad { color: #c62828; }
  .drawings { display: flex; flex-wrap: wrap; gap: .6em; margin-top: .6em; }
  .drawings svg { background: #fff; border-radius: .4em; box-shadow: 0 1px 2px rgba(0,0,0,.15); }
</style>
</head>
<body>
<h1>LRIT station &mdash; link <span id="link-state" class="state">?</span>
  <span class="muted">since <span id="link-since">?</span></span></h1>
<div class="cards">
  <div class="card"><div class="v" id="frames">0</div><div class="k">frames</div></div>
  <div class="card"><div class="v" id="rate-minute">0</div><div class="k">frames/s (last minute)</div></div>
  <div class="card"><div class="v" id="files-completed">0</div><div class="k">files completed</div></div>
  <div class="card"><div class="v" id="files-damaged">0</div><div class="k">files damaged</div></div>
  <div class="card"><div class="v" id="files-unfinished">0</div><div class="k">files unfinished</div></div>
  <div class="card"><div class="v" id="fill-frames">0</div><div class="k">fill frames</div></div>
  <div class="card" id="products-card" hidden><div class="v" id="products-written">0</div><div class="k">products written</div></div>
  <div class="card"><div class="v" id="uptime">0</div><div class="k">running for</div></div>
</div>
<h2>Frames per second, last hour</h2>
<svg id="chart" width="600" height="120" viewBox="0 0 600 120" role="img"
     aria-label="frames per second over the last hour">
  <polyline id="chart-line" fill="none" stroke="#1565c0" stroke-width="1.5" points=""></polyline>
  <text id="chart-max" x="4" y="12" font-size="10" fill="#666"></text>
  <text x="4" y="116" font-size="10" fill="#666">-60 min</text>
  <text x="560" y="116" font-size="10" fill="#666">now</text>
</svg>
<section id="coding" hidden>
<h2>Signal (channel decoder)</h2>
<div class="cards">
  <div class="card"><div class="v" id="esn0">?</div><div class="k">Es/N0, dB</div></div>
  <div class="card"><div class="v" id="sync">?</div><div class="k">frame sync</div></div>
  <div class="card"><div class="v" id="viterbi-last">0</div><div class="k">Viterbi corrections, last frame</div></div>
  <div class="card"><div class="v" id="rs-last">0</div><div class="k">Reed-Solomon corrections, last frame</div></div>
  <div class="card"><div class="v" id="rs-failed">0</div><div class="k">frames dropped</div></div>
</div>
<svg id="coding-chart" width="600" height="140" viewBox="0 0 600 140" role="img"
     aria-label="Es/N0 and corrections over the last hour">
  <polyline id="esn0-line" fill="none" stroke="#2e7d32" stroke-width="1.5" points=""></polyline>
  <polyline id="corrections-line" fill="none" stroke="#ef6c00" stroke-width="1" points=""></polyline>
  <text id="esn0-scale" x="4" y="12" font-size="10" fill="#2e7d32"></text>
  <text id="corrections-scale" x="596" y="12" font-size="10" fill="#ef6c00" text-anchor="end"></text>
  <text x="4" y="136" font-size="10" fill="#666">-60 min</text>
  <text x="560" y="136" font-size="10" fill="#666">now</text>
</svg>
</section>
<section id="demod" hidden>
<h2>Demodulator</h2>
<div class="cards">
  <div class="card"><div class="v" id="demod-lock">?</div><div class="k">carrier</div></div>
  <div class="card"><div class="v" id="demod-offset">?</div><div class="k">carrier offset, Hz</div></div>
  <div class="card"><div class="v" id="demod-esn0">?</div><div class="k">Es/N0, dB</div></div>
  <div class="card"><div class="v" id="demod-timing">?</div><div class="k">timing error</div></div>
  <div class="card"><div class="v" id="demod-clock">?</div><div class="k">symbol clock, ppm</div></div>
  <div class="card"><div class="v" id="demod-agc">?</div><div class="k">AGC gain, dB</div></div>
  <div class="card"><div class="v" id="demod-overruns">0</div><div class="k">samples dropped</div></div>
</div>
<div class="drawings">
<svg id="constellation" width="260" height="260" viewBox="-2 -2 4 4" role="img"
     aria-label="constellation of the latest symbols">
  <line x1="-2" y1="0" x2="2" y2="0" stroke="#bbb" stroke-width="0.012"></line>
  <line x1="0" y1="-2" x2="0" y2="2" stroke="#bbb" stroke-width="0.012"></line>
  <circle cx="0" cy="0" r="1" fill="none" stroke="#ddd" stroke-width="0.012"></circle>
  <text x="1.94" y="-0.06" font-size="0.14" fill="#666" text-anchor="end">I</text>
  <text x="0.06" y="-1.84" font-size="0.14" fill="#666">Q</text>
  <g id="constellation-points" fill="#1565c0" fill-opacity="0.5"></g>
</svg>
<svg id="spectrum" width="600" height="260" viewBox="0 0 600 260" role="img"
     aria-label="spectrum of the input">
  <line x1="40" y1="230" x2="590" y2="230" stroke="#bbb"></line>
  <line x1="40" y1="10" x2="40" y2="230" stroke="#bbb"></line>
  <polyline id="spectrum-line" fill="none" stroke="#6a1b9a" stroke-width="1" points=""></polyline>
  <g id="spectrum-axis" font-size="10" fill="#666" text-anchor="middle"></g>
  <text id="spectrum-top" x="36" y="16" font-size="10" fill="#666" text-anchor="end"></text>
  <text id="spectrum-bottom" x="36" y="230" font-size="10" fill="#666" text-anchor="end"></text>
  <text x="590" y="254" font-size="10" fill="#666" text-anchor="end">kHz</text>
</svg>
</div>
<svg id="demod-chart" width="600" height="140" viewBox="0 0 600 140" role="img"
     aria-label="the demodulator's Es/N0 and carrier offset over the last hour">
  <polyline id="demod-esn0-line" fill="none" stroke="#2e7d32" stroke-width="1.5" points=""></polyline>
  <polyline id="demod-offset-line" fill="none" stroke="#6a1b9a" stroke-width="1" points=""></polyline>
  <text id="demod-esn0-scale" x="4" y="12" font-size="10" fill="#2e7d32"></text>
  <text id="demod-offset-scale" x="596" y="12" font-size="10" fill="#6a1b9a" text-anchor="end"></text>
  <text x="4" y="136" font-size="10" fill="#666">-60 min</text>
  <text x="560" y="136" font-size="10" fill="#666">now</text>
</svg>
</section>
<h2>Latest products</h2>
<div class="thumbs" id="thumbnails"><span class="muted">none yet</span></div>
<h2>Channels</h2>
<table id="channels"><thead><tr><th>VC</th><th>frames</th><th>lost</th><th>files</th>
  <th>damaged</th><th>unfinished</th><th class="name">last file</th><th>age</th></tr></thead><tbody></tbody></table>
<h2>Recent files</h2>
<table id="recent-files"><thead><tr><th>VC</th><th class="name">file</th><th>state</th><th>age</th></tr></thead><tbody></tbody></table>
<h2>Damaged, unfinished and failed files</h2>
<table id="damaged-files"><thead><tr><th>VC</th><th class="name">file</th><th>state</th><th class="name">what</th><th>age</th></tr></thead><tbody></tbody></table>
<p class="muted">Updated <span id="updated">never</span>.
  <a href="/api/status">JSON</a> &middot; <a href="/metrics">metrics</a> &middot;
  <a href="/products/">files</a> <span id="error" class="bad"></span></p>
<script>
"use strict";
function $(id) { return document.getElementById(id); }
function age(s) {
  if (s < 90) return Math.round(s) + " s";
  if (s < 5400) return Math.round(s / 60) + " min";
  if (s < 172800) return (s / 3600).toFixed(1) + " h";
  return (s / 86400).toFixed(1) + " d";
}
function row(table, cells) {
  const tr = document.createElement("tr");
  for (const [text, cls] of cells) {
    const td = document.createElement("td");
    td.textContent = text;
    if (cls) td.className = cls;
    tr.appendChild(td);
  }
  table.tBodies[0].appendChild(tr);
}
function clear(table) { table.tBodies[0].replaceChildren(); }
function chart(points) {
  const max = Math.max(1, ...points);
  const n = Math.max(1, points.length - 1);
  $("chart-line").setAttribute("points", points.map((v, i) =>
    (i * 600 / n).toFixed(1) + "," + (104 - v / max * 88).toFixed(1)).join(" "));
  $("chart-max").textContent = max.toFixed(0) + " frames/s";
}
// An hour's values as a chart line, `y` placing each: buckets without a reading leave
// gaps, and a lone reading (the first half minute) is a short stroke, which a polyline of
// one point would not show.
function hourLine(values, y) {
  const n = Math.max(1, values.length - 1);
  const parts = [];
  values.forEach((v, i) => { if (v !== null) parts.push([i * 600 / n, y(v)]); });
  if (parts.length === 1) parts.unshift([parts[0][0] - 6, parts[0][1]]);
  return parts.map(([px, py]) => px.toFixed(1) + "," + py.toFixed(1)).join(" ");
}
// Es/N0 (dB, 0 to the hour's best) and Viterbi corrections a second, sharing the chart.
function codingChart(h) {
  const top = Math.max(1, ...h.esn0_db.filter(v => v !== null));
  $("esn0-line").setAttribute("points", hourLine(h.esn0_db, v => 124 - Math.max(0, v) / top * 104));
  $("esn0-scale").textContent = "Es/N0 up to " + top.toFixed(1) + " dB";
  const most = Math.max(1, ...h.viterbi_corrected_per_second);
  $("corrections-line").setAttribute("points",
    hourLine(h.viterbi_corrected_per_second, v => 124 - v / most * 104));
  $("corrections-scale").textContent = "corrections up to " + most.toFixed(0) + "/s";
}
function showCoding(c) {
  $("coding").hidden = false;
  $("esn0").textContent = c.esn0_db === null ? "?" : c.esn0_db.toFixed(1);
  $("sync").textContent = c.locked ? "locked" : "searching";
  $("sync").className = "v" + (c.locked ? "" : " bad");
  $("viterbi-last").textContent = c.last_frame.viterbi_corrected;
  $("rs-last").textContent = c.last_frame.rs_corrected;
  $("rs-failed").textContent = c.frames_failed;
  codingChart(c.history);
}
const SVG = "http://www.w3.org/2000/svg";
// The latest symbols, one circle each (the circles kept from one refresh to the next);
// Q up, as the I/Q plane is drawn; the unit circle is where the symbols' power puts
// them without noise.
function constellation(all) {
  const points = all.filter(([i, q]) => i !== null && q !== null);
  const g = $("constellation-points");
  while (g.childElementCount > points.length) g.lastChild.remove();
  while (g.childElementCount < points.length) {
    const c = document.createElementNS(SVG, "circle");
    c.setAttribute("r", "0.018");
    g.appendChild(c);
  }
  const clamp = v => Math.max(-1.98, Math.min(1.98, v));
  points.forEach(([i, q], k) => {
    const c = g.children[k];
    c.setAttribute("cx", clamp(i).toFixed(3));
    c.setAttribute("cy", clamp(-q).toFixed(3));
  });
}
// The input's spectrum from -fs/2 to +fs/2, dB from the floor to the peak, the frequency
// axis in kHz.
function spectrum(bins, rate) {
  if (bins.length === 0) return;
  const finite = bins.filter(v => v !== null);
  const top = Math.ceil(Math.max(...finite) / 10) * 10;
  const bottom = Math.min(top - 20, Math.floor(Math.min(...finite) / 10) * 10);
  const n = Math.max(1, bins.length - 1);
  $("spectrum-line").setAttribute("points", bins.map((v, i) =>
    (40 + i * 550 / n).toFixed(1) + "," +
    (230 - ((v === null ? bottom : v) - bottom) / (top - bottom) * 220).toFixed(1)).join(" "));
  $("spectrum-top").textContent = top + " dB";
  $("spectrum-bottom").textContent = bottom + " dB";
  const axis = $("spectrum-axis");
  axis.replaceChildren(...[-0.5, -0.25, 0, 0.25, 0.5].map(f => {
    const t = document.createElementNS(SVG, "text");
    t.setAttribute("x", (40 + (f + 0.5) * 550).toFixed(1));
    t.setAttribute("y", "244");
    if (f === 0.5) t.setAttribute("text-anchor", "end");
    t.textContent = (f * rate / 1000).toFixed(0);
    return t;
  }));
}
// The demodulator's Es/N0 (dB, 0 to the hour's best) and carrier offset (Hz, centred on
// 0, to the hour's largest either way; a drifting oscillator shows as a slope) over the
// hour.
function demodChart(h) {
  const top = Math.max(1, ...h.esn0_db.filter(v => v !== null));
  $("demod-esn0-line").setAttribute("points",
    hourLine(h.esn0_db, v => 124 - Math.max(0, v) / top * 104));
  $("demod-esn0-scale").textContent = "Es/N0 up to " + top.toFixed(1) + " dB";
  const offsets = h.carrier_offset_hz.filter(v => v !== null);
  const most = Math.max(100, ...offsets.map(Math.abs));
  $("demod-offset-line").setAttribute("points",
    hourLine(h.carrier_offset_hz, v => 72 - v / most * 52));
  $("demod-offset-scale").textContent = "carrier offset \u00b1" + most.toFixed(0) + " Hz";
}
// A figure to `digits` decimals; "?" for none (JSON's null).
function fixed(v, digits) { return v === null ? "?" : v.toFixed(digits); }
function showSignal(g) {
  $("demod").hidden = false;
  $("demod-lock").textContent = g.lock;
  $("demod-lock").className = "v" + (g.lock === "locked" ? "" : " bad");
  $("demod-offset").textContent = fixed(g.carrier_offset_hz, 0);
  $("demod-esn0").textContent = fixed(g.esn0_db, 1);
  $("demod-timing").textContent = fixed(g.timing_error, 3);
  $("demod-clock").textContent = fixed(g.clock_offset_ppm, 1);
  $("demod-agc").textContent = fixed(g.agc_gain_db, 1);
  $("demod-overruns").textContent = g.overruns;
  $("demod-overruns").className = "v" + (g.overruns > 0 ? " bad" : "");
  constellation(g.constellation);
  spectrum(g.spectrum, g.sample_rate);
  demodChart(g.history);
}
function show(s) {
  const state = $("link-state");
  state.textContent = s.link_state;
  state.className = "state s-" + s.link_state.replace(" ", "-");
  $("link-since").textContent = s.link_state_since;
  $("frames").textContent = s.frames;
  $("rate-minute").textContent = s.rates.frames_per_second.minute.toFixed(1);
  $("files-completed").textContent = s.files_completed;
  $("files-damaged").textContent = s.files_damaged;
  $("files-unfinished").textContent = s.files_unfinished;
  $("fill-frames").textContent = s.fill_frames;
  if (s.products) {
    $("products-card").hidden = false;
    $("products-written").textContent = s.products.written;
  }
  $("uptime").textContent = age(s.uptime_seconds);
  chart(s.history.frames_per_second);
  if (s.coding) showCoding(s.coding);
  if (s.signal) showSignal(s.signal);
  const thumbs = $("thumbnails");
  if (s.latest_products.length > 0) {
    // A product's thumbnail links to its picture (the enhanced one where there is one);
    // a product without a thumbnail is a link only, never the full picture inline.
    thumbs.replaceChildren(...s.latest_products.map(p => {
      const figure = document.createElement("figure");
      const a = document.createElement("a");
      a.href = p.enhanced_url || p.url;
      if (p.thumbnail_url) {
        const img = document.createElement("img");
        img.className = "thumb";
        img.src = p.thumbnail_url;
        img.alt = p.name;
        img.loading = "lazy";
        a.appendChild(img);
      } else {
        a.textContent = p.name.split("/").pop();
      }
      const caption = document.createElement("figcaption");
      caption.textContent = p.name + (p.complete ? "" : " (partial)") + " (" +
                            age(p.age_seconds) + " ago)";
      figure.append(a, caption);
      return figure;
    }));
  }
  const channels = $("channels");
  clear(channels);
  for (const c of s.channels)
    row(channels, [[c.vc], [c.frames], [c.frames_lost, c.frames_lost ? "bad" : ""],
                   [c.files_completed], [c.files_damaged, c.files_damaged ? "bad" : ""],
                   [c.files_unfinished], [c.last_file ? c.last_file.name : "", "name"],
                   [c.last_file ? age(c.last_file.age_seconds) : ""]]);
  const recent = $("recent-files");
  clear(recent);
  for (const f of s.recent_files)
    row(recent, [[f.vc], [f.name, "name"], [f.kind, f.kind == "done" ? "" : "bad"],
                 [age(f.age_seconds)]]);
  const damaged = $("damaged-files");
  clear(damaged);
  for (const f of s.damaged_files)
    row(damaged, [[f.vc], [f.name, "name"], [f.kind, "bad"], [f.damage || f.what || ""],
                  [age(f.age_seconds)]]);
  $("updated").textContent = s.time;
}
async function refresh() {
  try {
    const response = await fetch("/api/status", {cache: "no-store"});
    if (!response.ok) throw new Error("HTTP " + response.status);
    show(await response.json());
    $("error").textContent = "";
  } catch (e) {
    $("error").textContent = "no answer from the station (" + e.message + ")";
  }
}
refresh();
setInterval(refresh, 3000);
</script>
</body>
</html>
)PAGE";
}

}  // namespace lrit
