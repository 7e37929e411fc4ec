"use strict";
// News contexts: marking held alerts, the per-symbol cache for arriving alerts, and contract items.

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, alertRow, newsArticle, newsContext } = require("./harness");

const MINUTE = 60 * 1000;
const NEWS_FIELDS = ["has_breaking_news", "news_headline", "latest_news_ts", "breaking_news_keywords", "news_sentiment"];

function newsFields(alert) {
  const fields = {};
  for (const key of NEWS_FIELDS) if (key in alert) fields[key] = alert[key];
  return fields;
}

const holding = (...alerts) => ({ answers: { get_alerts: alerts } });

test("a context without breaking news or without a symbol changes nothing, even with articles", async () => {
  const page = await loadPage(holding(alertRow({ symbol: "AAPL" }), alertRow({ symbol: "" })));
  const before = page.get("alerts");
  page.bridge.emit("news-context", newsContext({ has_breaking_news: false }));
  page.bridge.emit("news-context", newsContext({ symbol: "" }));
  assert.deepEqual(page.get("alerts"), before);
  assert.equal(page.get("newsContextCache.size"), 0);
  assert.equal(page.get("newsArticles.length"), 0);
  assert.equal(page.get("_diagEventCount"), 2, "each context counts as an event");
  assert.equal(page.clock.frames.length, 0);
});

test("a context marks held alerts of its exact symbol with its first listed article and redraws the table", async () => {
  const page = await loadPage(
    holding(
      alertRow({ symbol: "AAPL", news_sentiment: -0.9, news_headline: "old", breaking_news_keywords: ["Old"] }),
      alertRow({ symbol: "aapl" }),
      alertRow({ symbol: "MSFT" })
    )
  );
  page.spy("renderAlerts");
  page.bridge.emit(
    "news-context",
    newsContext({
      keywords: ["FDA", "AI"],
      news_sentiment: 0.8,
      articles: [
        { provider: "BZ", article_id: "b", headline: "Listed first", article_time: "2026-03-10T14:10:00Z", matched_keywords: [] },
        { provider: "BZ", article_id: "a", headline: "Newer", article_time: "2026-03-10T14:20:00Z", matched_keywords: [] },
      ],
    })
  );
  const alerts = page.get("alerts");
  assert.deepEqual(newsFields(alerts[0]), {
    has_breaking_news: true,
    news_headline: "Listed first",
    latest_news_ts: "2026-03-10T14:10:00Z",
    breaking_news_keywords: ["FDA", "AI"],
    news_sentiment: 0.8,
  });
  assert.deepEqual(newsFields(alerts[1]), { has_breaking_news: false }, "symbols compare with exact case");
  assert.deepEqual(newsFields(alerts[2]), { has_breaking_news: false });
  page.clock.frame();
  assert.ok(page.calls.includes("renderAlerts()"));
  assert.match(page.document.querySelector("#alert-tbody .alert-row-3").textContent, /Listed first/);
});

test("a context without articles marks with its own time; one without sentiment keeps the alert's own", async () => {
  const page = await loadPage(holding(alertRow({ symbol: "AAPL", news_sentiment: -0.75 })));
  page.bridge.emit("news-context", newsContext({ articles: [], keywords: [], news_sentiment: undefined }));
  assert.deepEqual(newsFields(page.get("alerts[0]")), {
    has_breaking_news: true,
    news_headline: "Breaking news available",
    latest_news_ts: "2026-03-10T14:28:00Z",
    breaking_news_keywords: [],
    news_sentiment: -0.75,
  });
  assert.equal(page.get("newsArticles.length"), 0, "nothing for the pane");
  assert.deepEqual(page.get("newsContextCache.get('AAPL')"), {
    headline: "Breaking news available",
    article_time: "2026-03-10T14:28:00Z",
    keywords: [],
    news_sentiment: null,
    received_at: page.get("Date.now()"),
  });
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
    const alert = page.get("alerts[0]");
    assert.equal(alert.has_breaking_news, marked, `${minutes} minutes`);
    assert.equal(alert.news_headline, marked ? "Breaking news available" : undefined);
    assert.equal(alert.news_sentiment, marked ? 0.8 : 0.1);
    assert.equal(page.get("newsContextCache.has('AAPL')"), true, "an old entry stays until replaced");
  }
});

