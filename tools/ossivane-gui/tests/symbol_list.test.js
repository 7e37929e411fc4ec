"use strict";
// The symbol list with its search and selection, the symbol news request, muting and the context menu.

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, alertRow, newsArticle, patternAlert } = require("./harness");

const listed = (page) =>
  Array.from(page.document.querySelectorAll("#symbol-list .symbol-item"), (el) => el.dataset.symbol);
// The selection as the list marks it after the next frame, in list order.
const selected = (page) => {
  page.clock.frame();
  return Array.from(page.document.querySelectorAll("#symbol-list .symbol-item.selected"), (el) => el.dataset.symbol);
};
// The news pane's headlines, or its loading line.
const newsShown = (page) => {
  page.clock.frame();
  const list = page.document.getElementById("news-list");
  if (list.querySelector(".news-loading")) return "loading";
  return Array.from(list.querySelectorAll(".news-headline"), (el) => el.textContent);
};
const holding = (...symbols) => ({ answers: { get_alerts: symbols.map((symbol) => alertRow({ symbol })) } });

function clickSymbol(page, symbol, keys = {}) {
  const item = page.document.querySelector(`#symbol-list .symbol-item[data-symbol="${symbol}"] .symbol-name`);
  item.dispatchEvent(new page.window.MouseEvent("click", { bubbles: true, ...keys }));
}

// Opens the context menu of a symbol from its item in the symbol list.
function menuFor(page, symbol) {
  rightClick(page, page.document.querySelector(`#symbol-list .symbol-item[data-symbol="${symbol}"]`), 5, 5);
}

// The symbol the open menu is for, as its Copy entry writes it (the menu closes).
async function copiedSymbol(page) {
  const written = [];
  Object.defineProperty(page.window.navigator, "clipboard", {
    configurable: true,
    value: { writeText: (text) => (written.push(text), Promise.resolve()) },
  });
  page.document.getElementById("ctx-copy").click();
  await page.settle();
  return written.length ? written[0] : null;
}

function rightClick(page, element, x = 40, y = 60) {
  const event = new page.window.MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: x, clientY: y });
  element.dispatchEvent(event);
  return event.defaultPrevented;
}

test("the list: plain code-unit order, counts, search narrowing, literal text", async () => {
  const page = await loadPage(holding("b", "B", "AA", "1A", ".X", "B", '<i id="x">'));
  assert.deepEqual(listed(page), [".X", "1A", '<i id="x">', "AA", "B", "b"]);
  const counts = Array.from(page.document.querySelectorAll("#symbol-list .symbol-count"), (el) => el.textContent);
  assert.deepEqual(counts, ["1", "1", "1", "1", "2", "1"]);
  assert.equal(page.document.querySelector("#symbol-list i"), null);
  assert.equal(page.document.querySelectorAll("#symbol-list .symbol-name")[2].textContent, '<i id="x">');

  const search = page.document.getElementById("symbol-search-input");
  search.value = "b";
  search.dispatchEvent(new page.window.Event("input"));
  assert.deepEqual(listed(page), ["B", "b"], "the search ignores case");
});

test('search "aa" narrows the list; a Shift range still takes the symbols it hides', async () => {
  const page = await loadPage(holding("AAPL", "ABCD", "BAAC", "ZZZ"));
  const search = page.document.getElementById("symbol-search-input");
  search.value = "aa";
  search.dispatchEvent(new page.window.Event("input"));
  assert.deepEqual(listed(page), ["AAPL", "BAAC"]);
  clickSymbol(page, "AAPL");
  clickSymbol(page, "BAAC", { shiftKey: true });
  assert.deepEqual(page.bridge.invoked("fetch_news_for_symbols").at(-1).args.symbols, ["AAPL", "ABCD", "BAAC"]);
  page.clock.frame();
  assert.deepEqual(listed(page), ["AAPL", "BAAC"], "the search still narrows");
});

