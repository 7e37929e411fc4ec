"use strict";
// The news pane: source tables, items, cap and pause, which list shows, selection and the keyboard.

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, loadModule, alertRow, newsArticle, patternAlert } = require("./harness");

const items = (page) => Array.from(page.document.querySelectorAll("#news-list .news-item"));
const shownIds = (page) => items(page).map((item) => item.dataset.articleId);
const articles = (...ids) => ids.map((id) => newsArticle({ article_id: id, headline: `Headline ${id}` }));

// A page holding one alert of each symbol, so the symbol list offers them, and the live articles.
async function newsPage(symbols, live, answers = {}) {
  const page = await loadPage({ answers: { get_alerts: symbols.map((symbol) => alertRow({ symbol })), ...answers } });
  for (const article of [...live].reverse()) page.bridge.emit("new-news", article);
  page.clock.frame();
  return page;
}

// Clicks a symbol of the symbol list (with Ctrl to add it) and lets the symbol news arrive.
async function pick(page, symbol, ctrlKey = false) {
  const item = page.document.querySelector(`#symbol-list .symbol-item[data-symbol="${symbol}"]`);
  item.dispatchEvent(new page.window.MouseEvent("click", { bubbles: true, ctrlKey }));
  await page.settle();
  page.clock.frame();
}

