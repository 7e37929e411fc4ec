"use strict";
// The news pane: source tables, items, cap and pause, which list shows, selection and the keyboard.

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, newsArticle } = require("./harness");

const items = (page) => Array.from(page.document.querySelectorAll("#news-list .news-item"));
const shownIds = (page) => items(page).map((item) => item.dataset.articleId);
const articles = (...ids) => ids.map((id) => newsArticle({ article_id: id, headline: `Headline ${id}` }));

function key(page, name, target = page.document.getElementById("news-list")) {
  const event = new page.window.KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

test("provider codes map to source names; source names to badge classes and short names", async () => {
  const page = await loadPage();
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
  for (const [code, source] of providers) assert.equal(page.window.providerCodeToSource(code), source, code);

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
    assert.equal(page.window.getNewsSourceClass(source), badgeClass, String(source));
    assert.equal(page.window.getShortSourceName(source), short, String(source));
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
    })
  );
  page.bridge.emit("new-news", newsArticle({ article_id: "n2", source: "Benzinga", symbols: [], headline: null, timestamp: "", created_at: "2026-03-09T23:00:00Z" }));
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
    ]
  );
  assert.deepEqual(
    Array.from(fromCreated.children, (child) => [child.getAttribute("class"), child.textContent]),
    [
      ["news-source-badge bz", "BZ"],
      ["news-symbols", ""],
      ["news-headline", ""],
      ["news-time", "2026-03-09 19:00:00"],
    ]
  );
  assert.equal(bad.querySelector(".news-time").textContent, "");
  assert.equal(bad.className, "news-item new-row");
});

