"use strict";
// The symbol dossier: opening sequence, look-up field and context menu, the profile, the paged
// histories, the failure path, answers that arrive after the user moved on, and the news reader.

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, loadModule, alertRow } = require("./harness");
const { fakeCharts } = require("./fake_charts");

function profile(overrides = {}) {
  return {
    company_name: "Apple Inc.",
    sector: "Technology",
    industry: "Consumer Electronics",
    country: "USA",
    is_etf: false,
    float_shares: 15300,
    shares_outstanding: 12345678,
    market_cap: 1500000000,
    shortable_shares: 999,
    last_reverse_split: null,
    last_reverse_split_ratio: null,
    total_alerts: 1234,
    total_news: 5,
    first_alert: "2026-01-05T14:30:00Z",
    last_alert: null,
    ...overrides,
  };
}

function historyAlert(overrides = {}) {
  return {
    timestamp: "2026-03-10T14:00:00Z",
    alert_type: "hod_break",
    price: 12.5,
    percent_move: 4.25,
    quality_tier: "A",
    ...overrides,
  };
}

function alertsPage(page = 1, pages = 1, alerts = [historyAlert()], total = 57) {
  return { page, pages, total, alerts };
}

function newsPage(
  page = 1,
  pages = 1,
  articles = [
    { article_id: "a1", timestamp: "2026-03-10T13:05:09Z", source: "Benzinga", headline: "Apple <b>rises</b>" },
  ],
  total = 1,
) {
  return { page, pages, total, articles };
}

const BAR = { ts: "2026-03-10T14:00:00Z", open: 1, high: 2, low: 0.5, close: 1.5, volume: 100 };

async function dossierPage(answers = {}) {
  const fake = fakeCharts();
  const page = await loadPage({
    answers: {
      fetch_symbol_profile: profile(),
      fetch_symbol_alerts: alertsPage(),
      fetch_symbol_news: newsPage(),
      fetch_candles: [BAR],
      fetch_article_content: { content: "Body" },
      ...answers,
    },
    beforeMain: (p) => {
      p.window.LightweightCharts = fake.api;
    },
  });
  page.charts = fake;
  return page;
}

const byId = (page, id) => page.document.getElementById(id);
const text = (page, id) => byId(page, id).textContent;
const shown = (page, id) => byId(page, id).style.display;
const panelOpen = (page) => !byId(page, "dossier-panel").classList.contains("hidden");
const dossierCalls = (page) =>
  page.bridge.calls
    .filter((c) => c.kind === "invoke" && /^fetch_(symbol|candles)/.test(c.name))
    .map((c) => `${c.name} ${JSON.stringify(c.args)}`);

// Opens the dossier as the user does: from an alert row when the alert's time or price is given
// (the row carries both), else by the look-up field.
async function open(page, symbol, time = null, price = null) {
  if (time === null && price === null) {
    const input = byId(page, "dossier-search-input");
    input.value = symbol;
    keydown(page, input, "Enter");
  } else {
    page.bridge.emit("new-alert", alertRow({ symbol, timestamp: time ?? "", price }));
    page.clock.frame();
    page.document.querySelector(`#alert-tbody tr[data-symbol="${symbol}"]`).click();
  }
  await page.settle();
}

// What the newest dossier chart marks of the alert: [a marker on its candle, its price line's price].
function chartMark(page) {
  const chart = page.charts.in("dossier-chart").at(-1);
  const candles = chart.candles();
  return [
    Boolean(candles.markers && candles.markers.length),
    candles.priceLines.length ? candles.priceLines[0].price : null,
  ];
}

function keydown(page, element, key) {
  const event = new page.window.KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
  element.dispatchEvent(event);
  return event;
}

