"use strict";
// Benchmark of the alert table in jsdom (not a test; not run by CI):
//   TZ=America/New_York node --experimental-vm-modules tools/ossivane-gui/tests/bench/table_bench.js [max_alerts] [rounds]
// Measures a full render with max_alerts held alerts (plain and grouped), and a burst of 1,000
// arrivals within one animation frame followed by that frame (plain and grouped).

process.env.TZ = process.env.TZ || "America/New_York";
const { performance } = require("node:perf_hooks");
const { loadPage, alertRow, DEFAULT_NOW } = require("../harness");

const MAX_ALERTS = Number(process.argv[2] || 1000);
const ROUNDS = Number(process.argv[3] || 7);
const TYPES = [
  "hod_break",
  "lod_break",
  "volume_acceleration",
  "top_reversal",
  "bottom_reversal",
  "squeeze",
  "micro_squeeze",
  "fade_entry",
  "hod_reversal",
  "lod_bounce",
  "open_momentum",
];

function alerts(n, seed) {
  return Array.from({ length: n }, (_, i) => {
    const k = i + seed;
    const news = k % 7 === 0;
    return alertRow({
      symbol: `S${k % 150}`,
      alert_type: TYPES[k % TYPES.length],
      alert_type_code: "H",
      timestamp: new Date(DEFAULT_NOW - k * 1000).toISOString(),
      price: 1 + (k % 97) / 3,
      move_percent: (k % 21) - 10,
      volume_ratio: (k % 9) * 0.8,
      float_shares: (k % 13) * 4e6,
      tier_display: "ABC"[k % 3],
      break_count: k % 6,
      acceleration_ratio: (k % 8) * 0.9,
      reversal_signals: k % 5 === 0 ? ["RSI", "Wick"] : null,
      has_breaking_news: news,
      news_headline: news ? `Headline number ${k} about <something> & more` : null,
      breaking_news_keywords: news ? ["FDA", "AI", "Crypto", "Merger"] : null,
      latest_news_ts: news ? new Date(DEFAULT_NOW - k * 60000).toISOString() : null,
      reverse_split_date: k % 11 === 0 ? new Date(DEFAULT_NOW - k * 86400000).toISOString() : null,
    });
  });
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function time(fn) {
  const start = performance.now();
  fn();
  return performance.now() - start;
}

async function main() {
  const held = alerts(MAX_ALERTS, 0);
  const page = await loadPage({ settings: { max_alerts: MAX_ALERTS }, answers: { get_alerts: held } });
  const $ = (id) => page.document.getElementById(id);
  const rows = () => `${$("alert-tbody").rows.length} rows`;
  // A full render without a change of choices: the "All" time button.
  const fullRender = () => page.document.querySelector('.time-btn[data-range="0"]').click();
  const setGrouping = (on) => {
    if ($("group-alerts").checked !== on) $("group-alerts").click();
  };
  const results = [];

  for (const grouped of [false, true]) {
    setGrouping(grouped);
    const renders = [];
    for (let r = 0; r < ROUNDS; r++) renders.push(time(fullRender));
    results.push([`full render, ${MAX_ALERTS} alerts held${grouped ? ", grouped" : ""}`, median(renders), rows()]);
  }

  for (const grouped of [false, true]) {
    const bursts = [];
    const frames = [];
    for (let r = 0; r < ROUNDS; r++) {
      setGrouping(grouped);
      fullRender();
      const burst = alerts(1000, 100000 + r * 1000);
      bursts.push(
        time(() => {
          for (const alert of burst) page.bridge.emit("new-alert", alert);
        }),
      );
      frames.push(time(() => page.clock.frame()));
      page.clock.advance(1000);
    }
    const label = `burst of 1000 arrivals${grouped ? ", grouped" : ""}`;
    results.push([`${label}: the arrivals`, median(bursts), rows()]);
    results.push([`${label}: the frame after`, median(frames), ""]);
    results.push([`${label}: total`, median(bursts) + median(frames), ""]);
  }

  console.log(`jsdom ${require("jsdom/package.json").version}, node ${process.version}, median of ${ROUNDS}`);
  for (const [name, ms, note] of results) console.log(`${name.padEnd(48)} ${ms.toFixed(1).padStart(8)} ms  ${note}`);
  if (page.errors.length) console.log("page errors:", page.errors);
}

main();