test("the 201st live article drops the oldest; the same id twice gives two items, both highlighted", async () => {
  const page = await loadPage();
  for (let i = 0; i < 201; i++) page.bridge.emit("new-news", newsArticle({ article_id: `a${i}` }));
  assert.equal(page.get("newsArticles.length"), 200);
  assert.equal(page.get("newsArticles[199].article_id"), "a1");
  assert.equal(page.clock.frame(), 1);
  assert.equal(items(page).length, 200);

  page.bridge.emit("new-news", newsArticle({ article_id: "twice" }));
  page.bridge.emit("new-news", newsArticle({ article_id: "twice" }));
  page.window.selectNewsItem("twice");
  page.clock.frame();
  assert.deepEqual(
    items(page).filter((item) => item.classList.contains("selected")).map((item) => item.dataset.articleId),
    ["twice", "twice"]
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
  assert.equal(label.textContent, "Pause (500)");
  assert.equal(page.get("pausedNewsArticles.length"), 500);
  assert.equal(page.get("newsArticles.length"), 150);
  assert.equal(page.clock.frames.length, 0, "nothing redrawn while paused");

  page.spy("renderNewsList");
  box.click();
  assert.equal(label.textContent, "Pause");
  assert.deepEqual(page.calls, ["renderNewsList()"]);
  const ids = page.get("newsArticles").map((article) => article.article_id);
  assert.equal(ids.length, 200);
  assert.equal(ids[0], "new499");
  assert.equal(ids[199], "new300");
  assert.equal(page.get("pausedNewsArticles.length"), 0);
  assert.equal(page.document.querySelector("#news-list .new-row"), null);

  page.calls.length = 0;
  box.click();
  box.click();
  assert.deepEqual(page.calls, [], "a resume with nothing buffered redraws nothing");
});

test("which list shows: loading line, fetched symbol news, or the live list narrowed by the Filter box", async () => {
  const page = await loadPage();
  page.eval(
    `newsArticles = ${JSON.stringify([
      newsArticle({ article_id: "l1", symbols: ["AAPL", "MSFT"] }),
      newsArticle({ article_id: "l2", symbols: ["aapl"] }),
      newsArticle({ article_id: "l3", symbols: [] }),
      newsArticle({ article_id: "l4", symbols: ["TSLA"] }),
    ])}`
  );
  const fetched = JSON.stringify(articles("s1", "s2"));
  const cases = [
    // [selection, symbol news, loading, Filter box, shown]
    [[], "[]", false, true, ["l1", "l2", "l3", "l4"]],
    [[], fetched, false, true, ["l1", "l2", "l3", "l4"]],
    [["MSFT"], fetched, false, true, ["s1", "s2"]],
    [["MSFT"], fetched, false, false, ["s1", "s2"]],
    [["MSFT", "TSLA"], "[]", false, true, ["l1", "l4"]],
    [["AAPL"], "[]", false, false, ["l1", "l2", "l3", "l4"]],
  ];
  for (const [selection, symbolNews, loading, filterOn, expected] of cases) {
    page.eval(`selectedSymbols = new Set(${JSON.stringify(selection)}); symbolNewsArticles = ${symbolNews};
               isLoadingSymbolNews = ${loading}; filterNewsBySymbol = ${filterOn};`);
    page.window.renderNewsList();
    assert.deepEqual(shownIds(page), expected, JSON.stringify([selection, symbolNews.length, filterOn]));
  }
  page.eval("isLoadingSymbolNews = true");
  page.window.renderNewsList(true);
  const list = page.document.getElementById("news-list");
  assert.equal(list.children.length, 1);
  assert.equal(list.children[0].className, "news-loading");
  assert.equal(list.textContent, "Loading news...");
});

test("the Filter box redraws at once without a flash and saves its state", async () => {
  const page = await loadPage();
  page.eval(`newsArticles = ${JSON.stringify([newsArticle({ article_id: "x", symbols: ["X"] })])}; selectedSymbols = new Set(["Y"])`);
  page.window.renderNewsList();
  assert.deepEqual(shownIds(page), []);
  page.document.getElementById("filter-news-by-symbol").click();
  assert.equal(page.get("filterNewsBySymbol"), false);
  assert.deepEqual(shownIds(page), ["x"]);
  assert.equal(page.document.querySelector("#news-list .new-row"), null);
  await page.settle();
  const saved = page.bridge.invoked("update_settings");
  assert.equal(saved.length, 1);
  assert.equal(saved[0].args.settings.filter_news_by_symbol, false);
});

test("arrow keys step through the live list and wrap at both ends", async () => {
  const page = await loadPage();
  page.eval(`newsArticles = ${JSON.stringify(articles("a", "b", "c", "b"))}`);
  const scrolled = [];
  page.window.Element.prototype.scrollIntoView = function (options) {
    scrolled.push([this.dataset.articleId, JSON.parse(JSON.stringify(options))]);
  };
  const steps = [
    // [selected before, key, selected after]
    [null, "ArrowDown", "a"],
    ["a", "ArrowDown", "b"],
    ["b", "ArrowDown", "c"],
    ["c", "ArrowDown", "b"],
    ["b", "ArrowDown", "c"],
    [null, "ArrowUp", "b"],
    ["a", "ArrowUp", "b"],
    ["c", "ArrowUp", "b"],
    ["gone", "ArrowDown", "a"],
    ["gone", "ArrowUp", "b"],
  ];
  for (const [before, name, after] of steps) {
    page.eval(`selectedNewsItem = ${JSON.stringify(before)}`);
    assert.equal(key(page, name), true, "the key's default is suppressed");
    assert.equal(page.get("selectedNewsItem"), after, `${before} ${name}`);
  }
  assert.deepEqual(shownIds(page).filter((id, i) => items(page)[i].classList.contains("selected")), ["b", "b"]);
  assert.deepEqual(scrolled.at(-1), ["b", { block: "nearest", behavior: "smooth" }]);
  assert.equal(page.document.querySelector("#news-list .new-row"), null, "arrow redraws flash nothing");

  page.eval(`newsArticles = []; selectedNewsItem = null`);
  assert.equal(key(page, "ArrowDown"), true);
  assert.equal(page.get("selectedNewsItem"), null);
});

test("arrows select a live article that the pane does not show: nothing is scrolled", async () => {
  const page = await loadPage();
  page.eval(`newsArticles = ${JSON.stringify(articles("a", "b"))}; symbolNewsArticles = ${JSON.stringify(articles("s"))};
             selectedSymbols = new Set(["AAPL"])`);
  let scrolls = 0;
  page.window.Element.prototype.scrollIntoView = () => scrolls++;
  key(page, "ArrowDown");
  assert.equal(page.get("selectedNewsItem"), "a");
  assert.deepEqual(shownIds(page), ["s"]);
  assert.equal(scrolls, 0);
});

test("one Enter in the focused list opens the selected article once; without a selection it does nothing", async () => {
  const page = await loadPage({ answers: { fetch_article_content: { content: "<p>Body</p>", summary: "" } } });
  // A page-wide Enter handler like the keyboard shortcuts': it must not see the list's press.
  page.document.addEventListener("keydown", (event) => {
    if (event.key === "Enter") page.window.openSelectedNewsArticle();
  });
  page.eval(`newsArticles = ${JSON.stringify(articles("a", "b"))}`);
  const list = page.document.getElementById("news-list");
  assert.equal(key(page, "Enter"), false, "nothing selected: the key is left alone");

  page.window.renderNewsList();
  items(page)[1].querySelector(".news-headline").dispatchEvent(new page.window.MouseEvent("click", { bubbles: true }));
  assert.equal(page.document.activeElement, list, "a click gives the list the focus");
  assert.equal(page.get("selectedNewsItem"), "b");
  page.clock.frame();
  assert.equal(items(page)[1].className, "news-item selected");

  assert.equal(key(page, "Enter"), true);
  assert.deepEqual(page.bridge.invoked("fetch_article_content").map((call) => call.args), [{ articleId: "b" }]);
  await page.settle();
  assert.equal(page.document.getElementById("news-modal-content").innerHTML, "<p>Body</p>");
});

test("an article of the fetched symbol news opens by click and Enter, and by double click", async () => {
  const page = await loadPage();
  page.eval(`newsArticles = ${JSON.stringify(articles("live"))}; symbolNewsArticles = ${JSON.stringify(articles("sym"))};
             selectedSymbols = new Set(["AAPL"])`);
  page.window.renderNewsList();
  const item = items(page)[0];
  item.dispatchEvent(new page.window.MouseEvent("click", { bubbles: true }));
  key(page, "Enter");
  item.dispatchEvent(new page.window.MouseEvent("dblclick", { bubbles: true }));
  assert.deepEqual(page.bridge.invoked("fetch_article_content").map((call) => call.args.articleId), ["sym", "sym"]);
  assert.equal(page.document.getElementById("news-modal-headline").textContent, "Headline sym");

  page.document.getElementById("news-list").dispatchEvent(new page.window.MouseEvent("dblclick", { bubbles: true }));
  assert.equal(page.bridge.invoked("fetch_article_content").length, 2, "a double click outside the items opens nothing");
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