function key(page, name, target = page.document.getElementById("news-list")) {
  const event = new page.window.KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

test("provider codes map to source names; source names to badge classes and short names", async () => {
  const format = await loadModule("pure/format.js");
  const providers = [
    ["bz", "ibkr-bz"],
    ["BZ", "ibkr-bz"],
    ["DJ-N", "ibkr-djnl"],
    ["dj-rtg", "ibkr-djnl"],
    ["DJ-RTS", "ibkr-djnl"],
    ["Fly", "ibkr-fly"],
    ["XYZ", "XYZ"],
    ["xyz", "xyz"],
    ["", "ibkr"],
  ];
  for (const [code, source] of providers) assert.equal(format.providerCodeToSource(code), source, code);

  const sources = [
    // [source name, badge class, short name]
    ["Benzinga", "bz", "BZ"],
    ["ibkr-bz", "bz", "BZ"],
    ["Dow Jones", "dj", "DJ"],
    ["DOWJONES", "dj", "DJ"],
    ["ibkr-djnl", "dj", "DJ"],
    ["fly", "fly", "FLY"],
    ["Fly On The Wall", "fly", "FLY"],
    ["ibkr-fly", "fly", "FLY"],
    ["Alpaca", "alp", "ALP"],
    ["Reuters", "", "REU"],
    ["XYZ", "", "XYZ"],
    ["ibkr", "", "IBK"],
    ["ap", "", "AP"],
    ["", "", "UNK"],
    [null, "", "UNK"],
    [undefined, "", "UNK"],
  ];
  for (const [source, badgeClass, short] of sources) {
    assert.equal(format.getNewsSourceClass(source), badgeClass, String(source));
    assert.equal(format.getShortSourceName(source), short, String(source));
  }
});

test("an item: badge, first three symbols, headline and local time, all as text", async () => {
  const page = await loadPage();
  page.bridge.emit(
    "new-news",
    newsArticle({
      source: "<i>Reuters</i>",
      symbols: ["A&B", "<C>", "D", "E", "F"],
      headline: "<script>x</script> & more",
      timestamp: "2026-03-10T04:05:06Z",
    }),
  );
  page.bridge.emit(
    "new-news",
    newsArticle({
      article_id: "n2",
      source: "Benzinga",
      symbols: [],
      headline: null,
      timestamp: "",
      created_at: "2026-03-09T23:00:00Z",
    }),
  );
  page.bridge.emit("new-news", newsArticle({ article_id: "n3", timestamp: "not a time" }));
  page.clock.frame();
  const [bad, fromCreated, marked] = items(page);
  assert.equal(marked.querySelector("script, i"), null);
  assert.deepEqual(
    Array.from(marked.children, (child) => [child.getAttribute("class"), child.textContent]),
    [
      ["news-source-badge", "<I>"],
      ["news-symbols", "A&B, <C>, D"],
      ["news-headline", "<script>x</script> & more"],
      ["news-time", "2026-03-10 00:05:06"],
    ],
  );
  assert.deepEqual(
    Array.from(fromCreated.children, (child) => [child.getAttribute("class"), child.textContent]),
    [
      ["news-source-badge bz", "BZ"],
      ["news-symbols", ""],
      ["news-headline", ""],
      ["news-time", "2026-03-09 19:00:00"],
    ],
  );
  assert.equal(bad.querySelector(".news-time").textContent, "");
  assert.equal(bad.className, "news-item new-row");
});

test("the 201st live article drops the oldest; the same id twice gives two items, both highlighted", async () => {
  const page = await loadPage();
  for (let i = 0; i < 201; i++) page.bridge.emit("new-news", newsArticle({ article_id: `a${i}` }));
  assert.equal(page.clock.frame(), 1);
  assert.equal(items(page).length, 200);
  assert.equal(shownIds(page)[199], "a1");

  page.bridge.emit("new-news", newsArticle({ article_id: "twice" }));
  page.bridge.emit("new-news", newsArticle({ article_id: "twice" }));
  page.clock.frame();
  items(page)[1].dispatchEvent(new page.window.MouseEvent("click", { bubbles: true }));
  page.clock.frame();
  assert.deepEqual(
    items(page)
      .filter((item) => item.classList.contains("selected"))
      .map((item) => item.dataset.articleId),
    ["twice", "twice"],
  );
});

test("pause buffers every arrival without a limit; resume puts the 200 newest of buffer and list in the pane", async () => {
  const page = await loadPage();
  const box = page.document.getElementById("pause-news");
  const label = box.nextElementSibling;
  for (let i = 0; i < 150; i++) page.bridge.emit("new-news", newsArticle({ article_id: `old${i}` }));
  page.clock.frame();
  box.click();
  assert.equal(label.textContent, "Pause", "pausing alone shows no count");
  for (let i = 0; i < 500; i++) page.bridge.emit("new-news", newsArticle({ article_id: `new${i}` }));
  assert.equal(label.textContent, "Pause", "the count follows with the next frame");
  const top = items(page)[0];
  assert.equal(page.clock.frame(), 1, "one frame for 500 arrivals");
  assert.equal(label.textContent, "Pause (500)");
  assert.equal(items(page)[0], top, "the pane is not redrawn while paused");
  assert.equal(items(page).length, 150);

  box.click();
  assert.equal(label.textContent, "Pause");
  const ids = shownIds(page);
  assert.equal(ids.length, 200, "redrawn at once");
  assert.equal(ids[0], "new499");
  assert.equal(ids[199], "new300");
  assert.equal(page.document.querySelector("#news-list .new-row"), null);

  const first = items(page)[0];
  box.click();
  assert.equal(label.textContent, "Pause", "an empty buffer shows no count");
  box.click();
  assert.equal(items(page)[0], first, "a resume with nothing buffered redraws nothing");
});

test("which list shows: loading line, fetched symbol news, or the live list narrowed by the Filter box", async () => {
  let answer = articles("s1", "s2");
  const live = [
    newsArticle({ article_id: "l1", symbols: ["AAPL", "MSFT"] }),
    newsArticle({ article_id: "l2", symbols: ["aapl"] }),
    newsArticle({ article_id: "l3", symbols: [] }),
    newsArticle({ article_id: "l4", symbols: ["TSLA"] }),
  ];
  const page = await newsPage(["AAPL", "MSFT", "TSLA"], live, { fetch_news_for_symbols: () => answer });
  const filterBox = page.document.getElementById("filter-news-by-symbol");
  assert.deepEqual(shownIds(page), ["l1", "l2", "l3", "l4"], "no selection");
  await pick(page, "MSFT");
  assert.deepEqual(shownIds(page), ["s1", "s2"], "the fetched symbol news");
  filterBox.click();
  assert.deepEqual(shownIds(page), ["s1", "s2"], "whatever the Filter box");
  filterBox.click();
  answer = [];
  await pick(page, "TSLA", true);
  assert.deepEqual(shownIds(page), ["l1", "l4"], "no symbol news: the live list narrowed to the selection");
  answer = [];
  await pick(page, "MSFT", true);
  await pick(page, "TSLA", true);
  await pick(page, "AAPL");
  filterBox.click();
  assert.deepEqual(shownIds(page), ["l1", "l2", "l3", "l4"], "Filter off: the whole live list");

  const pending = page.bridge.defer("fetch_news_for_symbols");
  await pick(page, "TSLA");
  const list = page.document.getElementById("news-list");
  assert.equal(list.children.length, 1);
  assert.equal(list.children[0].className, "news-loading");
  assert.equal(list.textContent, "Loading news...");
  pending.resolve(articles("t1"));
  await page.settle();
  assert.deepEqual(shownIds(page), ["t1"]);
});

test("the Filter box redraws at once without a flash and saves its state", async () => {
  const page = await newsPage(["Y"], [newsArticle({ article_id: "x", symbols: ["X"] })], {
    fetch_news_for_symbols: [],
  });
  await pick(page, "Y");
  assert.deepEqual(shownIds(page), []);
  page.document.getElementById("filter-news-by-symbol").click();
  assert.deepEqual(shownIds(page), ["x"]);
  assert.equal(page.document.querySelector("#news-list .new-row"), null);
  await page.settle();
  const saved = page.bridge.invoked("update_settings");
  assert.equal(saved.length, 1);
  assert.equal(saved[0].args.settings.filter_news_by_symbol, false);
});

test("arrow keys step through the live list and wrap at both ends", async () => {
  const page = await newsPage(["AAPL"], articles("a", "b", "c", "b"), { fetch_news_for_symbols: articles("gone") });
  const scrolled = [];
  page.window.Element.prototype.scrollIntoView = function (options) {
    scrolled.push([this.dataset.articleId, JSON.parse(JSON.stringify(options))]);
  };
  const selected = () => shownIds(page).filter((id, i) => items(page)[i].classList.contains("selected"));
  const steps = [
    // [key, selected after]
    ["ArrowDown", "a"],
    ["ArrowDown", "b"],
    ["ArrowDown", "c"],
    ["ArrowDown", "b"],
    ["ArrowDown", "c"],
    ["ArrowUp", "b"],
    ["ArrowUp", "a"],
    ["ArrowUp", "b"],
  ];
  for (const [name, after] of steps) {
    assert.equal(key(page, name), true, "the key's default is suppressed");
    assert.deepEqual([...new Set(selected())], [after], `${name} to ${after}`);
  }
  assert.deepEqual(selected(), ["b", "b"]);
  assert.deepEqual(scrolled.at(-1), ["b", { block: "nearest", behavior: "smooth" }]);
  assert.equal(page.document.querySelector("#news-list .new-row"), null, "arrow redraws flash nothing");

  // A selection the live list does not hold: Down starts at the top, Up at the bottom.
  for (const [name, after] of [
    ["ArrowDown", "a"],
    ["ArrowUp", "b"],
  ]) {
    await pick(page, "AAPL");
    items(page)[0].dispatchEvent(new page.window.MouseEvent("click", { bubbles: true }));
    page.clock.frame();
    await pick(page, "AAPL");
    key(page, name);
    assert.deepEqual([...new Set(selected())], [after], `from an article not in the list, ${name}`);
  }

  const empty = await loadPage();
  assert.equal(key(empty, "ArrowDown"), true);
  assert.equal(empty.document.querySelectorAll("#news-list .selected").length, 0);
});

test("arrows select a live article that the pane does not show: nothing is scrolled", async () => {
  const page = await newsPage(["AAPL"], articles("a", "b"), { fetch_news_for_symbols: articles("s") });
  await pick(page, "AAPL");
  let scrolls = 0;
  page.window.Element.prototype.scrollIntoView = () => scrolls++;
  key(page, "ArrowDown");
  assert.deepEqual(shownIds(page), ["s"]);
  assert.equal(scrolls, 0);
  key(page, "Enter");
  assert.deepEqual(
    page.bridge.invoked("fetch_article_content").map((call) => call.args),
    [{ articleId: "a" }],
    "a is selected",
  );
});

test("one Enter in the focused list opens the selected article once; without a selection it does nothing", async () => {
  // The page's own Enter shortcut opens the selected article too: it must not see the list's press.
  const page = await newsPage([], articles("a", "b"), {
    fetch_article_content: { content: "<p>Body</p>", summary: "" },
  });
  const list = page.document.getElementById("news-list");
  assert.equal(key(page, "Enter"), false, "nothing selected: the key is left alone");

  items(page)[1]
    .querySelector(".news-headline")
    .dispatchEvent(new page.window.MouseEvent("click", { bubbles: true }));
  assert.equal(page.document.activeElement, list, "a click gives the list the focus");
  page.clock.frame();
  assert.equal(items(page)[1].className, "news-item selected");

  assert.equal(key(page, "Enter"), true);
  assert.deepEqual(
    page.bridge.invoked("fetch_article_content").map((call) => call.args),
    [{ articleId: "b" }],
  );
  await page.settle();
  assert.equal(page.document.getElementById("news-modal-content").innerHTML, "<p>Body</p>");
});

test("an article of the fetched symbol news opens by click and Enter, and by double click", async () => {
  const page = await newsPage(["AAPL"], articles("live"), { fetch_news_for_symbols: articles("sym") });
  await pick(page, "AAPL");
  const item = items(page)[0];
  item.dispatchEvent(new page.window.MouseEvent("click", { bubbles: true }));
  key(page, "Enter");
  item.dispatchEvent(new page.window.MouseEvent("dblclick", { bubbles: true }));
  assert.deepEqual(
    page.bridge.invoked("fetch_article_content").map((call) => call.args.articleId),
    ["sym", "sym"],
  );
  assert.equal(page.document.getElementById("news-modal-headline").textContent, "Headline sym");

  page.document.getElementById("news-list").dispatchEvent(new page.window.MouseEvent("dblclick", { bubbles: true }));
  assert.equal(
    page.bridge.invoked("fetch_article_content").length,
    2,
    "a double click outside the items opens nothing",
  );
});

test("both pane badges follow the start-up status and every event, with exact classes", async () => {
  const page = await loadPage({ answers: { get_pattern_connection_status: true, get_news_connection_status: true } });
  for (const name of ["pattern", "news"]) {
    const badge = page.document.getElementById(`${name}-connection-status`);
    assert.deepEqual([badge.textContent, badge.getAttribute("class")], ["Connected", "status connected small"]);
    page.bridge.emit(`${name}-connection-status`, false);
    assert.deepEqual([badge.textContent, badge.getAttribute("class")], ["Disconnected", "status disconnected small"]);
  }
});

test("both panes keep the items of records they already show: an arrival builds its own item only", async () => {
  const page = await loadPage();
  const panes = [
    ["#news-list .news-item", "new-news", (i) => newsArticle({ article_id: `k${i}`, headline: `Headline ${i}` })],
    ["#pattern-list .pattern-item", "new-pattern", (i) => patternAlert({ symbol: `P${i}` })],
  ];
  for (const [selector, event, make] of panes) {
    const nodes = () => Array.from(page.document.querySelectorAll(selector));
    for (const i of [1, 2]) page.bridge.emit(event, make(i));
    page.clock.frame();
    const before = nodes();
    page.bridge.emit(event, make(3));
    page.clock.frame();
    const after = nodes();
    assert.equal(after.length, 3, selector);
    assert.ok(after[1] === before[0] && after[2] === before[1], `${selector}: items kept`);
    assert.deepEqual(
      after.map((item) => item.classList.contains("new-row")),
      [true, false, false],
      `${selector}: only the top item flashes`,
    );
    page.clock.advance(1000);
    assert.equal(page.document.querySelectorAll(`${selector}.new-row`).length, 0, selector);
  }
  const kept = items(page);
  key(page, "ArrowDown");
  key(page, "ArrowDown");
  assert.deepEqual(
    items(page).map((item, i) => [item === kept[i], item.classList.contains("selected")]),
    [
      [true, false],
      [true, true],
      [true, false],
    ],
    "the selection moves over kept items",
  );
  assert.deepEqual(page.errors, []);
});