test("selection by plain, Shift, Ctrl and Ctrl+Shift clicks", async () => {
  const page = await loadPage(holding("AAA", "BBB", "CCC", "DDD"));
  const steps = [
    // [symbol, modifier keys, selection after]; a Shift click shows where the anchor stands
    ["BBB", {}, ["BBB"]],
    ["DDD", { shiftKey: true }, ["BBB", "CCC", "DDD"]],
    ["AAA", { shiftKey: true }, ["AAA", "BBB"]],
    ["DDD", { shiftKey: true, ctrlKey: true }, ["AAA", "BBB", "CCC", "DDD"]],
    ["CCC", { ctrlKey: true }, ["AAA", "BBB", "DDD"]],
    ["CCC", { metaKey: true }, ["AAA", "BBB", "CCC", "DDD"]],
    ["DDD", { shiftKey: true }, ["CCC", "DDD"], "a Ctrl click moved the anchor"],
    ["AAA", {}, ["AAA"]],
    ["AAA", {}, []],
    ["CCC", { shiftKey: true }, ["AAA", "BBB", "CCC"], "the anchor stays on a symbol clicked off"],
  ];
  for (const [symbol, keys, after, note] of steps) {
    clickSymbol(page, symbol, keys);
    assert.deepEqual(selected(page), after, `${symbol} ${JSON.stringify(keys)} ${note ?? ""}`);
  }
});

test("a Shift click without an anchor is a plain click; an anchor whose alerts are gone starts the range at the top", async () => {
  const page = await loadPage({ settings: { max_alerts: 3 }, ...holding("AAA", "BBB", "GONE") });
  clickSymbol(page, "BBB", { shiftKey: true });
  assert.deepEqual(selected(page), ["BBB"]);
  page.document.getElementById("clear-symbols-btn").click();
  clickSymbol(page, "AAA", { shiftKey: true });
  assert.deepEqual(selected(page), ["AAA"], "Clear took the anchor");

  clickSymbol(page, "GONE");
  page.bridge.emit("new-alert", alertRow({ symbol: "CCC" }));
  page.clock.frame();
  assert.deepEqual(listed(page), ["AAA", "BBB", "CCC"], "the anchor's only alert was dropped");
  clickSymbol(page, "BBB", { shiftKey: true });
  assert.deepEqual(selected(page), ["AAA", "BBB"]);
});

test("the selection narrows the table and asks for every dependent section", async () => {
  const page = await loadPage(holding("AAA", "BBB"));
  page.bridge.emit("new-pattern", patternAlert({ symbol: "AAA" }));
  page.bridge.emit("new-news", newsArticle({ symbols: ["AAA"] }));
  page.clock.frame();
  clickSymbol(page, "BBB");
  const rowsBefore = Array.from(
    page.document.querySelectorAll("#alert-tbody tr.alert-row-1"),
    (row) => row.dataset.symbol,
  );
  assert.deepEqual(rowsBefore, ["AAA", "BBB"], "drawn by the next frame");
  page.clock.frame();
  assert.equal(page.document.querySelectorAll("#pattern-list .pattern-item").length, 0, "the pattern pane follows");
  assert.equal(page.document.querySelectorAll("#news-list .news-item").length, 0, "the news pane follows");
  assert.deepEqual(
    Array.from(page.document.querySelectorAll("#alert-tbody tr.alert-row-1"), (row) => row.dataset.symbol),
    ["BBB"],
  );
  assert.deepEqual(
    Array.from(page.document.querySelectorAll(".symbol-item.selected"), (el) => el.dataset.symbol),
    ["BBB"],
  );
});

test("symbol news: join order and limit 50, loading while it runs, nothing asked for an empty selection", async () => {
  const page = await loadPage(holding("AAA", "BBB", "CCC"));
  page.bridge.emit("new-news", newsArticle({ headline: "live", symbols: ["ZZZ"] }));
  const pending = page.bridge.defer("fetch_news_for_symbols");
  clickSymbol(page, "CCC");
  clickSymbol(page, "AAA", { ctrlKey: true });
  assert.equal(newsShown(page), "loading");
  const calls = page.bridge.invoked("fetch_news_for_symbols");
  assert.deepEqual(calls.at(-1).args, { symbols: ["CCC", "AAA"], limit: 50 });
  pending.resolve([{ headline: "for both" }]);
  await page.settle();
  assert.deepEqual(newsShown(page), ["for both"]);

  const before = page.bridge.invoked("fetch_news_for_symbols").length;
  clickSymbol(page, "CCC", { ctrlKey: true });
  clickSymbol(page, "AAA", { ctrlKey: true });
  await page.settle();
  assert.equal(page.bridge.invoked("fetch_news_for_symbols").length, before + 1, "the emptied selection asks nothing");
  assert.deepEqual(newsShown(page), ["live"], "no symbol news, no loading line: the live list");
});