test("the look-up field opens the typed symbol upper-cased, one request after another", async () => {
  const page = await dossierPage();
  const profileAnswer = page.bridge.defer("fetch_symbol_profile");
  const alertsAnswer = page.bridge.defer("fetch_symbol_alerts");
  const newsAnswer = page.bridge.defer("fetch_symbol_news");
  const input = byId(page, "dossier-search-input");
  input.value = "  ";
  assert.equal(keydown(page, input, "Enter").defaultPrevented, true);
  assert.equal(input.value, "  ", "a blank field keeps its text");
  assert.equal(panelOpen(page), false);

  input.value = " aapl ";
  input.focus();
  keydown(page, input, "a");
  assert.equal(panelOpen(page), false, "other keys are the field's");
  keydown(page, input, "Enter");
  await page.settle();
  assert.equal(input.value, "");
  assert.notEqual(page.document.activeElement, input);
  assert.equal(panelOpen(page), true);
  assert.equal(text(page, "dossier-symbol-title"), "AAPL");
  assert.equal(text(page, "dossier-loading"), "Loading...");
  assert.equal(shown(page, "dossier-loading"), "block");
  assert.equal(shown(page, "dossier-content"), "none");
  assert.deepEqual(dossierCalls(page), ['fetch_symbol_profile {"symbol":"AAPL"}']);

  profileAnswer.resolve(profile());
  await page.settle();
  assert.equal(dossierCalls(page).length, 2);
  alertsAnswer.resolve(alertsPage());
  await page.settle();
  assert.equal(dossierCalls(page).length, 3);
  assert.equal(shown(page, "dossier-content"), "none", "nothing is shown before the third answer");
  newsAnswer.resolve(newsPage());
  await page.settle();
  assert.deepEqual(dossierCalls(page), [
    'fetch_symbol_profile {"symbol":"AAPL"}',
    'fetch_symbol_alerts {"symbol":"AAPL","page":1,"perPage":50}',
    'fetch_symbol_news {"symbol":"AAPL","page":1,"perPage":50}',
    'fetch_candles {"symbol":"AAPL","timeframe":"5s","limit":1000}',
  ]);
  assert.equal(shown(page, "dossier-loading"), "none");
  assert.equal(shown(page, "dossier-content"), "block");
  assert.deepEqual(chartMark(page), [false, null]);
  assert.deepEqual(page.errors, []);
});

test("formatNumber", async () => {
  const { formatNumber } = await loadModule("pure/format.js");
  const cases = [
    [null, "-"],
    [undefined, "-"],
    [1500000000, "1.50B"],
    [12345678, "12.35M"],
    [15300, "15.3K"],
    [999999, "1000.0K"],
    [999999999, "1000.00M"],
    [999, "999"],
    [0, "0"],
    [-2500000, "-2,500,000"],
    // Each unit starts at its threshold itself; just below it the lower unit keeps the value.
    [999.5, "999.5"],
    [1000, "1.0K"],
    [999999.94, "1000.0K"],
    [1000000, "1.00M"],
    [1000000000, "1.00B"],
    [1e12, "1000.00B"],
    [1250, "1.3K"],
    [-1000, "-1,000"],
    [12.34567, "12.346"],
  ];
  for (const [n, expected] of cases) assert.equal(formatNumber(n), expected, String(n));
});

test("the profile block: fourteen items with their fallbacks", async () => {
  const values = (page) =>
    Object.fromEntries(
      Array.from(page.document.querySelectorAll("#dossier-profile .dossier-profile-item"), (item) => [
        item.querySelector(".label").textContent,
        item.querySelector(".value").textContent,
      ]),
    );
  const cases = [
    [
      {},
      {
        Company: "Apple Inc.",
        ETF: "No",
        Float: "15.3K",
        "Shares Out": "12.35M",
        "Market Cap": "$1.50B",
        Shortable: "999",
        "R/S": "-",
        "Total Alerts": "1,234",
        "First Alert": "2026-01-05 09:30:00",
        "Last Alert": "-",
      },
    ],
    [
      { market_cap: 0, float_shares: 0, is_etf: undefined },
      { "Market Cap": "-", Float: "0", ETF: "No" },
    ],
    [
      { market_cap: null, is_etf: true, company_name: "", country: null },
      { "Market Cap": "-", ETF: "Yes", Company: "-", Country: "-" },
    ],
    [
      { last_reverse_split: "2025-06-02T13:30:00Z", last_reverse_split_ratio: 10 },
      { "R/S": "2025-06-02 09:30:00 (10:1)" },
    ],
    [{ last_reverse_split: "2025-06-02T13:30:00Z", last_reverse_split_ratio: 0 }, { "R/S": "2025-06-02 09:30:00" }],
    [{ last_reverse_split: "2025-06-02T13:30:00Z" }, { "R/S": "2025-06-02 09:30:00" }],
    [{ last_reverse_split: null, last_reverse_split_ratio: 10 }, { "R/S": "-" }],
    [{ company_name: "<img src=x onerror=alert(1)>" }, { Company: "<img src=x onerror=alert(1)>" }],
  ];
  for (const [overrides, expected] of cases) {
    const page = await dossierPage({ fetch_symbol_profile: profile(overrides) });
    await open(page, "AAPL");
    const items = page.document.querySelectorAll("#dossier-profile .dossier-profile-item");
    assert.equal(items.length, 14);
    assert.ok(items[0].classList.contains("full-width"));
    assert.equal(page.document.querySelectorAll("#dossier-profile img").length, 0);
    const got = values(page);
    for (const [label, value] of Object.entries(expected))
      assert.equal(got[label], value, `${JSON.stringify(overrides)} ${label}`);
  }
});

