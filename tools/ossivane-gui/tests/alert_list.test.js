"use strict";
// The alert list: arrival, the table cap, pause and resume, Clear, the connection badge, the float
// banner, the counters and the Always on Top box.

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, loadModule, alertRow, newsArticle, reportedEvents } = require("./harness");

const tbody = (page) => page.document.getElementById("alert-tbody");
const rowSymbols = (page) => Array.from(tbody(page).querySelectorAll("tr.alert-row-1"), (row) => row.dataset.symbol);
// The held alerts, newest first, as a full render of the table shows them (all of one time).
const held = (page) => {
  page.document.querySelector('.time-btn[data-range="0"]').click();
  return rowSymbols(page);
};
const text = (page, id) => page.document.getElementById(id).textContent;
const click = (page, id) => page.document.getElementById(id).click();

function arrive(page, ...symbols) {
  for (const symbol of symbols) page.bridge.emit("new-alert", alertRow({ symbol }));
}

// Right-clicks the symbol's item in the symbol list and picks Mute.
function mute(page, symbol) {
  const item = page.document.querySelector(`#symbol-list .symbol-item[data-symbol="${symbol}"]`);
  item.dispatchEvent(new page.window.MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
  click(page, "ctx-mute");
}

test("the alert limit is max_alerts, or 1000 without settings or with 0", async () => {
  const cases = [
    [{ settings: { max_alerts: 250 } }, 250],
    [{ settings: { max_alerts: 0 } }, 1000],
    [{ answers: { get_settings: { rejectWith: "no file" } } }, 1000],
  ];
  const { alertLimit } = await loadModule("pure/alert_view.js");
  assert.equal(alertLimit({ max_alerts: 250 }), 250);
  assert.equal(alertLimit({ max_alerts: 0 }), 1000);
  assert.equal(alertLimit(null), 1000);
  for (const [options, limit] of cases) {
    const page = await loadPage(options);
    for (let i = 0; i <= limit; i++) page.bridge.emit("new-alert", alertRow({ symbol: `S${i}` }));
    page.clock.frame();
    assert.equal(text(page, "stat-total-count"), String(limit), JSON.stringify(options));
  }

  const page = await loadPage({ settings: { max_alerts: 3 } });
  arrive(page, "A", "B", "C", "D");
  page.clock.frame();
  assert.deepEqual(rowSymbols(page), ["D", "C", "B", "A"], "the dropped alert's rows stay until a full render");
  assert.deepEqual(held(page), ["D", "C", "B"]);
});

test("an arrival goes on top of the table, marked new for 1000 ms, and replaces the empty-state row", async () => {
  const page = await loadPage();
  assert.equal(tbody(page).querySelectorAll(".empty-state").length, 1);
  arrive(page, "AAA");
  assert.equal(tbody(page).querySelectorAll(".empty-state").length, 1, "drawn by the next frame");
  page.clock.frame();
  assert.equal(tbody(page).querySelectorAll(".empty-state").length, 0);
  assert.equal(tbody(page).rows.length, 2);
  arrive(page, "BBB");
  page.clock.frame();
  assert.deepEqual(rowSymbols(page), ["BBB", "AAA"]);
  assert.equal(tbody(page).querySelectorAll(".new-row").length, 4);
  page.clock.advance(999);
  assert.equal(tbody(page).querySelectorAll(".new-row").length, 4);
  page.clock.advance(1);
  assert.equal(tbody(page).querySelectorAll(".new-row").length, 0);
  // Counters and the list come with the same frame.
  assert.equal(text(page, "stat-total-count"), "2");
  assert.equal(page.document.querySelectorAll("#symbol-list .symbol-item").length, 2);

  arrive(page, "CCC", "DDD");
  assert.equal(text(page, "stat-total-count"), "2");
  page.clock.frame();
  assert.deepEqual(rowSymbols(page), ["DDD", "CCC", "BBB", "AAA"], "two arrivals of one frame, newest on top");
  assert.equal(text(page, "stat-total-count"), "4");
});

test("a filtered-out arrival is held and counted but gets no row", async () => {
  const page = await loadPage();
  page.document.getElementById("filter-hod").click();
  page.bridge.emit("new-alert", alertRow({ symbol: "HOD" }));
  page.bridge.emit("new-alert", alertRow({ symbol: "LOD", alert_type: "lod_break" }));
  page.clock.frame();
  assert.deepEqual(rowSymbols(page), ["LOD"]);
  assert.equal(text(page, "stat-hod-count"), "1");
  assert.equal(text(page, "stat-lod-count"), "1");
  assert.equal(text(page, "stat-total-count"), "2");
  assert.deepEqual(
    Array.from(page.document.querySelectorAll("#symbol-list .symbol-name"), (el) => el.textContent),
    ["HOD", "LOD"],
  );
});

test("an arrival goes to the top whatever the sort; the next full render sorts it", async () => {
  const page = await loadPage({ answers: { get_alerts: [alertRow({ symbol: "ZZZ" }), alertRow({ symbol: "AAA" })] } });
  page.document.querySelector('th[data-sort="symbol"]').click();
  page.document.querySelector('th[data-sort="symbol"]').click();
  assert.deepEqual(rowSymbols(page), ["AAA", "ZZZ"]);
  arrive(page, "MMM");
  page.clock.frame();
  assert.deepEqual(rowSymbols(page), ["MMM", "AAA", "ZZZ"]);
  page.document.querySelector('.time-btn[data-range="60"]').click();
  assert.deepEqual(rowSymbols(page), ["AAA", "MMM", "ZZZ"]);
});

test("the table body keeps at most 600 rows, trimmed one row at a time from the bottom", async () => {
  const page = await loadPage();
  const news = { has_breaking_news: true, news_headline: "three rows" };
  for (let i = 0; i < 199; i++) page.bridge.emit("new-alert", alertRow({ symbol: `S${i}`, ...news }));
  page.clock.frame();
  assert.equal(tbody(page).rows.length, 597);
  page.bridge.emit("new-alert", alertRow({ symbol: "TWO" }));
  page.clock.frame();
  assert.equal(tbody(page).rows.length, 599);
  const last = () => tbody(page).rows[599];
  page.bridge.emit("new-alert", alertRow({ symbol: "NEWER" }));
  page.clock.frame();
  assert.equal(tbody(page).rows.length, 600);
  assert.equal(last().dataset.symbol, "S0");
  assert.equal(last().className, "tier-a alert-row-2 new-row", "the oldest alert lost its headline row");
  page.bridge.emit("new-alert", alertRow({ symbol: "NEWEST" }));
  page.clock.frame();
  assert.equal(tbody(page).rows.length, 600);
  assert.equal(last().dataset.symbol, "S1", "and then the rest of it");
  assert.equal(last().className, "tier-a alert-row-3 new-row");
  assert.equal(text(page, "stat-total-count"), "202");
});

test("with grouping on, arrivals within one frame cause one full redraw", async () => {
  const page = await loadPage();
  page.document.getElementById("group-alerts").click();
  const empty = tbody(page).rows[0];
  arrive(page, "A", "B", "A");
  assert.deepEqual(Array.from(tbody(page).rows), [empty], "nothing drawn before the frame");
  page.clock.frame();
  assert.deepEqual(rowSymbols(page), ["A", "B"]);
  assert.equal(tbody(page).querySelector(".group-count").textContent, "2");
  assert.equal(tbody(page).querySelectorAll(".new-row").length, 0, "a full render marks nothing new");
});

test("pause holds arrivals back; resume puts them on top, newest first, and redraws at once", async () => {
  const page = await loadPage({ answers: { get_alerts: [alertRow({ symbol: "OLD" })] } });
  const pause = page.document.getElementById("pause-btn");
  pause.click();
  assert.equal(pause.textContent, "Resume (0)");
  assert.ok(pause.classList.contains("paused"));
  arrive(page, "P1", "P2", "P3");
  page.clock.frame();
  assert.equal(pause.textContent, "Resume (3)");
  assert.deepEqual(rowSymbols(page), ["OLD"]);
  assert.equal(text(page, "stat-total-count"), "1");

  pause.click();
  assert.equal(pause.textContent, "Pause");
  assert.ok(!pause.classList.contains("paused"));
  assert.deepEqual(held(page), ["P3", "P2", "P1", "OLD"]);
  assert.deepEqual(rowSymbols(page), ["P3", "P2", "P1", "OLD"]);
  assert.equal(text(page, "stat-total-count"), "4");
  assert.equal(page.document.querySelectorAll("#symbol-list .symbol-item").length, 4);
  assert.equal(tbody(page).querySelectorAll(".new-row").length, 0);

  const first = tbody(page).rows[0];
  pause.click();
  pause.click();
  assert.equal(tbody(page).rows[0], first, "an empty buffer redraws nothing");
});

test("a long pause counts every arrival and keeps only the newest that can survive the resume", async () => {
  const page = await loadPage({ settings: { max_alerts: 3 }, answers: { get_alerts: [alertRow({ symbol: "OLD" })] } });
  click(page, "pause-btn");
  arrive(page, "P1", "P2", "P3", "P4", "P5");
  page.clock.frame();
  assert.equal(page.document.getElementById("pause-btn").textContent, "Resume (5)");
  click(page, "pause-btn");
  assert.deepEqual(rowSymbols(page), ["P5", "P4", "P3"]);
});

test("events the host skipped under a flood count as arrivals, paused too, and are never held", async () => {
  const page = await loadPage({ settings: { max_alerts: 3 }, answers: { get_alerts: [alertRow({ symbol: "OLD" })] } });
  const pause = page.document.getElementById("pause-btn");
  page.bridge.emit("events-skipped", { name: "new-alert", count: 4 });
  page.bridge.emit("events-skipped", { name: "new-pattern", count: 7 });
  page.clock.frame();
  assert.deepEqual(rowSymbols(page), ["OLD"]);
  assert.equal(text(page, "stat-total-count"), "1");
  assert.equal(reportedEvents(page), 11);

  pause.click();
  arrive(page, "P1", "P2");
  page.bridge.emit("events-skipped", { name: "new-alert", count: 5 });
  page.bridge.emit("events-skipped", { name: "new-pattern", count: 2 });
  arrive(page, "P3");
  page.clock.frame();
  assert.equal(pause.textContent, "Resume (8)", "every arrival, the skipped ones too");
  pause.click();
  assert.deepEqual(rowSymbols(page), ["P3", "P2", "P1"]);
  assert.equal(reportedEvents(page), 10);

  for (const payload of [
    null,
    { name: "new-alert", count: 0 },
    { name: "new-alert", count: "3" },
    { name: "new-alert" },
  ]) {
    page.bridge.emit("events-skipped", payload);
  }
  assert.equal(reportedEvents(page), 0, "a record without a count counts nothing");
  assert.deepEqual(page.errors, []);
});

test("Clear empties the lists, selection, search and pause; it keeps mutes, expanded groups and filters", async () => {
  const page = await loadPage({
    answers: {
      get_alerts: [
        alertRow({ symbol: "AAA" }),
        alertRow({ symbol: "AAA" }),
        alertRow({ symbol: "BBB" }),
        alertRow({ symbol: "LOD", alert_type: "lod_break" }),
      ],
      fetch_news_for_symbols: [],
    },
  });
  mute(page, "BBB");
  click(page, "group-alerts");
  tbody(page).querySelector(".group-expand-icon").click();
  click(page, "group-alerts");
  page.document.getElementById("filter-lod").click();
  page.document.querySelector('#symbol-list .symbol-item[data-symbol="AAA"]').click();
  page.bridge.emit("new-news", newsArticle({ article_id: "b", symbols: ["BBB"] }));
  page.clock.frame();
  assert.equal(
    page.document.querySelectorAll("#news-list .news-item").length,
    0,
    "the selection narrows the news pane",
  );
  const search = page.document.getElementById("symbol-search-input");
  search.value = "a";
  search.dispatchEvent(new page.window.Event("input"));
  click(page, "pause-btn");
  arrive(page, "PAUSED");
  await page.settle();

  click(page, "clear-btn");
  await page.settle();
  assert.equal(page.bridge.invoked("clear_alerts").length, 1);
  assert.equal(search.value, "");
  assert.equal(page.document.getElementById("pause-btn").textContent, "Pause");
  assert.ok(!page.document.getElementById("pause-btn").classList.contains("paused"));
  assert.equal(text(page, "stat-total-count"), "0");
  assert.equal(tbody(page).querySelector(".empty-state").textContent, "No alerts yetWaiting for alerts...");
  assert.equal(page.document.getElementById("symbol-list").children.length, 0);
  assert.equal(page.document.querySelectorAll("#news-list .news-item").length, 1, "no selection narrows the news pane");
  assert.deepEqual(held(page), [], "the paused alert went too");

  // What Clear keeps: the mute, the expanded group, the filter; no selection, no pause.
  arrive(page, "AAA", "AAA", "BBB");
  page.bridge.emit("new-alert", alertRow({ symbol: "LOD", alert_type: "lod_break" }));
  arrive(page, "CCC");
  page.clock.frame();
  assert.deepEqual(rowSymbols(page), ["CCC", "AAA", "AAA"]);
  assert.equal(page.document.getElementById("unmute-all-btn").textContent, "Unmute (1)");
  click(page, "group-alerts");
  assert.equal(tbody(page).querySelectorAll(".group-child").length, 1);
  assert.ok(!page.document.getElementById("filter-lod").checked);
});

test("a failed Clear changes nothing and says why in a box", async () => {
  const page = await loadPage({ answers: { get_alerts: [alertRow({ symbol: "AAA" })] } });
  const reason =
    "Failed to delete alert cache /home/u/.config/ossivane-gui/alert_cache.json: Is a directory (os error 21)";
  page.bridge.reject("clear_alerts", reason);
  click(page, "pause-btn");
  arrive(page, "PAUSED");
  click(page, "clear-btn");
  await page.settle();
  assert.deepEqual(
    page.console.filter((l) => l.level === "error").map((l) => l.args),
    [["Failed to clear alerts:", reason]],
  );
  assert.deepEqual(page.boxes, [`Failed to clear alerts: ${reason}`]);
  assert.deepEqual(rowSymbols(page), ["AAA"]);
  page.clock.frame();
  assert.equal(page.document.getElementById("pause-btn").textContent, "Resume (1)");
  click(page, "pause-btn");
  assert.deepEqual(rowSymbols(page), ["PAUSED", "AAA"]);
});

test("alerts that arrive while a Clear is on its way are dropped with the rest", async () => {
  const page = await loadPage();
  const pending = page.bridge.defer("clear_alerts");
  click(page, "clear-btn");
  arrive(page, "MEANWHILE");
  pending.resolve(null);
  await page.settle();
  assert.deepEqual(held(page), []);
});

test("the connection badge for each payload", async () => {
  const page = await loadPage();
  const badge = page.document.getElementById("connection-status");
  const cases = [
    [
      { connected: true, protocol: "QUIC" },
      '<span class="status-protocol">QUIC</span>Connected',
      "status connected",
      ["Connected", "QUIC"],
    ],
    [true, "Connected", "status connected", ["Connected", ""]],
    [{ connected: true }, "Connected", "status connected", ["Connected", ""]],
    [
      { connected: true, protocol: "<b>WS</b>" },
      '<span class="status-protocol">&lt;b&gt;WS&lt;/b&gt;</span>Connected',
      "status connected",
      ["Connected", "<b>WS</b>"],
    ],
    [{ connected: false }, "Disconnected", "status disconnected", ["Disconnected", ""]],
    [false, "Disconnected", "status disconnected", ["Disconnected", ""]],
    [null, "Disconnected", "status disconnected", ["Disconnected", ""]],
  ];
  for (const [payload, html, cls, logged] of cases) {
    page.bridge.emit("connection-status", payload);
    assert.equal(badge.innerHTML, html, JSON.stringify(payload));
    assert.equal(badge.getAttribute("class"), cls, JSON.stringify(payload));
    assert.deepEqual(page.console.at(-1).args, ["Alerts connection status:", ...logged]);
  }
});

test("Reconnect shows Reconnecting... until the next status; a failed command shows Disconnected", async () => {
  const page = await loadPage({ answers: { get_connection_status: { connected: true, protocol: "QUIC" } } });
  const badge = page.document.getElementById("connection-status");
  click(page, "reconnect-btn");
  await page.settle();
  assert.ok(page.lines("log").includes("Manual reconnect requested"));
  assert.equal(page.bridge.invoked("reconnect")[0].args, undefined);
  assert.equal(badge.textContent, "Reconnecting...");
  assert.equal(badge.getAttribute("class"), "status reconnecting");
  page.bridge.emit("connection-status", { connected: true, protocol: "WebSocket" });
  assert.equal(badge.textContent, "WebSocketConnected");

  page.bridge.reject("reconnect", "control channel closed");
  click(page, "reconnect-btn");
  await page.settle();
  assert.equal(badge.textContent, "Disconnected");
  assert.equal(badge.getAttribute("class"), "status disconnected");
  assert.deepEqual(
    page.console.filter((l) => l.level === "error").map((l) => l.args),
    [["Reconnect failed:", "control channel closed"]],
  );
});

test("the float banner counts held alerts above the limit, on full renders only", async () => {
  const floats = (list) => list.map((value, i) => alertRow({ symbol: `F${i}`, float_shares: value }));
  const cases = [
    [10000000, [10000001, 10000000, null, 0], "Float \u226410M \u2014 1 alert hidden"],
    [10000000, [10000000, 5], "Float \u226410M \u2014 0 alerts hidden"],
    [20000000, [30000000, 40000000, 1], "Float \u226420M \u2014 2 alerts hidden"],
    [2500000, [2500001], "Float \u22642.5M \u2014 1 alert hidden"],
  ];
  for (const [limit, list, expected] of cases) {
    const page = await loadPage({ settings: { max_float_filter: limit }, answers: { get_alerts: floats(list) } });
    assert.equal(text(page, "filter-banner-text"), expected);
    assert.ok(!page.document.getElementById("active-filter-banner").classList.contains("hidden"));
  }

  const page = await loadPage({ settings: { max_float_filter: 10000000 } });
  page.bridge.emit("new-alert", alertRow({ float_shares: 90000000 }));
  page.clock.frame();
  assert.equal(text(page, "filter-banner-text"), "Float \u226410M \u2014 0 alerts hidden", "arrivals leave it");
  page.document.querySelector('.time-btn[data-range="0"]').click();
  assert.equal(text(page, "filter-banner-text"), "Float \u226410M \u2014 1 alert hidden");

  const off = await loadPage();
  assert.ok(off.document.getElementById("active-filter-banner").classList.contains("hidden"));
});

test("the banner's close button hides it until the float choice changes", async () => {
  const page = await loadPage({
    settings: { max_float_filter: 10000000 },
    answers: { get_alerts: [alertRow({ float_shares: 2e7 })] },
  });
  const banner = page.document.getElementById("active-filter-banner");
  const first = tbody(page).rows[0];
  click(page, "filter-banner-dismiss");
  await page.settle();
  assert.ok(banner.classList.contains("hidden"));
  assert.equal(tbody(page).rows[0], first, "no redraw");
  assert.equal(page.bridge.invoked("update_settings").length, 0, "no save");
  page.document.querySelector('.time-btn[data-range="0"]').click();
  assert.ok(banner.classList.contains("hidden"));
  assert.equal(rowSymbols(page).length, 0, "the filter still hides");

  page.document.getElementById("filter-float-50m").click();
  assert.ok(!banner.classList.contains("hidden"));
  assert.equal(text(page, "filter-banner-text"), "Float \u226450M \u2014 0 alerts hidden");

  click(page, "filter-banner-dismiss");
  click(page, "filter-banner-clear");
  assert.ok(banner.classList.contains("hidden"));
  assert.ok(page.document.getElementById("filter-float-off").checked);
  assert.equal(rowSymbols(page).length, 1);
  page.document.getElementById("filter-float-10m").click();
  assert.ok(!banner.classList.contains("hidden"), "the clear made the banner welcome again");
});

test("the counters count each type over the held alerts", async () => {
  const types = [
    "hod_break",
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
    "open_momentum",
    "mystery",
  ];
  const page = await loadPage({ answers: { get_alerts: types.map((alert_type) => alertRow({ alert_type })) } });
  const ids = ["hod", "lod", "vol", "top", "bot", "sq", "msq", "fade", "hod-rev", "lod-bnc", "om", "total"];
  assert.deepEqual(
    ids.map((id) => text(page, `stat-${id}-count`)),
    ["2", "1", "1", "1", "1", "1", "1", "1", "1", "1", "2", "14"],
  );
});

test("Always on Top sends the box state; a failure is logged and the box keeps its state", async () => {
  const page = await loadPage();
  const box = page.document.getElementById("always-on-top");
  box.click();
  await page.settle();
  assert.deepEqual(page.bridge.invoked("set_always_on_top")[0].args, { enabled: true });
  page.bridge.reject("set_always_on_top", "no window");
  box.click();
  await page.settle();
  assert.deepEqual(page.bridge.invoked("set_always_on_top")[1].args, { enabled: false });
  assert.equal(box.checked, false);
  assert.deepEqual(
    page.console.filter((l) => l.level === "error").map((l) => l.args),
    [["Failed to set always-on-top:", "no window"]],
  );
});