test("symbol news: a late answer for an earlier selection is dropped; a failure empties the list", async () => {
  const page = await loadPage(holding("AAA", "BBB"));
  const first = page.bridge.defer("fetch_news_for_symbols");
  clickSymbol(page, "AAA");
  const second = page.bridge.defer("fetch_news_for_symbols");
  clickSymbol(page, "BBB");
  second.resolve([{ headline: "BBB news" }]);
  await page.settle();
  first.resolve([{ headline: "AAA news" }]);
  await page.settle();
  assert.deepEqual(newsShown(page), ["BBB news"]);

  const cleared = page.bridge.defer("fetch_news_for_symbols");
  clickSymbol(page, "AAA");
  page.document.getElementById("clear-symbols-btn").click();
  assert.deepEqual(newsShown(page), [], "no loading line after the list's Clear");
  cleared.resolve([{ headline: "too late" }]);
  await page.settle();
  assert.deepEqual(newsShown(page), [], "the list's Clear leaves the answer unused");
  assert.equal(page.bridge.invoked("fetch_news_for_symbols").length, 3, "Clear fetches nothing");

  page.bridge.answer("fetch_news_for_symbols", [{ headline: "old" }]);
  clickSymbol(page, "AAA");
  await page.settle();
  assert.deepEqual(newsShown(page), ["old"]);
  page.bridge.reject("fetch_news_for_symbols", "API returned status 503 Service Unavailable");
  clickSymbol(page, "BBB");
  await page.settle();
  assert.deepEqual(newsShown(page), [], "a failure empties the symbol news");
  assert.deepEqual(
    page.console.filter((l) => l.level === "error").map((l) => l.args),
    [["Failed to fetch symbol news:", "API returned status 503 Service Unavailable"]],
  );
});

test("the context menu: place, symbol, mute text, watchlist entries; a row carries its time and price", async () => {
  const page = await loadPage(holding("AAA", "PAT"));
  page.bridge.emit("new-pattern", patternAlert({ symbol: "PAT" }));
  menuFor(page, "PAT");
  page.document.getElementById("ctx-mute").click();
  const menu = page.document.getElementById("context-menu");
  const entries = () =>
    ["ctx-mute", "ctx-add-pattern", "ctx-remove-pattern"].map((id) => {
      const el = page.document.getElementById(id);
      return `${el.textContent}:${el.style.display}`;
    });

  const row = page.document.querySelector('#alert-tbody tr.alert-row-2[data-symbol="AAA"] .details');
  assert.equal(rightClick(page, row, 15, 25), true);
  assert.ok(!menu.classList.contains("hidden"));
  assert.deepEqual([menu.style.left, menu.style.top], ["15px", "25px"]);
  assert.deepEqual(entries(), ["Mute Symbol:", "Add to Pattern Watchlist:block", "Remove from Pattern Watchlist:none"]);
  assert.equal(await copiedSymbol(page), "AAA");

  const item = page.document.querySelector('#symbol-list .symbol-item[data-symbol="PAT"]');
  assert.equal(rightClick(page, item.firstChild, 300, 400), true);
  assert.deepEqual(entries(), [
    "Unmute Symbol:",
    "Add to Pattern Watchlist:none",
    "Remove from Pattern Watchlist:block",
  ]);
  assert.equal(await copiedSymbol(page), "PAT");

  assert.equal(
    rightClick(page, page.document.getElementById("symbol-list")),
    false,
    "between items: the web view's own menu",
  );
  assert.equal(rightClick(page, page.document.querySelector("#alert-tbody tr.alert-row-1")), true);
});