test("alert history items: time, type badge, price with the move's sign, tier badge", async () => {
  const alerts = [
    historyAlert({ percent_move: 0, quality_tier: "B" }),
    historyAlert({ percent_move: -0.04, alert_type: "weird_type", quality_tier: "A plus", price: 3 }),
  ];
  const page = await dossierPage({ fetch_symbol_alerts: alertsPage(1, 1, alerts, 2) });
  await open(page, "AAPL");
  assert.equal(text(page, "dossier-loading"), "Loading...", "an odd tier is no failure");
  const items = page.document.querySelectorAll("#dossier-alerts .dossier-alert-item");
  assert.equal(items.length, 2);
  assert.equal(items[0].querySelector(".dossier-alert-time").textContent, "2026-03-10 10:00:00");
  assert.equal(items[0].querySelector(".type-badge").className, "type-badge type-hod");
  assert.equal(items[0].querySelector(".type-badge").textContent, "HOD Break");
  assert.equal(items[0].querySelector(".dossier-alert-price").textContent, "$12.50 +0.0%");
  assert.equal(items[0].querySelector(".move").className, "move positive");
  assert.equal(items[0].querySelector(".tier-badge").className, "tier-badge tier-b");
  assert.equal(items[1].querySelector(".type-badge").textContent, "weird_type");
  assert.equal(items[1].querySelector(".dossier-alert-price").textContent, "$3.00 -0.0%");
  assert.equal(items[1].querySelector(".move").className, "move negative");
  assert.equal(items[1].querySelector(".tier-badge").textContent, "A plus");
  assert.ok(items[1].querySelector(".tier-badge").classList.contains("tier-a-plus"));
  assert.equal(text(page, "dossier-alert-count"), "(2)");
});

test("paging: the buttons follow page and pages, a second click waits for the first page", async () => {
  const page = await dossierPage({
    fetch_symbol_alerts: alertsPage(1, 3, [historyAlert({ price: 1 })]),
    fetch_symbol_news: newsPage(1, 0, [], 0),
  });
  await open(page, "AAPL");
  assert.equal(shown(page, "dossier-load-more-alerts"), "block");
  assert.equal(shown(page, "dossier-load-more-news"), "none");
  assert.equal(text(page, "dossier-news-count"), "(0)");

  const second = page.bridge.defer("fetch_symbol_alerts");
  byId(page, "dossier-load-more-alerts").click();
  byId(page, "dossier-load-more-alerts").click();
  await page.settle();
  const asked = () =>
    page.bridge
      .invoked("fetch_symbol_alerts")
      .slice(1)
      .map((c) => c.args);
  assert.deepEqual(asked(), [{ symbol: "AAPL", page: 2, perPage: 50 }]);
  second.resolve(alertsPage(2, 3, [historyAlert({ price: 2 })]));
  await page.settle();

  page.bridge.reject("fetch_symbol_alerts", "HTTP 502");
  byId(page, "dossier-load-more-alerts").click();
  await page.settle();
  assert.ok(page.lines("error").includes("Failed to load more alerts: HTTP 502"));
  assert.equal(shown(page, "dossier-load-more-alerts"), "block");

  page.bridge.answer("fetch_symbol_alerts", alertsPage(3, 3, [historyAlert({ price: 3 })]));
  byId(page, "dossier-load-more-alerts").click();
  await page.settle();
  assert.deepEqual(
    asked().map((a) => a.page),
    [2, 3, 3],
  );
  const prices = Array.from(
    page.document.querySelectorAll("#dossier-alerts .dossier-alert-price"),
    (e) => e.firstChild.textContent,
  );
  assert.deepEqual(prices, ["$1.00 ", "$2.00 ", "$3.00 "]);
  assert.equal(shown(page, "dossier-load-more-alerts"), "none");
  byId(page, "dossier-load-more-alerts").click();
  await page.settle();
  assert.equal(asked().length, 3, "nothing beyond the last page");
});

