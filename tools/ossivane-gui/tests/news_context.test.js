"use strict";
// News contexts: marking held alerts, the per-symbol cache for arriving alerts, and contract items.

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, alertRow, newsArticle, newsContext, reportedEvents } = require("./harness");

const MINUTE = 60 * 1000;

const holding = (...alerts) => ({ answers: { get_alerts: alerts } });

// The news marks of the table's rows, top to bottom, as the full render after a frame shows them:
// null for an unmarked alert, else the icon's tooltip (time, headline, keywords, sentiment).
function marks(page) {
  page.clock.frame();
  page.document.querySelector('.time-btn[data-range="0"]').click();
  return Array.from(page.document.querySelectorAll("#alert-tbody tr.alert-row-1"), (row) => {
    const icon = row.querySelector(".news-icon");
    return icon ? icon.getAttribute("title") : null;
  });
}

const newsItems = (page) => {
  page.clock.frame();
  return Array.from(page.document.querySelectorAll("#news-list .news-item"));
};

test("a context without breaking news or without a symbol changes nothing, even with articles", async () => {
  const page = await loadPage(holding(alertRow({ symbol: "AAPL" }), alertRow({ symbol: "" })));
  page.bridge.emit("news-context", newsContext({ has_breaking_news: false }));
  page.bridge.emit("news-context", newsContext({ symbol: "" }));
  assert.equal(page.clock.frames.length, 0, "nothing to draw");
  assert.deepEqual(marks(page), [null, null]);
  assert.equal(newsItems(page).length, 0);
  assert.equal(reportedEvents(page), 2, "each context counts as an event");
  page.bridge.emit("new-alert", alertRow({ symbol: "AAPL", timestamp: "2026-03-10T10:30:00.000-04:00" }));
  assert.deepEqual(marks(page), [null, null, null], "nothing cached for arrivals");
});

test("a context marks held alerts of its exact symbol with its first listed article and redraws the table", async () => {
  const page = await loadPage(
    holding(
      alertRow({ symbol: "AAPL", news_sentiment: -0.9, news_headline: "old", breaking_news_keywords: ["Old"] }),
      alertRow({ symbol: "aapl" }),
      alertRow({ symbol: "MSFT" }),
    ),
  );
  page.bridge.emit(
    "news-context",
    newsContext({
      keywords: ["FDA", "AI"],
      news_sentiment: 0.8,
      articles: [
        {
          provider: "BZ",
          article_id: "b",
          headline: "Listed first",
          article_time: "2026-03-10T14:10:00Z",
          matched_keywords: [],
        },
        {
          provider: "BZ",
          article_id: "a",
          headline: "Newer",
          article_time: "2026-03-10T14:20:00Z",
          matched_keywords: [],
        },
      ],
    }),
  );
  assert.equal(page.document.querySelector("#alert-tbody .alert-row-3"), null, "drawn by the next frame");
  page.clock.frame();
  assert.match(page.document.querySelector("#alert-tbody .alert-row-3").textContent, /Listed first/);
  assert.deepEqual(
    marks(page),
    ["Breaking News (10:10:00)\nListed first\nKeywords: FDA, AI\nSentiment: +0.80", null, null],
    "symbols compare with exact case",
  );
  const keywords = page.document.querySelector("#alert-tbody .news-keywords");
  assert.equal(keywords.textContent, "FDA AI");
});

test("a context without articles marks with its own time; one without sentiment keeps the alert's own", async () => {
  const page = await loadPage(holding(alertRow({ symbol: "AAPL", news_sentiment: -0.75 })));
  page.bridge.emit("news-context", newsContext({ articles: [], keywords: [], news_sentiment: undefined }));
  assert.deepEqual(marks(page), ["Breaking News (10:28:00)\nBreaking news available\nNo keywords\nSentiment: -0.75"]);
  assert.equal(newsItems(page).length, 0, "nothing for the pane");
  page.bridge.emit("new-alert", alertRow({ symbol: "AAPL", news_sentiment: 0.3 }));
  assert.deepEqual(
    marks(page)[0],
    "Breaking News (10:28:00)\nBreaking news available\nNo keywords\nSentiment: +0.30",
    "the cached entry has no sentiment to give either",
  );
});

