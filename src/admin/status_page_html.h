// The fixed texts of the status page: its style sheet and its script, inlined into the
// page so that it needs nothing from outside the binary. status_page.cc writes the
// markup around them; the element ids and data attributes used here are the ones it
// writes.
#pragma once

namespace ludora::status_page_html {

// The rules hang on names that kScript also uses, so rename them in both: it puts "on" on #live
// while the event stream is open, and gives rebuilt table rows "idle" at a zero count and error
// cells "bad". Colours that must change with the dark scheme go through the variables in :root;
// #monitor and #live.on use fixed ones and look the same in both. The max-height and overflow of
// #monitor make it scroll by itself, which the script's scrollTop arithmetic needs to follow the
// newest line. Its min-height keeps an empty line visible as a row, and non-scaling-stroke keeps
// the chart's outline even when the drawing is stretched.
inline constexpr const char kStyle[] = R"css(
:root { color-scheme: light dark; --fg: #1d2430; --muted: #667085; --line: #d0d5dd;
  --card: #f6f7f9; --accent: #2563eb; --bad: #c2410c; }
@media (prefers-color-scheme: dark) {
  :root { --fg: #e4e7ec; --muted: #98a2b3; --line: #344054; --card: #1d2433; --accent: #60a5fa;
    --bad: #fb923c; }
}
* { box-sizing: border-box; }
body { margin: 0 auto; max-width: 72rem; padding: 1rem 1.5rem 3rem; color: var(--fg);
  font: 14px/1.45 system-ui, sans-serif; }
header { display: flex; flex-wrap: wrap; gap: .5rem 1.5rem; align-items: baseline; }
h1 { font-size: 1.4rem; margin: 0; }
h2 { font-size: 1rem; margin: 1.6rem 0 .5rem; }
.muted { color: var(--muted); }
#live { font-size: .8rem; padding: .1rem .5rem; border-radius: 1rem;
  border: 1px solid var(--line); }
#live.on { color: #fff; background: #16a34a; border-color: #16a34a; }
.cards { display: grid; grid-template-columns: repeat(auto-fill, minmax(10rem, 1fr)); gap: .6rem; }
.card { background: var(--card); border-radius: .5rem; padding: .6rem .8rem; }
.card b { display: block; font-size: 1.3rem; font-variant-numeric: tabular-nums; }
.card small { color: var(--muted); }
.card.wide { grid-column: span 2; }
svg.chart { width: 100%; height: 8rem; display: block; background: var(--card);
  border-radius: .5rem; }
svg.chart polygon { fill: color-mix(in srgb, var(--accent) 30%, transparent); stroke: var(--accent);
  stroke-width: 1; vector-effect: non-scaling-stroke; }
.axis { display: flex; justify-content: space-between; color: var(--muted); font-size: .8rem; }
table { border-collapse: collapse; width: 100%; font-variant-numeric: tabular-nums; }
th, td { padding: .25rem .6rem; border-bottom: 1px solid var(--line); text-align: right; }
th:first-child, td:first-child { text-align: left; font-family: ui-monospace, monospace; }
tr.idle td { color: var(--muted); }
td.bad { color: var(--bad); font-weight: 600; }
.gauges { display: grid; grid-template-columns: repeat(auto-fill, minmax(16rem, 1fr)); gap: .6rem; }
.gauges meter { width: 100%; height: 1rem; }
#monitor { background: #0f172a; color: #e2e8f0; border-radius: .5rem; padding: .5rem .8rem;
  max-height: 28rem; overflow: auto; font: 12px/1.4 ui-monospace, monospace; }
#monitor div { white-space: pre-wrap; overflow-wrap: anywhere; min-height: 1.4em; }
)css";

// Plain and small: the monitor's lines from /events, never more than the feed keeps, and
// every figure from /status.json every two seconds. Elements name the JSON member they
// show in data-field (text) and data-value / data-max (meters).
inline constexpr const char kScript[] = R"js(
(function () {
  'use strict';
  var monitor = document.getElementById('monitor');
  var live = document.getElementById('live');
  function pick(from, path) {
    return path.split('.').reduce(function (o, k) { return o == null ? o : o[k]; }, from);
  }
  function fixed(v) { return v.toFixed(1); }
  function points(counts, peak) {
    var p = ['0,100'];
    counts.forEach(function (c, i) { p.push(i + ',' + fixed(peak ? 100 - c * 96 / peak : 100)); });
    p.push((counts.length - 1) + ',100');
    return p.join(' ');
  }
  function cell(row, text, name) {
    var td = row.insertCell();
    td.textContent = text;
    if (name) td.className = name;
  }
  function render(s) {
    document.querySelectorAll('[data-field]').forEach(function (e) {
      var v = pick(s, e.dataset.field);
      if (v !== undefined) e.textContent = v;
    });
    document.querySelectorAll('meter[data-value]').forEach(function (e) {
      if (e.dataset.max) e.max = Math.max(pick(s, e.dataset.max), 1);
      e.value = pick(s, e.dataset.value);
    });
    var body = document.querySelector('#words tbody');
    body.textContent = '';
    s.words.forEach(function (w) {
      var row = body.insertRow();
      row.dataset.word = w.word;
      if (!w.count) row.className = 'idle';
      cell(row, w.word || '(no word)');
      cell(row, w.count, 'count');
      cell(row, w.count ? fixed(w.error_share * 100) + '%' : '–', w.errors ? 'bad' : '');
      cell(row, w.count ? fixed(w.p50_ms) : '–');
      cell(row, w.count ? fixed(w.p99_ms) : '–');
    });
    document.getElementById('rate').setAttribute('points', points(s.per_second, s.per_second_peak));
  }
  function refresh() {
    fetch('/status.json', { cache: 'no-store' })
      .then(function (r) { return r.json(); })
      .then(render)
      .catch(function () {})
      .then(function () { setTimeout(refresh, 2000); });
  }
  setTimeout(refresh, 2000);

  if (!monitor || !window.EventSource) return;
  var kept = Number(monitor.dataset.kept);
  monitor.scrollTop = monitor.scrollHeight;
  var events = new EventSource('/events?after=' + monitor.dataset.after);
  events.onopen = function () { live.textContent = 'live'; live.className = 'on'; };
  events.onerror = function () { live.textContent = 'reconnecting'; live.className = ''; };
  events.onmessage = function (e) {
    var atEnd = monitor.scrollTop + monitor.clientHeight >= monitor.scrollHeight - 4;
    var line = document.createElement('div');
    line.textContent = JSON.parse(e.data).replace(/[\r\n]+$/, '');
    monitor.appendChild(line);
    while (monitor.childElementCount > kept) monitor.removeChild(monitor.firstElementChild);
    if (atEnd) monitor.scrollTop = monitor.scrollHeight;
  };
})();
)js";

}  // namespace ludora::status_page_html
