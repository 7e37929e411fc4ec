"use strict";
// The dossier chart and the hover preview against a recording fake of the charting library: bar
// conversion to local time, timeframes, marker and price line, statuses, the refresh keeping the
// view, late answers, and the preview's wait, placement and end.

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, alertRow } = require("./harness");
const { fakeCharts } = require("./fake_charts");

const PROFILE = { total_alerts: 0, total_news: 0 };
const EMPTY_PAGE = { page: 1, pages: 0, total: 0 };

// Bars newest first, one a minute, ending at `last`.
function bars(count, last = "2026-03-10T14:29:00Z") {
  const end = Date.parse(last);
  return Array.from({ length: count }, (_, i) => {
    const open = 10 + i;
    return {
      ts: new Date(end - i * 60000).toISOString(),
      open,
      high: open + 2,
      low: open - 1,
      close: i % 2 === 0 ? open + 1 : open - 0.5,
      volume: 1000 + i,
    };
  });
}

async function chartPage(options = {}) {
  const fake = fakeCharts();
  const page = await loadPage({
    now: options.now,
    answers: {
      fetch_symbol_profile: PROFILE,
      fetch_symbol_alerts: { ...EMPTY_PAGE, alerts: [] },
      fetch_symbol_news: { ...EMPTY_PAGE, articles: [] },
      fetch_candles: bars(3),
      ...options.answers,
    },
    beforeMain: (p) => {
      p.window.LightweightCharts = fake.api;
    },
  });
  page.charts = fake;
  return page;
}