test("page-wide clicks are logged and close the menu unless inside it", async () => {
  const page = await loadPage(holding("AAA"));
  const menu = page.document.getElementById("context-menu");
  const th = page.document.querySelector('th[data-sort="time"]');
  menuFor(page, "AAA");
  page.document.getElementById("ctx-add-pattern").parentElement.querySelector(".context-menu-separator").click();
  assert.ok(!menu.classList.contains("hidden"));
  assert.equal(page.lines("log").at(-1), "[DIAG] document click: DIV#.context-menu-separator");
  page.document.getElementById("version-badge").click();
  assert.equal(page.lines("log").at(-1), "[DIAG] document click: SPAN#version-badge.");
  assert.ok(menu.classList.contains("hidden"));
  assert.equal(await copiedSymbol(page), null, "a closed menu is for no symbol");
  const svg = page.document.createElementNS("http://www.w3.org/2000/svg", "svg");
  svg.setAttribute("class", "chart");
  page.document.body.appendChild(svg);
  svg.dispatchEvent(new page.window.MouseEvent("click", { bubbles: true }));
  assert.equal(page.lines("log").at(-1), "[DIAG] document click: svg#.chart");
  th.click();
  assert.equal(
    page.lines("log").at(-1),
    "[DIAG] document click: TH#.col-time sortable sorted",
    "the header flipped to ascending first",
  );
});

test("muting from a row hides its rows at once, marks the list and shows Unmute (n)", async () => {
  const page = await loadPage(holding("AAA", "BBB", "BBB"));
  const unmute = page.document.getElementById("unmute-all-btn");
  const rows = () =>
    Array.from(page.document.querySelectorAll("#alert-tbody tr.alert-row-1"), (row) => row.dataset.symbol);
  rightClick(page, page.document.querySelector('#alert-tbody tr[data-symbol="BBB"]'));
  page.document.getElementById("ctx-mute").click();
  assert.deepEqual(rows(), ["AAA"]);
  assert.ok(page.document.getElementById("context-menu").classList.contains("hidden"));
  assert.deepEqual(
    Array.from(page.document.querySelectorAll(".symbol-item.muted"), (el) => el.dataset.symbol),
    ["BBB"],
  );
  assert.equal(unmute.style.display, "inline-block");
  assert.equal(unmute.textContent, "Unmute (1)");
  assert.equal(page.document.getElementById("stat-total-count").textContent, "3", "still counted");

  rightClick(page, page.document.querySelector('#symbol-list .symbol-item[data-symbol="AAA"]'));
  page.document.getElementById("ctx-mute").click();
  assert.equal(unmute.textContent, "Unmute (2)");
  rightClick(page, page.document.querySelector('#symbol-list .symbol-item[data-symbol="AAA"]'));
  assert.equal(page.document.getElementById("ctx-mute").textContent, "Unmute Symbol");
  page.document.getElementById("ctx-mute").click();
  assert.equal(unmute.textContent, "Unmute (1)");

  unmute.click();
  assert.deepEqual(rows(), ["AAA", "BBB", "BBB"]);
  assert.equal(unmute.style.display, "none");
  assert.equal(page.document.querySelectorAll(".symbol-item.muted").length, 0);
});

test("watchlist entries show the outcome for 1000 ms and close the menu at once", async () => {
  const cases = [
    ["ctx-add-pattern", "add_to_pattern_watchlist", null, "Added!", "Add to Pattern Watchlist", null],
    [
      "ctx-add-pattern",
      "add_to_pattern_watchlist",
      "no such symbol",
      "Failed!",
      "Add to Pattern Watchlist",
      "Failed to add symbol to pattern watchlist:",
    ],
    ["ctx-remove-pattern", "remove_from_pattern_watchlist", null, "Removed!", "Remove from Pattern Watchlist", null],
    [
      "ctx-remove-pattern",
      "remove_from_pattern_watchlist",
      "offline",
      "Failed!",
      "Remove from Pattern Watchlist",
      "Failed to remove symbol from pattern watchlist:",
    ],
  ];
  for (const [id, command, failure, feedback, label, failureLog] of cases) {
    const page = await loadPage(holding("AAA"));
    const entry = page.document.getElementById(id);
    const menu = page.document.getElementById("context-menu");
    const pending = page.bridge.defer(command);
    menuFor(page, "AAA");
    entry.click();
    await page.settle();
    assert.ok(!menu.classList.contains("hidden"), "open while the command runs");
    assert.deepEqual(page.bridge.invoked(command)[0].args, { symbol: "AAA" });
    if (failure) pending.reject(failure);
    else pending.resolve("Added AAA to pattern watchlist");
    await page.settle();
    assert.equal(entry.textContent, feedback, id);
    assert.ok(menu.classList.contains("hidden"));
    if (failureLog) assert.deepEqual(page.console.at(-1).args, [failureLog, failure]);
    else assert.deepEqual(page.console.at(-1).args, ["Added AAA to pattern watchlist"]);
    page.clock.advance(999);
    assert.equal(entry.textContent, feedback);
    page.clock.advance(1);
    assert.equal(entry.textContent, label);
  }
});