test("a page of another opening is dropped when it arrives", async () => {
  const page = await dossierPage({ fetch_symbol_news: newsPage(1, 2) });
  await open(page, "AAPL");
  const late = page.bridge.defer("fetch_symbol_news");
  byId(page, "dossier-load-more-news").click();
  await page.settle();
  page.bridge.answer("fetch_symbol_news", newsPage(1, 2, [{ article_id: "m1", headline: "MSFT item" }]));
  await open(page, "MSFT");
  late.resolve(newsPage(2, 2, [{ article_id: "a2", headline: "late AAPL item" }]));
  await page.settle();
  const headlines = Array.from(page.document.querySelectorAll(".dossier-news-headline"), (e) => e.textContent);
  assert.deepEqual(headlines, ["MSFT item"]);
  byId(page, "dossier-load-more-news").click();
  await page.settle();
  assert.deepEqual(page.bridge.invoked("fetch_symbol_news").at(-1).args, { symbol: "MSFT", page: 2, perPage: 50 });
});

test("a failed opening shows the error, asks for nothing more and loads no chart", async () => {
  const cases = [
    [{ fetch_symbol_profile: { rejectWith: "HTTP 404: not found" } }, "Failed to load: HTTP 404: not found", 1],
    [{ fetch_symbol_profile: profile({ total_news: undefined }) }, "Failed to load: profile without total_news", 1],
    [{ fetch_symbol_profile: null }, "Failed to load: profile missing", 1],
    [
      { fetch_symbol_alerts: { page: 1, pages: 1, total: 0 } },
      "Failed to load: alerts page without its alerts list",
      2,
    ],
    [
      { fetch_symbol_alerts: alertsPage(1, 1, [historyAlert({ price: "12" })]) },
      "Failed to load: alert without price, percent_move or quality_tier",
      2,
    ],
    [
      { fetch_symbol_alerts: alertsPage(1, 1, [historyAlert({ quality_tier: "" })]) },
      "Failed to load: alert without price, percent_move or quality_tier",
      2,
    ],
    [{ fetch_symbol_news: { rejectWith: "timed out" } }, "Failed to load: timed out", 3],
  ];
  for (const [answers, message, calls] of cases) {
    const page = await dossierPage(answers);
    await open(page, "aapl");
    assert.equal(text(page, "dossier-loading"), message);
    assert.equal(shown(page, "dossier-loading"), "block");
    assert.equal(shown(page, "dossier-content"), "none");
    assert.equal(dossierCalls(page).length, calls, message);
    assert.equal(page.lines("error").filter((l) => l.startsWith("Failed to load dossier:")).length, 1);
    assert.equal(page.charts.charts.length, 0);
  }

  const page = await dossierPage({ fetch_symbol_profile: { rejectWith: "down" } });
  await open(page, "AAPL");
  page.bridge.defer("fetch_symbol_profile");
  await open(page, "AAPL");
  assert.equal(text(page, "dossier-loading"), "Loading...");
});

