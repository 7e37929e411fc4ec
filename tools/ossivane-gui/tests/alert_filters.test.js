"use strict";
// Which alerts the table shows, in which order and how grouped; the filter controls and the filter save.

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, loadModule, alertRow, defaultSettings, heldSettings, DEFAULT_NOW } = require("./harness");
const { fakeCharts } = require("./fake_charts");

const tbody = (page) => page.document.getElementById("alert-tbody");
const rowSymbols = (page) => Array.from(tbody(page).querySelectorAll("tr.alert-row-1"), (row) => row.dataset.symbol);
const header = (page, key) => page.document.querySelector(`th[data-sort="${key}"]`);
const ago = (ms) => new Date(DEFAULT_NOW - ms).toISOString();

// [box id, flag, settings key, an alert that the box governs]
const BOXES = [
  ["filter-tier-a", "tier_a", "show_tier_a", { tier_display: "A" }],
  ["filter-tier-b", "tier_b", "show_tier_b", { tier_display: "B" }],
  ["filter-tier-c", "tier_c", "show_tier_c", { tier_display: "C" }],
  ["filter-hod", "hod_break", "show_hod_break", { alert_type: "hod_break" }],
  ["filter-lod", "lod_break", "show_lod_break", { alert_type: "lod_break" }],
  ["filter-vol", "volume_acceleration", "show_volume_accel", { alert_type: "volume_acceleration" }],
  ["filter-om", "open_momentum", "show_open_momentum", { alert_type: "open_momentum" }],
  ["filter-top", "top_reversal", "show_top_reversal", { alert_type: "top_reversal" }],
  ["filter-bot", "bottom_reversal", "show_bottom_reversal", { alert_type: "bottom_reversal" }],
  ["filter-squeeze", "squeeze", "show_squeeze", { alert_type: "squeeze" }],
  ["filter-msq", "micro_squeeze", "show_micro_squeeze", { alert_type: "micro_squeeze" }],
  ["filter-fade", "fade_entry", "show_fade_entry", { alert_type: "fade_entry" }],
  ["filter-hod-rev", "hod_reversal", "show_hod_reversal", { alert_type: "hod_reversal" }],
  ["filter-lod-bnc", "lod_bounce", "show_lod_bounce", { alert_type: "lod_bounce" }],
];

test("passesFilter: each test in its order, equal values passing", async () => {
  const { passesFilter } = await loadModule("pure/alert_view.js");
  const allOn = () => ({
    hod_break: true,
    lod_break: true,
    volume_acceleration: true,
    top_reversal: true,
    bottom_reversal: true,
    squeeze: true,
    micro_squeeze: true,
    fade_entry: true,
    hod_reversal: true,
    lod_bounce: true,
    open_momentum: true,
    tier_a: true,
    tier_b: true,
    tier_c: true,
    max_float: 0,
  });
  const cases = [
    // [name, change of the choices, alert fields, shown]
    ["defaults show all", () => {}, {}, true],
    ["muted", (v) => v.muted.add("AAPL"), {}, false],
    ["muted with other case is not muted", (v) => v.muted.add("aapl"), {}, true],
    ["type flag off", (v) => (v.filters.hod_break = false), {}, false],
    ["other type flag off", (v) => (v.filters.lod_break = false), {}, true],
    ["unknown type passes", (v) => (v.filters.hod_break = false), { alert_type: "mystery" }, true],
    [
      "a type named like a tier flag is not a type",
      (v) => (v.filters.tier_a = false),
      { alert_type: "tier_a", tier_display: "X" },
      true,
    ],
    ["tier off", (v) => (v.filters.tier_a = false), {}, false],
    ["lower-case tier governed by the pill", (v) => (v.filters.tier_a = false), { tier_display: "a" }, false],
    ["A+ is never hidden by a tier pill", (v) => (v.filters.tier_a = false), { tier_display: "A+" }, true],
    [
      "no tier passes",
      (v) => (v.filters.tier_a = v.filters.tier_b = v.filters.tier_c = false),
      { tier_display: null },
      true,
    ],
    ["float at the limit", (v) => (v.filters.max_float = 10000000), { float_shares: 10000000 }, true],
    ["float above the limit", (v) => (v.filters.max_float = 10000000), { float_shares: 10000001 }, false],
    ["no float", (v) => (v.filters.max_float = 10000000), { float_shares: null }, true],
    ["float 0 counts as none", (v) => (v.filters.max_float = 10000000), { float_shares: 0 }, true],
    ["limit off", (v) => (v.filters.max_float = 0), { float_shares: 9e12 }, true],
    ["selected", (v) => v.selected.add("AAPL"), {}, true],
    ["not selected", (v) => v.selected.add("MSFT"), {}, false],
    ["selection is exact case", (v) => v.selected.add("aapl"), {}, false],
    ["5 minutes old in a 5 minute window", (v) => (v.timeRangeMinutes = 5), { timestamp: ago(300000) }, true],
    ["5:01 old", (v) => (v.timeRangeMinutes = 5), { timestamp: ago(301000) }, false],
    ["stamped in the future", (v) => (v.timeRangeMinutes = 5), { timestamp: ago(-3600000) }, true],
    ["window off", (v) => (v.timeRangeMinutes = 0), { timestamp: ago(86400000) }, true],
  ];
  for (const [name, change, fields, shown] of cases) {
    const view = { filters: allOn(), muted: new Set(), selected: new Set(), timeRangeMinutes: 0, now: DEFAULT_NOW };
    change(view);
    assert.equal(passesFilter(alertRow(fields), view), shown, name);
  }
});