// Opens the dossier as the user does: from an alert row when the alert's time or price is given
// (the row carries both), else by the look-up field.
async function open(page, symbol, time = null, price = null) {
  if (time === null && price === null) {
    const input = page.document.getElementById("dossier-search-input");
    input.value = symbol;
    input.dispatchEvent(new page.window.KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
  } else {
    page.bridge.emit("new-alert", alertRow({ symbol, timestamp: time ?? "", price }));
    page.clock.frame();
    page.document.querySelector(`#alert-tbody tr[data-symbol="${symbol}"]`).click();
  }
  await page.settle();
}

const status = (page) => page.document.getElementById("dossier-chart-status").textContent;
const dossierCharts = (page) => page.charts.in("dossier-chart");
const current = (page) => dossierCharts(page).filter((chart) => !chart.removed);
const candleCalls = (page) => page.bridge.invoked("fetch_candles").map((call) => call.args);
const tf = (page, name) => page.document.querySelector(`.chart-tf-btn[data-tf="${name}"]`);

test("bars are drawn oldest first at local wall-clock time, with the offset of the moment", async () => {
  const answer = [
    { ts: "2024-01-02T14:31:00Z", open: 2, high: 3, low: 1, close: 1.5, volume: 20 },
    { ts: "2024-01-02T14:30:00Z", open: 1, high: 2, low: 0.5, close: 1, volume: 10 },
  ];
  const instant = Date.parse("2024-01-02T14:30:00Z") / 1000;
  // New York is at UTC-5 in January and UTC-4 after the March change: the offset is the one in force now.
  const cases = [
    [Date.parse("2024-01-02T15:00:00Z"), instant - 18000],
    [Date.parse("2026-03-10T14:30:00Z"), instant - 14400],
  ];
  for (const [now, first] of cases) {
    const page = await chartPage({ now, answers: { fetch_candles: answer } });
    await open(page, "AAPL");
    const [chart] = current(page);
    assert.deepEqual(chart.candles().data, [
      { time: first, open: 1, high: 2, low: 0.5, close: 1 },
      { time: first + 60, open: 2, high: 3, low: 1, close: 1.5 },
    ]);
    assert.deepEqual(chart.volume().data, [
      { time: first, value: 10, color: "rgba(38, 166, 154, 0.4)" },
      { time: first + 60, value: 20, color: "rgba(239, 83, 80, 0.4)" },
    ]);
    assert.equal(
      new Date(first * 1000).toISOString().slice(11, 16),
      now < Date.parse("2025-01-01") ? "09:30" : "10:30",
    );
    assert.equal(status(page), "2 bars \u00b7 5s");
    assert.equal(chart.fitted, 1);
  }
});

test("the chart's look: series, volume scale and a time axis per timeframe that persists", async () => {
  const page = await chartPage();
  await open(page, "AAPL");
  const [chart] = current(page);
  assert.equal(chart.options.layout.background.color, "#131722");
  assert.equal(chart.options.layout.attributionLogo, false);
  assert.equal(chart.options.crosshair.mode, 0);
  assert.equal(chart.options.width, undefined);
  assert.equal(chart.candles().options.wickDownColor, "#ef5350");
  assert.deepEqual(chart.volume().options, { color: "#26a69a", priceFormat: { type: "volume" }, priceScaleId: "" });
  assert.deepEqual(chart.scaleOptions[""], { scaleMargins: { top: 0.8, bottom: 0 } });

  const cases = [
    ["1m", { timeVisible: true, secondsVisible: false }],
    ["D", { timeVisible: false, secondsVisible: false }],
    ["5s", { timeVisible: true, secondsVisible: true }],
  ];
  for (const [name, axis] of cases) {
    tf(page, name).click();
    await page.settle();
    assert.deepEqual(candleCalls(page).at(-1), { symbol: "AAPL", timeframe: name, limit: 1000 });
    const live = current(page);
    assert.equal(live.length, 1, "the former chart is removed");
    const { timeVisible, secondsVisible } = live[0].options.timeScale;
    assert.deepEqual({ timeVisible, secondsVisible }, axis, name);
    assert.equal(status(page), `3 bars \u00b7 ${name}`);
    assert.deepEqual(
      Array.from(page.document.querySelectorAll(".chart-tf-btn.active"), (b) => b.dataset.tf),
      [name],
    );
  }

  tf(page, "D").click();
  await page.settle();
  page.document.getElementById("dossier-close").click();
  assert.equal(current(page).length, 0);
  await open(page, "MSFT");
  assert.deepEqual(candleCalls(page).at(-1), { symbol: "MSFT", timeframe: "D", limit: 1000 });
  page.document.getElementById("dossier-close").click();
  tf(page, "1m").click();
  await page.settle();
  assert.equal(candleCalls(page).length, 6, "a timeframe change with no dossier loads nothing");
});

test("the marker sits on the nearest candle, the earlier of two equally near; none without an alert", async () => {
  const answer = bars(4, "2026-03-10T14:03:00Z"); // candles at 14:00, 14:01, 14:02, 14:03
  const local = (iso) => Date.parse(iso) / 1000 - 14400;
  const cases = [
    ["2026-03-10T14:01:20Z", local("2026-03-10T14:01:00Z")],
    ["2026-03-10T14:01:30Z", local("2026-03-10T14:01:00Z")],
    ["2026-03-10T10:01:40-04:00", local("2026-03-10T14:02:00Z")],
    ["2026-03-10T20:00:00Z", local("2026-03-10T14:03:00Z")],
    ["not a time", null],
    [null, null],
  ];
  for (const [alertTime, expected] of cases) {
    const page = await chartPage({ answers: { fetch_candles: answer } });
    await open(page, "AAPL", alertTime, null);
    const markers = current(page)[0].candles().markers;
    if (expected === null) {
      assert.equal(markers, null, String(alertTime));
    } else {
      assert.deepEqual(
        markers,
        [{ time: expected, position: "aboveBar", color: "#ff9800", shape: "arrowDown", text: "ALERT" }],
        alertTime,
      );
    }
  }
});

test("the price line comes with first loads only, not for a price of 0, and returns after a timeframe change", async () => {
  const line = { price: 12.5, color: "#ff9800", lineWidth: 1, lineStyle: 2, axisLabelVisible: true, title: "Alert" };
  const page = await chartPage();
  await open(page, "AAPL", "2026-03-10T14:28:00Z", 12.5);
  assert.deepEqual(current(page)[0].candles().priceLines, [line]);
  page.clock.advance(5000);
  await page.settle();
  assert.equal(dossierCharts(page).length, 1, "a refresh builds no chart");
  assert.deepEqual(current(page)[0].candles().priceLines, [line]);
  assert.equal(current(page)[0].candles().setDataCalls, 2);
  assert.ok(current(page)[0].candles().markers, "the marker after a refresh");

  tf(page, "1m").click();
  await page.settle();
  assert.deepEqual(current(page)[0].candles().priceLines, [line]);
  assert.ok(current(page)[0].candles().markers);

  for (const price of [0, null]) {
    await open(page, "AAPL", "2026-03-10T14:28:00Z", price);
    assert.deepEqual(current(page)[0].candles().priceLines, [], String(price));
  }
});

test("statuses: loading, empty, failed first load; an empty answer starts no refresh", async () => {
  const page = await chartPage();
  const answer = page.bridge.defer("fetch_candles");
  await open(page, "AAPL");
  assert.equal(status(page), "Loading...");
  answer.resolve([]);
  await page.settle();
  assert.equal(status(page), "No bar data available");
  assert.equal(current(page).length, 1);
  assert.equal(current(page)[0].candles().data, null);
  page.clock.advance(15000);
  await page.settle();
  assert.equal(candleCalls(page).length, 1);

  page.bridge.answer("fetch_candles", bars(3));
  tf(page, "1m").click();
  await page.settle();
  page.bridge.reject("fetch_candles", "HTTP 500: boom");
  tf(page, "D").click();
  await page.settle();
  assert.equal(status(page), "Failed to load chart data");
  assert.ok(page.lines("error").includes("Failed to load chart: HTTP 500: boom"));
  assert.equal(current(page).length, 1, "the former chart stays");
  assert.equal(current(page)[0].options.timeScale.secondsVisible, false);
  page.bridge.answer("fetch_candles", bars(7));
  page.clock.advance(5000);
  await page.settle();
  assert.deepEqual(candleCalls(page).at(-1).timeframe, "D", "its timer runs on with the new timeframe");
  assert.equal(status(page), "7 bars \u00b7 D");
});

test("bars that cannot be drawn fail the first load and start no refresh", async () => {
  const page = await chartPage({ answers: { fetch_candles: [...bars(2), ...bars(1)] } });
  await open(page, "AAPL");
  assert.equal(status(page), "Failed to load chart data");
  assert.equal(page.lines("error").filter((l) => l.startsWith("Failed to load chart:")).length, 1);
  page.clock.advance(10000);
  await page.settle();
  assert.equal(candleCalls(page).length, 1);
});

test("a refresh every 5000 ms keeps the view; a failed or empty one changes nothing", async () => {
  const page = await chartPage();
  await open(page, "AAPL");
  const [chart] = current(page);
  // The chart draws its first frame.
  page.clock.frame();
  page.clock.advance(4999);
  await page.settle();
  assert.equal(candleCalls(page).length, 1);
  page.clock.advance(1);
  await page.settle();
  assert.deepEqual(candleCalls(page).at(-1), { symbol: "AAPL", timeframe: "5s", limit: 1000 });
  assert.deepEqual(chart.rangesSet, [], "no range read, the view is the library's");

  chart.range = { from: 10.5, to: 60 };
  page.bridge.answer("fetch_candles", bars(5));
  page.clock.advance(5000);
  await page.settle();
  assert.deepEqual(chart.rangesSet, [{ from: 10.5, to: 60 }]);
  assert.equal(chart.fitted, 1);
  assert.equal(chart.candles().data.length, 5);
  assert.equal(status(page), "5 bars \u00b7 5s");

  const lines = page.console.length;
  for (const answer of [{ rejectWith: "timed out" }, []]) {
    page.bridge.answer("fetch_candles", answer);
    page.clock.advance(5000);
    await page.settle();
    assert.equal(status(page), "5 bars \u00b7 5s");
    assert.equal(chart.candles().data.length, 5);
  }
  assert.deepEqual(
    page.console.slice(lines).filter((l) => l.level === "error"),
    [],
  );
  assert.equal(dossierCharts(page).length, 1);

  page.document.getElementById("dossier-close").click();
  const asked = candleCalls(page).length;
  page.clock.advance(20000);
  await page.settle();
  assert.equal(candleCalls(page).length, asked, "no refresh once closed");
  assert.equal(chart.removed, true);
});

test("a refresh before a chart's first frame keeps no view: that frame fits the bars", async () => {
  const page = await chartPage();
  await open(page, "AAPL");
  // Until its first frame the library holds a view of its own; on a loaded machine that frame can
  // come after refreshes.
  const [chart] = current(page);
  chart.range = { from: 900, to: 1000 };
  for (let i = 0; i < 2; i++) {
    page.clock.advance(5000);
    await page.settle();
  }
  assert.equal(candleCalls(page).length, 3);
  assert.deepEqual(chart.rangesSet, [], "the library's own view is not kept");
  page.clock.frame();
  chart.range = { from: -0.5, to: 3 };
  page.clock.advance(5000);
  await page.settle();
  assert.deepEqual(chart.rangesSet, [{ from: -0.5, to: 3 }], "once drawn, the fitted view is kept");
  assert.equal(chart.fitted, 1);

  // A new chart, for another timeframe, is drawn anew: the former's frame does not count for it.
  tf(page, "1m").click();
  await page.settle();
  const [next] = current(page);
  assert.notEqual(next, chart);
  next.range = { from: 900, to: 1000 };
  page.clock.advance(5000);
  await page.settle();
  assert.deepEqual(next.rangesSet, [], "the new chart's own view is not kept");
  assert.equal(next.fitted, 1);
});

test("late chart answers are dropped: after closing, after a newer first load, behind a newer refresh", async () => {
  const page = await chartPage();
  let answer = page.bridge.defer("fetch_candles");
  await open(page, "AAPL");
  page.document.getElementById("dossier-close").click();
  answer.resolve(bars(3));
  await page.settle();
  assert.equal(dossierCharts(page).length, 0);
  page.clock.advance(10000);
  await page.settle();
  assert.equal(candleCalls(page).length, 1);

  const first = page.bridge.defer("fetch_candles");
  await open(page, "AAPL");
  const second = page.bridge.defer("fetch_candles");
  tf(page, "1m").click();
  await page.settle();
  second.resolve(bars(2));
  await page.settle();
  first.resolve(bars(9));
  await page.settle();
  assert.equal(dossierCharts(page).length, 1);
  assert.equal(status(page), "2 bars \u00b7 1m");

  const third = page.bridge.defer("fetch_candles");
  await open(page, "AAPL");
  page.bridge.defer("fetch_symbol_profile");
  await open(page, "MSFT");
  third.resolve(bars(5));
  await page.settle();
  assert.equal(dossierCharts(page).length, 1, "no chart for a dossier left while its candles were on the way");
  page.bridge.answer("fetch_symbol_profile", PROFILE);
  page.bridge.answer("fetch_candles", bars(2));
  await open(page, "AAPL");

  const [chart] = current(page);
  const slow = page.bridge.defer("fetch_candles");
  page.clock.advance(5000);
  await page.settle();
  page.bridge.answer("fetch_candles", bars(4));
  page.clock.advance(5000);
  await page.settle();
  assert.equal(chart.candles().data.length, 4);
  slow.resolve(bars(6));
  await page.settle();
  assert.equal(chart.candles().data.length, 4, "the older refresh came last");
  assert.equal(status(page), "4 bars \u00b7 1m");
});

// ---- hover preview ----

async function previewPage(options = {}) {
  const page = await chartPage(options);
  page.window.innerWidth = 1200;
  page.window.innerHeight = 800;
  for (const symbol of ["BBB", "AAA"]) page.bridge.emit("new-alert", alertRow({ symbol }));
  page.clock.frame();
  return page;
}

function row(page, symbol) {
  return page.document.querySelector(`#alert-tbody tr.alert-row-1[data-symbol="${symbol}"]`);
}

function place(element, box) {
  element.getBoundingClientRect = () => ({
    ...box,
    width: box.right - box.left,
    height: box.bottom - box.top,
    x: box.left,
    y: box.top,
  });
}

function mouse(page, type, target, relatedTarget = null) {
  target.dispatchEvent(new page.window.MouseEvent(type, { bubbles: true, relatedTarget }));
}

const preview = (page) => page.document.getElementById("chart-preview");
const previewCharts = (page) => page.charts.in("chart-preview");
const previewCalls = (page) => candleCalls(page).filter((args) => args.limit === 120);

test("the preview comes after 500 ms of rest on a row and shows the row's one-minute candles", async () => {
  const page = await previewPage();
  const aaa = row(page, "AAA");
  place(aaa, { top: 300, bottom: 324, left: 150, right: 600 });
  mouse(page, "mouseover", aaa.cells[0]);
  page.clock.advance(300);
  mouse(page, "mouseover", aaa.cells[2]);
  page.clock.advance(499);
  await page.settle();
  assert.equal(previewCalls(page).length, 0, "each entry restarts the wait");
  page.clock.advance(1);
  await page.settle();
  assert.deepEqual(previewCalls(page), [{ symbol: "AAA", timeframe: "1m", limit: 120 }]);
  const box = preview(page);
  assert.equal(box.style.display, "block");
  assert.equal(box.querySelector(".chart-preview-title").textContent, "AAA (1m)");
  assert.deepEqual([box.style.top, box.style.left], ["260px", "608px"]);
  const [chart] = previewCharts(page);
  assert.ok(chart.container.classList.contains("chart-preview-canvas"));
  assert.equal(chart.options.width, 300);
  assert.equal(chart.options.height, 155);
  assert.equal(chart.options.handleScroll, false);
  assert.equal(chart.options.layout.fontSize, 9);
  assert.equal(chart.series.length, 1);
  assert.equal(chart.candles().data.length, 3);
  assert.equal(chart.fitted, 1);
  assert.equal(chart.candles().markers, null);

  // Resting again on the same row builds the preview anew.
  mouse(page, "mouseover", aaa.cells[1]);
  page.clock.advance(500);
  await page.settle();
  assert.equal(previewCharts(page).length, 2);
  assert.deepEqual(
    previewCharts(page).map((c) => c.removed),
    [true, false],
  );
});

test("preview placement stays inside the window", async () => {
  const cases = [
    [{ top: 20, bottom: 44, left: 150, right: 600 }, ["8px", "608px"]],
    [{ top: 700, bottom: 724, left: 150, right: 600 }, ["612px", "608px"]],
    // Too wide for the right side: left of the row when there is room, else against the right edge.
    [{ top: 300, bottom: 324, left: 500, right: 1000 }, ["260px", "192px"]],
    [{ top: 300, bottom: 324, left: 150, right: 1200 }, ["260px", "892px"]],
  ];
  for (const [rect, [top, left]] of cases) {
    const page = await previewPage();
    const aaa = row(page, "AAA");
    place(aaa, rect);
    mouse(page, "mouseover", aaa.cells[0]);
    page.clock.advance(500);
    await page.settle();
    assert.deepEqual([preview(page).style.top, preview(page).style.left], [top, left], JSON.stringify(rect));
  }
});

test("the preview ends on leaving the row or a primary click, not within the row or on a right-click", async () => {
  const page = await previewPage();
  const aaa = row(page, "AAA");
  const bbb = row(page, "BBB");
  const show = async (target) => {
    mouse(page, "mouseover", target);
    page.clock.advance(500);
    await page.settle();
  };
  await show(aaa.cells[0]);
  mouse(page, "mouseout", aaa.cells[0], aaa.cells[1]);
  assert.equal(preview(page).style.display, "block", "between cells of one row");
  page.document.body.dispatchEvent(new page.window.MouseEvent("click", { bubbles: true, button: 2 }));
  assert.equal(preview(page).style.display, "block", "a right-click");

  mouse(page, "mouseout", aaa.cells[1], bbb.cells[1]);
  assert.equal(preview(page).style.display, "none");
  assert.equal(previewCharts(page)[0].removed, true);

  await show(bbb.cells[0]);
  assert.equal(preview(page).querySelector(".chart-preview-title").textContent, "BBB (1m)");
  mouse(page, "mouseout", bbb.cells[0], null);
  assert.equal(preview(page).style.display, "none", "leaving the window");

  await show(aaa.cells[0]);
  page.document.getElementById("stat-total-count").click();
  assert.equal(preview(page).style.display, "none");

  mouse(page, "mouseover", aaa.cells[0]);
  page.clock.advance(200);
  page.document.body.click();
  page.clock.advance(1000);
  await page.settle();
  assert.equal(previewCalls(page).length, 3, "a click cancels a pending wait");
});

test("a preview answer after the pointer left is dropped; the open dossier's rows get none", async () => {
  const page = await previewPage();
  const aaa = row(page, "AAA");
  const answer = page.bridge.defer("fetch_candles");
  mouse(page, "mouseover", aaa.cells[0]);
  page.clock.advance(500);
  await page.settle();
  mouse(page, "mouseout", aaa.cells[0], null);
  answer.resolve(bars(3));
  await page.settle();
  assert.equal(preview(page).style.display, "none");
  assert.equal(previewCharts(page).length, 0);

  const redrawn = page.bridge.defer("fetch_candles");
  mouse(page, "mouseover", row(page, "BBB").cells[0]);
  page.clock.advance(500);
  await page.settle();
  // A news context of a held symbol redraws the whole table at the next frame.
  page.bridge.emit("news-context", { symbol: "AAA", has_breaking_news: true, articles: [], keywords: [] });
  page.clock.frame();
  redrawn.resolve(bars(3));
  await page.settle();
  assert.equal(preview(page).style.display, "none", "the row was redrawn away meanwhile");

  page.bridge.answer("fetch_candles", bars(3));
  await open(page, "AAA");
  const before = previewCalls(page).length;
  mouse(page, "mouseover", row(page, "AAA").cells[0]);
  page.clock.advance(1000);
  await page.settle();
  assert.equal(previewCalls(page).length, before);
  mouse(page, "mouseover", row(page, "BBB").cells[0]);
  page.clock.advance(500);
  await page.settle();
  assert.equal(previewCalls(page).length, before + 1);

  page.bridge.reject("fetch_candles", "no route");
  mouse(page, "mouseover", row(page, "BBB").cells[1]);
  page.clock.advance(500);
  await page.settle();
  assert.ok(page.lines("error").includes("Chart preview error: no route"));
});