test("answers for an opening overtaken by another or by closing are dropped", async () => {
  const page = await dossierPage();
  const first = page.bridge.defer("fetch_symbol_profile");
  await open(page, "AAPL", "2026-03-10T14:00:00Z", 12.5);
  page.bridge.answer("fetch_symbol_profile", profile({ company_name: "Microsoft" }));
  await open(page, "MSFT");
  first.resolve(profile({ company_name: "Apple" }));
  await page.settle();
  assert.equal(page.document.querySelector("#dossier-profile .value").textContent, "Microsoft");
  assert.deepEqual(
    page.bridge.invoked("fetch_symbol_alerts").map((c) => c.args.symbol),
    ["MSFT"],
  );
  assert.deepEqual(
    page.bridge.invoked("fetch_candles").map((c) => c.args.symbol),
    ["MSFT"],
  );
  assert.deepEqual(chartMark(page), [false, null], "the newer opening's alert values");

  const pending = page.bridge.defer("fetch_symbol_alerts");
  await open(page, "TSLA", "2026-03-10T14:00:00Z", 3);
  byId(page, "dossier-close").click();
  assert.equal(panelOpen(page), false, "closing hides the panel at once");
  pending.resolve(alertsPage());
  await page.settle();
  assert.equal(panelOpen(page), false);
  assert.deepEqual(
    page.bridge.invoked("fetch_symbol_news").map((c) => c.args.symbol),
    ["MSFT"],
  );
  assert.equal(page.bridge.invoked("fetch_candles").length, 1);
  page.bridge.answer("fetch_symbol_alerts", alertsPage());
  await open(page, "AAPL");
  assert.deepEqual(chartMark(page), [false, null], "closing forgot TSLA's alert values");
});

test("a news history item opens the reader with its headline, source and shown time", async () => {
  const page = await dossierPage();
  await open(page, "aapl");
  const item = page.document.querySelector("#dossier-news .dossier-news-item");
  assert.equal(item.getAttribute("data-article-id"), "a1");
  assert.equal(item.querySelector(".dossier-news-headline").textContent, "Apple <b>rises</b>");
  assert.equal(item.querySelector(".news-source-badge").textContent, "Benzinga");
  assert.equal(item.querySelector(".dossier-news-meta span").textContent, "2026-03-10 09:05:09");

  page.document.getElementById("dossier-news").click();
  assert.equal(page.bridge.invoked("fetch_article_content").length, 0, "a click beside the items");
  item.querySelector(".dossier-news-headline").click();
  await page.settle();
  assert.deepEqual(
    page.bridge.invoked("fetch_article_content").map((c) => c.args),
    [{ articleId: "a1" }],
  );
  assert.equal(text(page, "news-modal-headline"), "Apple <b>rises</b>");
  assert.equal(text(page, "news-modal-symbols"), "AAPL");
  assert.equal(text(page, "news-modal-source"), "BZ");
  assert.match(text(page, "news-modal-time"), /09:05:09/);
  assert.equal(byId(page, "news-modal").classList.contains("hidden"), false);
});

test("Symbol Details opens with the menu's alert time and price, then hides the menu", async () => {
  const page = await dossierPage();
  page.bridge.emit("new-alert", alertRow({ symbol: "msft" }));
  page.bridge.emit("new-alert", alertRow({ symbol: "AAPL", timestamp: "2026-03-10T14:00:00Z", price: 12.5 }));
  page.clock.frame();
  const rightClick = (element) =>
    element.dispatchEvent(
      new page.window.MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }),
    );
  const cases = [
    // [where the menu opens, dossier title, chart marks]
    ['#alert-tbody tr[data-symbol="AAPL"]', "AAPL", [true, 12.5]],
    ['#symbol-list .symbol-item[data-symbol="msft"]', "MSFT", [false, null]],
  ];
  for (const [selector, title, marks] of cases) {
    rightClick(page.document.querySelector(selector));
    byId(page, "ctx-symbol-details").click();
    await page.settle();
    assert.equal(text(page, "dossier-symbol-title"), title);
    assert.deepEqual(chartMark(page), marks, title);
    assert.ok(byId(page, "context-menu").classList.contains("hidden"));
  }
});

test("the page starts without touching the charting library", async () => {
  const page = await loadPage();
  assert.deepEqual(page.init, { done: true });
  assert.deepEqual(page.errors, []);
});