test("Copy writes the symbol to the clipboard; a failed write is logged; TradingView asks the native side", async () => {
  const page = await loadPage(holding("AAA"));
  const written = [];
  Object.defineProperty(page.window.navigator, "clipboard", {
    configurable: true,
    value: { writeText: (text) => (written.push(text), Promise.resolve()) },
  });
  menuFor(page, "AAA");
  page.document.getElementById("ctx-copy").click();
  await page.settle();
  assert.deepEqual(written, ["AAA"]);
  assert.ok(page.document.getElementById("context-menu").classList.contains("hidden"));

  Object.defineProperty(page.window.navigator, "clipboard", {
    configurable: true,
    value: { writeText: () => Promise.reject("denied") },
  });
  menuFor(page, "AAA");
  page.document.getElementById("ctx-copy").click();
  await page.settle();
  assert.deepEqual(page.console.at(-1).args, ["Failed to copy symbol:", "denied"]);

  page.bridge.reject("open_tradingview", "no browser");
  menuFor(page, "AAA");
  page.document.getElementById("ctx-tradingview").click();
  assert.ok(page.document.getElementById("context-menu").classList.contains("hidden"), "closed without waiting");
  await page.settle();
  assert.deepEqual(page.bridge.invoked("open_tradingview")[0].args, { symbol: "AAA" });
  assert.deepEqual(page.console.at(-1).args, ["Failed to open TradingView:", "no browser"]);
});

test("entries of a menu without a symbol do nothing but close it", async () => {
  const page = await loadPage(holding("AAA"));
  for (const id of ["ctx-mute", "ctx-tradingview", "ctx-copy", "ctx-add-pattern", "ctx-remove-pattern"]) {
    page.document.getElementById(id).click();
  }
  await page.settle();
  assert.deepEqual(
    page.bridge.sequence().filter((c) => /tradingview|watchlist/.test(c)),
    [],
  );
  assert.equal(page.document.getElementById("unmute-all-btn").style.display, "none");
  assert.equal(page.document.querySelectorAll(".symbol-item.muted").length, 0);
});

test("no row shows a tooltip while the menu is open: rows drawn meanwhile neither; closing gives them back", async () => {
  const page = await loadPage(holding("AAA", "BBB"));
  const tbody = page.document.getElementById("alert-tbody");
  const titles = () => Array.from(tbody.querySelectorAll("[title]"), (el) => el.getAttribute("title"));
  const before = titles();
  assert.ok(before.length > 0, "the rows have tooltips");
  rightClick(page, tbody.querySelector('tr[data-symbol="AAA"] td'));
  assert.deepEqual(titles(), []);
  page.bridge.emit("new-alert", alertRow({ symbol: "CCC", company_name: "Ccc Corp" }));
  page.clock.frame();
  assert.ok(tbody.querySelector('tr[data-symbol="CCC"]'), "the arrival is drawn");
  assert.deepEqual(titles(), []);
  page.document.getElementById("version-badge").click();
  const arrived = Array.from(tbody.querySelectorAll('tr[data-symbol="CCC"] [title]'), (el) => el.getAttribute("title"));
  assert.ok(arrived.includes("Ccc Corp"));
  assert.deepEqual(titles(), arrived.concat(before));
});
