"use strict";
// Many events within one frame: the page applies them all and draws once, and ends exactly where
// the same events drawn one frame each would leave it.

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, loadModule, alertRow, newsArticle, newsContext, patternAlert, reportedEvents } = require("./harness");

const TYPES = ["hod_break", "lod_break", "squeeze", "top_reversal"];

// A mixed stream: alerts of a few symbols and types (some with a headline), news, patterns, a
// news context and the host's record of alerts it skipped.
function stream(n, lateContext = false) {
  const events = [];
  for (let i = 0; i < n; i++) {
    const symbol = `S${i % 7}`;
    events.push([
      "new-alert",
      alertRow({
        symbol,
        alert_type: TYPES[i % TYPES.length],
        tier_display: "ABC"[i % 3],
        timestamp: new Date(Date.parse("2026-03-10T14:00:00Z") + i * 1000).toISOString(),
        price: 1 + i,
        float_shares: i % 13 === 0 ? 90000000 : 5000000,
        has_breaking_news: i % 5 === 0,
        news_headline: i % 5 === 0 ? `Headline ${i}` : null,
      }),
    ]);
    if (i % 9 === 0) events.push(["new-news", newsArticle({ article_id: `n${i}`, symbols: [symbol] })]);
    if (i % 11 === 0) events.push(["new-pattern", patternAlert({ symbol })]);
    if (i === 20 || (lateContext && i === n - 50))
      events.push(["news-context", newsContext({ symbol: `S${i % 7}`, articles: [] })]);
    if (i === 30) events.push(["events-skipped", { name: "new-alert", count: 12 }]);
  }
  return events;
}

// What the page shows, once the new-row marks have gone.
function shown(page) {
  page.clock.advance(1000);
  const html = (selector) => page.document.querySelector(selector).innerHTML;
  return {
    table: html("#alert-tbody"),
    symbols: html("#symbol-list"),
    stats: html(".stats-bar-header"),
    news: html("#news-list"),
    patterns: html("#pattern-list"),
    pause: page.document.getElementById("pause-btn").textContent,
    banner: page.document.getElementById("active-filter-banner").className + html("#filter-banner-text"),
    events: reportedEvents(page),
  };
}

test("a batch leaves the same rows, lists and counts as the same events one frame at a time", async () => {
  const cases = [
    // [name, settings, what the user did first]
    ["plain, with the held list cut to max_alerts", { max_alerts: 25 }, () => {}],
    ["grouped", { max_alerts: 25 }, (page) => page.document.getElementById("group-alerts").click()],
    ["a type filtered out and a float limit", { show_lod_break: false, max_float_filter: 10000000 }, () => {}],
    ["paused", { max_alerts: 25 }, (page) => page.document.getElementById("pause-btn").click()],
    ["more arrivals than the table's rows", { max_alerts: 1000 }, () => {}],
    [
      "more arrivals in one frame than a hidden window keeps",
      { max_alerts: 2000, max_float_filter: 50000000 },
      () => {},
    ],
    ["as many, with a news context late among them", { max_alerts: 2000, max_float_filter: 50000000 }, () => {}],
  ];
  for (const [name, settings, before] of cases) {
    const long = name.startsWith("more arrivals in") || name.startsWith("as many");
    const events = stream(long ? 1500 : name.startsWith("more") ? 260 : 60, name.startsWith("as many"));
    const single = await loadPage({ settings, answers: { get_alerts: [alertRow({ symbol: "HELD" })] } });
    const batch = await loadPage({ settings, answers: { get_alerts: [alertRow({ symbol: "HELD" })] } });
    for (const page of [single, batch]) before(page);
    for (const [event, payload] of events) {
      single.bridge.emit(event, payload);
      single.clock.frame();
    }
    for (const [event, payload] of events) batch.bridge.emit(event, payload);
    assert.equal(batch.clock.frame(), 1, `${name}: one frame draws the batch`);
    assert.deepEqual(shown(batch), shown(single), name);
    assert.deepEqual([single.errors, batch.errors], [[], []], name);
  }
});

test("the arrivals a window without frames keeps: at most a table's rows, from the newest redraw on", async () => {
  const { pruneArrivals } = await loadModule("pure/alert_view.js");
  const plain = (i) => ({ alert: alertRow({ symbol: `P${i}`, has_breaking_news: false }) });
  const headline = (i) => ({ alert: alertRow({ symbol: `H${i}`, has_breaking_news: true, news_headline: "x" }) });
  const redraw = { redraw: { shown: [alertRow()], floatHidden: 4 } };
  const alerts = (make, n, from = 0) => Array.from({ length: n }, (_, i) => make(from + i));
  const symbols = (queue) =>
    queue.map((entry) => (entry.redraw ? `redraw ${entry.redraw.shown.length}` : entry.alert.symbol));
  const cases = [
    // [name, queue, kept]
    ["fewer rows than the table holds", alerts(plain, 299), symbols(alerts(plain, 299))],
    ["two-row alerts: the newest 300", alerts(plain, 400), symbols(alerts(plain, 300, 100))],
    ["three-row alerts: the newest 200", alerts(headline, 250), symbols(alerts(headline, 200, 50))],
    [
      "all before the newest redraw goes",
      [...alerts(plain, 50), redraw, ...alerts(plain, 10, 50)],
      ["redraw 1", ...symbols(alerts(plain, 10, 50))],
    ],
    [
      "a redraw covered by newer rows keeps its banner count only",
      [...alerts(plain, 5), redraw, ...alerts(plain, 310, 5)],
      ["redraw 0", ...symbols(alerts(plain, 300, 15))],
    ],
  ];
  for (const [name, queue, kept] of cases) {
    const pruned = pruneArrivals(queue);
    assert.deepEqual(symbols(pruned), kept, name);
    if (pruned[0] && pruned[0].redraw) assert.equal(pruned[0].redraw.floatHidden, 4, name);
  }
});