test("each box drives its flag and its settings key, and the table", async () => {
  for (const [id, , key, fields] of BOXES) {
    const page = await loadPage({
      answers: {
        get_alerts: [
          alertRow({ symbol: "GOV", ...fields }),
          alertRow({ symbol: "OTHER", alert_type: "x", tier_display: "Z" }),
        ],
      },
    });
    assert.deepEqual(rowSymbols(page), ["GOV", "OTHER"], id);
    page.document.getElementById(id).click();
    assert.deepEqual(rowSymbols(page), ["OTHER"], id);
    await page.settle();
    const [call] = page.bridge.invoked("update_settings");
    const sent = call.args.settings;
    assert.equal(sent[key], false, id);
    const others = BOXES.filter(([, , k]) => k !== key).map(([, , k]) => sent[k]);
    assert.ok(
      others.every((v) => v === true),
      id,
    );
    assert.equal(page.lines("log").includes("[DIAG] filterHodCheckbox change fired"), id === "filter-hod", id);
  }
});

test("the filter save sends the whole stored record with its 19 keys replaced, and adopts it", async () => {
  const stored = {
    api_key: "k-123",
    bottom_panes_height: 240,
    pattern_pane_ratio: 0.4,
    float_color_scheme: null,
    volume_color_scheme: "yellow-red",
    max_alerts: 700,
    filter_news_by_symbol: false,
    filter_patterns_by_symbol: false,
  };
  const page = await loadPage({ settings: stored });
  page.document.getElementById("filter-float-20m").click();
  await page.settle();
  const sent = page.bridge.invoked("update_settings")[0].args.settings;
  const expected = {
    ...defaultSettings(stored),
    float_color_scheme: "green-cyan-red",
    volume_color_scheme: "yellow-red",
    filter_news_by_symbol: false,
    filter_patterns_by_symbol: false,
    max_float_filter: 20000000,
  };
  assert.deepEqual(sent, expected);
  assert.deepEqual(Object.keys(sent), Object.keys(defaultSettings()), "the stored key order");

  page.bridge.reject("update_settings", "disk full");
  page.document.getElementById("filter-lod").click();
  await page.settle();
  assert.deepEqual(
    page.console.filter((l) => l.level === "error").map((l) => l.args),
    [["Failed to save filter settings:", "disk full"]],
  );
  assert.deepEqual(page.boxes, ["Failed to save filter settings: disk full"], "shown as the form's failures are");
  assert.equal(
    page.bridge.invoked("update_settings").at(-1).args.settings.show_lod_break,
    false,
    "the page's choice was sent",
  );
  assert.deepEqual(
    page.bridge.invoked("update_settings").at(-1).args.settings,
    { ...expected, show_lod_break: false },
    "built on the first write's record",
  );
  // The refused write may have been applied: the next write starts from what the native side holds.
  page.bridge.answer("update_settings", null);
  page.bridge.answer("get_settings", expected);
  const reads = page.bridge.invoked("get_settings").length;
  const held = await heldSettings(page);
  assert.equal(page.bridge.invoked("get_settings").length, reads + 1);
  assert.deepEqual(
    held,
    { ...expected, bottom_panes_height: held.bottom_panes_height, pattern_pane_ratio: held.pattern_pane_ratio },
    "the record the native side holds",
  );
});