test("an alert arriving within 60 minutes of its symbol's context is marked on arrival; after that it is not", async () => {
  const cases = [
    // [minutes after the context, marked]
    [0, true],
    [59, true],
    [60, true],
    [61, false],
  ];
  for (const [minutes, marked] of cases) {
    const page = await loadPage();
    page.bridge.emit("news-context", newsContext({ articles: [] }));
    page.clock.spend(minutes * MINUTE);
    page.bridge.emit("new-alert", alertRow({ symbol: "AAPL", news_sentiment: 0.1 }));
    const [mark] = marks(page);
    assert.equal(mark !== null, marked, `${minutes} minutes`);
    if (marked) assert.match(mark, /Breaking news available\nKeywords: FDA\nSentiment: \+0\.80$/);
  }
});

test("a later context replaces the cache entry; other symbols are not marked from it", async () => {
  const page = await loadPage();
  page.bridge.emit("news-context", newsContext({ articles: [] }));
  page.clock.spend(50 * MINUTE);
  page.bridge.emit(
    "news-context",
    newsContext({ articles: [], timestamp: "2026-03-10T15:20:00Z", news_sentiment: undefined }),
  );
  page.clock.spend(50 * MINUTE);
  page.bridge.emit("new-alert", alertRow({ symbol: "AAPL" }));
  page.bridge.emit("new-alert", alertRow({ symbol: "MSFT" }));
  assert.deepEqual(
    marks(page),
    [null, "Recent News (11:20:00)\nBreaking news available\nKeywords: FDA\nSentiment: 0.00"],
    "the newer context's time, and no sentiment to give",
  );
});

test("alerts in the alert pause buffer are left alone; those arriving during the pause are marked from the cache", async () => {
  const page = await loadPage();
  const pause = page.document.getElementById("pause-btn");
  pause.click();
  page.bridge.emit("new-alert", alertRow({ symbol: "AAPL", timestamp: "2026-03-10T10:20:00.000-04:00" }));
  page.bridge.emit("news-context", newsContext({ articles: [] }));
  page.bridge.emit("new-alert", alertRow({ symbol: "AAPL", timestamp: "2026-03-10T10:29:00.000-04:00" }));
  pause.click();
  const [later, earlier] = marks(page);
  assert.equal(earlier, null, "buffered before the context, not marked, also not on resume");
  assert.notEqual(later, null);
});

test("contract items: oldest added first so the newest is on top; ids held or repeated are added once", async () => {
  const page = await loadPage();
  page.bridge.emit("new-news", newsArticle({ article_id: "live" }));
  const article = (id, time, provider = "BZ") => ({
    provider,
    article_id: id,
    headline: `Headline ${id}`,
    article_time: time,
    matched_keywords: ["x"],
  });
  page.bridge.emit(
    "news-context",
    newsContext({
      symbol: "TSLA",
      articles: [
        article("ten", "2026-03-10T10:00:00Z"),
        article("live", "2026-03-10T10:01:00Z"),
        article("ten-five", "2026-03-10T10:05:00.5Z", "dj-rts"),
        article("nine-55", "2026-03-10T09:55:00.000000Z", "XYZ"),
        article("ten", "2026-03-10T10:00:00Z"),
      ],
    }),
  );
  const items = newsItems(page);
  assert.deepEqual(
    items.map((item) => item.dataset.articleId),
    ["ten-five", "ten", "nine-55", "live"],
  );
  const first = items[0];
  assert.equal(first.className, "news-item contract-news new-row");
  assert.equal(first.querySelector(".news-source-badge").getAttribute("class"), "news-source-badge dj");
  assert.deepEqual(
    Array.from(first.querySelectorAll("span"), (span) => span.textContent),
    ["DJ", "TSLA", "Headline ten-five", "2026-03-10 06:05:00"],
  );
  assert.equal(items[2].querySelector(".news-source-badge").textContent, "XYZ");
  assert.equal(reportedEvents(page), 5, "the article, the context and each article it passed on");
  page.bridge.emit("new-alert", alertRow({ symbol: "TSLA" }));
  assert.match(marks(page)[0], /\nHeadline ten\n/, "the first listed, not the newest");
});

test("contract items made while the pane is paused go to its buffer", async () => {
  const page = await loadPage();
  const pause = page.document.getElementById("pause-news");
  pause.click();
  page.bridge.emit("news-context", newsContext());
  assert.equal(newsItems(page).length, 0);
  assert.equal(pause.nextElementSibling.textContent, "Pause (1)");
  page.bridge.emit("news-context", newsContext());
  assert.equal(pause.nextElementSibling.textContent, "Pause (1)", "the buffer counts as held");
  pause.click();
  assert.deepEqual(
    newsItems(page).map((item) => item.dataset.articleId),
    ["ctx-1"],
  );
});