test("a later context replaces the cache entry; other symbols are not marked from it", async () => {
  const page = await loadPage();
  page.bridge.emit("news-context", newsContext({ articles: [] }));
  page.clock.spend(50 * MINUTE);
  page.bridge.emit("news-context", newsContext({ articles: [], timestamp: "2026-03-10T15:20:00Z", news_sentiment: undefined }));
  page.clock.spend(50 * MINUTE);
  page.bridge.emit("new-alert", alertRow({ symbol: "AAPL" }));
  page.bridge.emit("new-alert", alertRow({ symbol: "MSFT" }));
  const [msft, aapl] = page.get("alerts");
  assert.equal(aapl.latest_news_ts, "2026-03-10T15:20:00Z");
  assert.equal("news_sentiment" in aapl, false, "the newer context has no sentiment to give");
  assert.equal(msft.has_breaking_news, false);
});

test("alerts in the alert pause buffer are left alone; those arriving during the pause are marked from the cache", async () => {
  const page = await loadPage();
  const pause = page.document.getElementById("pause-btn");
  pause.click();
  page.bridge.emit("new-alert", alertRow({ symbol: "AAPL", timestamp: "2026-03-10T10:20:00.000-04:00" }));
  page.bridge.emit("news-context", newsContext({ articles: [] }));
  page.bridge.emit("new-alert", alertRow({ symbol: "AAPL", timestamp: "2026-03-10T10:29:00.000-04:00" }));
  pause.click();
  const [later, earlier] = page.get("alerts");
  assert.equal(earlier.has_breaking_news, false, "buffered before the context, not marked, also not on resume");
  assert.equal(later.has_breaking_news, true);
});

test("contract items: oldest added first so the newest is on top; ids held or repeated are added once", async () => {
  const page = await loadPage();
  page.eval(`newsArticles = ${JSON.stringify([newsArticle({ article_id: "live" })])}`);
  page.eval(`pausedNewsArticles = ${JSON.stringify([newsArticle({ article_id: "paused" })])}`);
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
        article("paused", "2026-03-10T10:02:00Z"),
        article("ten", "2026-03-10T10:00:00Z"),
      ],
    })
  );
  const ids = page.get("newsArticles").map((item) => item.article_id);
  assert.deepEqual(ids, ["ten-five", "ten", "nine-55", "live"]);
  assert.deepEqual(page.get("newsArticles[0]"), {
    article_id: "ten-five",
    timestamp: "2026-03-10T10:05:00.5Z",
    source: "ibkr-djnl",
    symbols: ["TSLA"],
    headline: "Headline ten-five",
    is_contract_news: true,
  });
  assert.equal(page.get("newsArticles[2].source"), "XYZ");
  assert.equal(page.get("_diagEventCount"), 4, "the context and each article it passed on");
  assert.equal(page.get("newsContextCache.get('TSLA').headline"), "Headline ten", "the first listed, not the newest");

  page.clock.frame();
  const first = page.document.querySelector("#news-list .news-item");
  assert.equal(first.className, "news-item contract-news new-row");
  assert.equal(first.querySelector(".news-source-badge").getAttribute("class"), "news-source-badge dj");
});

test("contract items made while the pane is paused go to its buffer", async () => {
  const page = await loadPage();
  page.document.getElementById("pause-news").click();
  page.bridge.emit("news-context", newsContext());
  assert.equal(page.get("newsArticles.length"), 0);
  assert.deepEqual(page.get("pausedNewsArticles").map((item) => item.article_id), ["ctx-1"]);
  page.bridge.emit("news-context", newsContext());
  assert.equal(page.get("pausedNewsArticles.length"), 1, "the buffer counts as held");
});