test("without stored settings a filter change acts on the page and sends nothing", async () => {
  const page = await loadPage({ answers: { get_settings: { rejectWith: "unreadable" }, get_alerts: [alertRow()] } });
  page.document.getElementById("filter-hod").click();
  page.document.getElementById("filters-all-btn").click();
  page.document.getElementById("filter-float-10m").click();
  await page.settle();
  assert.equal(page.bridge.invoked("update_settings").length, 0);
  assert.equal(
    page.document.getElementById("filter-banner-text").textContent,
    "Float \u226410M \u2014 0 alerts hidden",
  );
});

test("Clear hides everything though the counters still count; All shows every alert again", async () => {
  const types = [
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
  const page = await loadPage({
    settings: { max_float_filter: 10000000 },
    answers: { get_alerts: types.map((alert_type) => alertRow({ symbol: alert_type, alert_type, float_shares: 1 })) },
  });
  page.document.getElementById("filter-float-20m").click();
  page.document.getElementById("filters-clear-btn").click();
  const boxes = () => Array.from(page.document.querySelectorAll(".filter-pill input[type=checkbox]"), (b) => b.checked);
  assert.ok(boxes().every((b) => !b));
  assert.ok(page.document.getElementById("filter-float-off").checked);
  assert.equal(tbody(page).querySelector(".empty-state h3").textContent, "No alerts yet");
  assert.equal(page.document.getElementById("stat-total-count").textContent, "11");

  page.document.getElementById("filters-all-btn").click();
  assert.ok(boxes().every((b) => b));
  assert.equal(rowSymbols(page).length, 11);
  await page.settle();
  const saves = page.bridge.invoked("update_settings").map((call) => call.args.settings);
  assert.equal(saves.length, 3);
  assert.equal(saves[1].show_lod_bounce, false);
  assert.equal(saves[1].max_float_filter, 0);
  assert.equal(saves[2].show_lod_bounce, true);
});

test("time window buttons: one active, the window applied at each full render", async () => {
  const page = await loadPage({
    answers: {
      get_alerts: [
        alertRow({ symbol: "NEW", timestamp: ago(4 * 60000) }),
        alertRow({ symbol: "OLD", timestamp: ago(20 * 60000) }),
      ],
    },
  });
  const button = (range) => page.document.querySelector(`.time-btn[data-range="${range}"]`);
  button(5).click();
  assert.deepEqual(rowSymbols(page), ["NEW"]);
  assert.deepEqual(
    Array.from(page.document.querySelectorAll(".time-btn.active"), (b) => b.dataset.range),
    ["5"],
  );
  page.clock.spend(2 * 60000);
  assert.deepEqual(rowSymbols(page), ["NEW"], "no render, no change");
  header(page, "time").click();
  assert.deepEqual(rowSymbols(page), [], "the next full render applies the window anew");
  button(60).click();
  assert.deepEqual(rowSymbols(page), ["OLD", "NEW"]);
  button(0).click();
  page.clock.spend(24 * 3600000);
  header(page, "time").click();
  assert.deepEqual(rowSymbols(page), ["NEW", "OLD"], "All shows every age");
});

test("sort headers: a new column starts descending, the same column flips, one header marked", async () => {
  const page = await loadPage();
  const marks = () =>
    Array.from(page.document.querySelectorAll("th.sortable"))
      .filter((th) => th.classList.contains("sorted"))
      .map((th) => `${th.dataset.sort}${th.classList.contains("desc") ? " desc" : ""}`);
  assert.deepEqual(marks(), ["time desc"]);
  const steps = [
    ["price", "price", "desc", ["price desc"]],
    ["price", "price", "asc", ["price"]],
    ["tier", "tier", "desc", ["tier desc"]],
    ["tier", "tier", "asc", ["tier"]],
    ["time", "time", "desc", ["time desc"]],
  ];
  for (const [click, , , marked] of steps) {
    header(page, click).click();
    assert.deepEqual(marks(), marked);
  }
});

test("sort order per column and direction; ties keep arrival order both ways", async () => {
  const { sortAlerts } = await loadModule("pure/alert_view.js");
  const list = [
    alertRow({
      symbol: "t1",
      tier_display: "A",
      price: 5,
      float_shares: null,
      reverse_split_date: null,
      alert_type: "squeeze",
      volume_ratio: 2,
      timestamp: ago(1000),
    }),
    alertRow({
      symbol: "t2",
      tier_display: "c",
      price: 5,
      float_shares: 2e6,
      reverse_split_date: ago(10 * 86400000),
      alert_type: "bottom_reversal",
      volume_ratio: 9,
      timestamp: ago(3000),
    }),
    alertRow({
      symbol: "t3",
      tier_display: "A+",
      price: 7,
      float_shares: 1e6,
      reverse_split_date: ago(90 * 86400000),
      alert_type: "hod_break",
      volume_ratio: 2,
      timestamp: ago(2000),
    }),
    alertRow({
      symbol: "t4",
      tier_display: "B",
      price: 1,
      float_shares: 0,
      reverse_split_date: "",
      alert_type: "fade_entry",
      volume_ratio: 1,
      timestamp: ago(1000),
    }),
  ];
  const order = (column, direction) => sortAlerts(list, column, direction).map((a) => a.symbol);
  const cases = [
    ["time", "desc", ["t1", "t4", "t3", "t2"]],
    ["time", "asc", ["t2", "t3", "t1", "t4"]],
    ["price", "desc", ["t3", "t1", "t2", "t4"]],
    ["price", "asc", ["t4", "t1", "t2", "t3"]],
    ["tier", "desc", ["t3", "t2", "t4", "t1"]],
    ["tier", "asc", ["t1", "t4", "t2", "t3"]],
    ["type", "asc", ["t2", "t4", "t3", "t1"]],
    ["volume", "desc", ["t2", "t1", "t3", "t4"]],
    ["volume", "asc", ["t4", "t1", "t3", "t2"]],
    ["float", "desc", ["t2", "t3", "t1", "t4"]],
    ["float", "asc", ["t1", "t4", "t3", "t2"]],
    ["split", "desc", ["t2", "t3", "t1", "t4"]],
    ["split", "asc", ["t1", "t4", "t3", "t2"]],
    ["symbol", "desc", ["t4", "t3", "t2", "t1"]],
  ];
  for (const [column, direction, expected] of cases)
    assert.deepEqual(order(column, direction), expected, `${column} ${direction}`);
  assert.deepEqual(
    list.map((a) => a.symbol),
    ["t1", "t2", "t3", "t4"],
    "the given list is left alone",
  );
});

test("grouping: one group per symbol and type, in first-alert order, expanded by the icon only", async () => {
  const group = [
    alertRow({ symbol: "AAA", price: 1, timestamp: ago(1000) }),
    alertRow({ symbol: "AAA", price: 3, timestamp: ago(2000) }),
    alertRow({ symbol: "AAA", alert_type: "lod_break", price: 9, timestamp: ago(3000) }),
    alertRow({ symbol: "AAA", price: 2, timestamp: ago(4000) }),
    alertRow({ symbol: "BBB", price: 5, timestamp: ago(5000) }),
  ];
  const page = await loadPage({ answers: { get_alerts: group } });
  page.document.getElementById("group-alerts").click();
  const firstRows = () =>
    Array.from(
      tbody(page).querySelectorAll("tr.alert-row-1:not(.group-child)"),
      (row) => `${row.dataset.symbol} ${row.dataset.alertPrice}`,
    );
  assert.deepEqual(firstRows(), ["AAA 1", "AAA 9", "BBB 5"]);
  assert.equal(tbody(page).querySelector(".group-count").textContent, "3");
  assert.equal(tbody(page).querySelectorAll(".group-expand-icon").length, 1);

  const before = page.lines("log").length;
  tbody(page).querySelector(".group-expand-icon").click();
  assert.deepEqual(
    Array.from(tbody(page).querySelectorAll(".group-child"), (row) => row.dataset.groupKey),
    ["AAA:hod_break", "AAA:hod_break"],
  );
  assert.deepEqual(
    Array.from(tbody(page).querySelectorAll(".group-child"), (row) => row.dataset.alertPrice),
    ["3", "2"],
  );
  await page.settle();
  assert.deepEqual(page.bridge.invoked("fetch_symbol_profile"), [], "no dossier");
  assert.equal(
    page
      .lines("log")
      .slice(before)
      .filter((l) => l.startsWith("[DIAG] document click")).length,
    0,
    "the page-wide handler never sees it",
  );

  header(page, "price").click();
  assert.deepEqual(firstRows(), ["AAA 9", "BBB 5", "AAA 3"], "a group shows its highest-priced alert, at its place");
  assert.deepEqual(
    Array.from(tbody(page).querySelectorAll(".group-child"), (row) => row.dataset.alertPrice),
    ["2", "1"],
  );

  page.document.getElementById("group-alerts").click();
  page.document.getElementById("group-alerts").click();
  assert.equal(tbody(page).querySelectorAll(".group-child").length, 2, "still expanded after switching off and on");
  tbody(page).querySelector(".group-expand-icon").click();
  assert.equal(tbody(page).querySelectorAll(".group-child").length, 0);
});

test("a row click opens the dossier with the row's time and price; the empty-state row opens nothing", async () => {
  const charts = fakeCharts();
  const bar = { ts: "2026-03-10T14:00:00Z", open: 1, high: 2, low: 0.5, close: 1.5, volume: 100 };
  const page = await loadPage({
    answers: {
      fetch_symbol_profile: { total_alerts: 1, total_news: 0 },
      fetch_symbol_alerts: { page: 1, pages: 1, total: 0, alerts: [] },
      fetch_symbol_news: { page: 1, pages: 1, total: 0, articles: [] },
      fetch_candles: [bar],
    },
    beforeMain: (p) => (p.window.LightweightCharts = charts.api),
  });
  // What the dossier's chart marks: the alert's candle and its price line.
  const marked = () => {
    const candles = charts.in("dossier-chart").at(-1).candles();
    return [candles.markers?.length ?? 0, candles.priceLines.map((line) => line.price)];
  };
  tbody(page).querySelector(".empty-state").click();
  await page.settle();
  assert.deepEqual(page.bridge.invoked("fetch_symbol_profile"), []);
  page.bridge.emit("new-alert", alertRow({ symbol: "ROW", price: 12.25, timestamp: "2026-03-10T14:00:00Z" }));
  page.clock.frame();
  tbody(page).rows[1].querySelector(".details").click();
  await page.settle();
  assert.deepEqual(marked(), [1, [12.25]]);
  page.bridge.emit("new-alert", alertRow({ symbol: "ROW", price: null, timestamp: "" }));
  page.clock.frame();
  tbody(page).rows[0].cells[0].click();
  await page.settle();
  assert.deepEqual(marked(), [0, []], "no time and no price to mark");
  assert.deepEqual(
    page.bridge.invoked("fetch_symbol_profile").map((call) => call.args.symbol),
    ["ROW", "ROW"],
  );
});

test("an expanded key comes back with its group after the table's Clear", async () => {
  const page = await loadPage({ answers: { get_alerts: [alertRow(), alertRow()] } });
  page.document.getElementById("group-alerts").click();
  tbody(page).querySelector(".group-expand-icon").click();
  page.document.getElementById("clear-btn").click();
  await page.settle();
  page.bridge.emit("new-alert", alertRow());
  page.bridge.emit("new-alert", alertRow());
  page.clock.frame();
  assert.equal(tbody(page).querySelectorAll(".group-child").length, 1);
  assert.equal(tbody(page).querySelector(".group-expand-icon").textContent, "\u25BE");
});
