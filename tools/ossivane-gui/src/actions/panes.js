// What the pattern and news streams change, and the news pane's choices: state changes and render
// requests, no drawing.
import { invoke } from "../base/bridge.js";
import { isNonEmpty, isPresent, newsKey, parseDateTime, providerCodeToSource } from "../pure/format.js";
import { sameArticleId, tableView } from "../pure/alert_view.js";
import { renderNow, scheduleRender } from "../base/scheduler.js";
import { saveFilterSettings } from "./settings.js";
import { state } from "../base/state.js";

const MAX_PATTERN_ALERTS = 100;
const MAX_NEWS_ARTICLES = 200;
const NEWS_CONTEXT_TTL_MS = 60 * 60 * 1000;
const NO_ARTICLE_HEADLINE = "Breaking news available";
const SYMBOL_NEWS_LIMIT = 50;
// Numbers the symbol news requests: only the answer to the newest one is shown.
let symbolNewsRequest = 0;

export function addPatternAlert(pattern) {
  state.eventCount++;
  state.patternAlerts.unshift(pattern);
  if (state.patternAlerts.length > MAX_PATTERN_ALERTS) state.patternAlerts.length = MAX_PATTERN_ALERTS;
  scheduleRender("patterns");
}

export function setPatternConnectionStatus(connected) {
  state.patternsConnected = connected === true;
  renderNow("badges");
}

export function setNewsConnectionStatus(connected) {
  state.newsConnected = connected === true;
  renderNow("badges");
}

export function setPatternFilter(on) {
  state.filterPatternsBySymbol = on;
  renderNow("patterns");
  saveFilterSettings();
}

function markAlertWithNews(alert, news) {
  alert.has_breaking_news = true;
  alert.news_headline = news.headline;
  alert.latest_news_ts = news.article_time;
  alert.breaking_news_keywords = news.keywords.slice();
  if (isPresent(news.news_sentiment)) alert.news_sentiment = news.news_sentiment;
}

export function handleNewsContext(context) {
  state.eventCount++;
  if (!context || context.has_breaking_news !== true || !isNonEmpty(context.symbol)) return;
  const symbol = context.symbol;
  const articles = Array.isArray(context.articles) ? context.articles : [];
  const top = articles.length > 0 ? articles[0] : null;
  const entry = {
    headline: top ? top.headline : NO_ARTICLE_HEADLINE,
    article_time: top ? top.article_time : context.timestamp,
    keywords: Array.isArray(context.keywords) ? context.keywords.slice() : [],
    news_sentiment: isPresent(context.news_sentiment) ? context.news_sentiment : null,
    received_at: Date.now(),
  };
  state.newsContextCache.set(symbol, entry);

  let marked = false;
  for (const alert of state.alerts) {
    if (alert.symbol !== symbol) continue;
    markAlertWithNews(alert, entry);
    marked = true;
  }
  // Drawn in its place among the arrivals of this frame: the table as it stands now, then those after.
  if (marked && state.groupingEnabled) scheduleRender("alerts");
  else if (marked) {
    state.alertArrivals.push({ redraw: tableView(state, Date.now()) });
    scheduleRender("arrivals");
  }

  if (articles.length === 0) return;
  const held = new Set();
  for (const article of state.newsArticles) held.add(String(article.article_id));
  for (const article of state.pausedNewsArticles) held.add(String(article.article_id));
  // Oldest first, so the newest ends at the top; an unreadable time counts as the oldest.
  const timeOf = (article) => {
    const time = parseDateTime(article.article_time).getTime();
    return Number.isNaN(time) ? -Infinity : time;
  };
  const ordered = articles
    .map((article) => ({ article, time: timeOf(article) }))
    .sort((x, y) => (x.time === y.time ? 0 : x.time < y.time ? -1 : 1));
  for (const { article } of ordered) {
    const id = String(article.article_id);
    if (held.has(id)) continue;
    held.add(id);
    addNewsArticle(contractNewsItem(article, symbol));
  }
}

function contractNewsItem(article, symbol) {
  return {
    article_id: article.article_id,
    timestamp: article.article_time,
    source: providerCodeToSource(article.provider),
    symbols: [symbol],
    headline: article.headline,
    is_contract_news: true,
  };
}

// A fresh news context of the alert's symbol marks the alert as it arrives.
export function applyCachedNewsContext(alert) {
  const entry = state.newsContextCache.get(alert.symbol);
  if (!entry) return;
  if (Date.now() - entry.received_at > NEWS_CONTEXT_TTL_MS) return;
  markAlertWithNews(alert, entry);
}

export function addNewsArticle(article) {
  state.eventCount++;
  if (state.isNewsPaused) {
    state.pausedNewsArticles.unshift(article);
    scheduleRender("pause");
    return;
  }
  state.newsArticles.unshift(article);
  if (state.newsArticles.length > MAX_NEWS_ARTICLES) state.newsArticles.length = MAX_NEWS_ARTICLES;
  scheduleRender("news");
}

// History articles not already held go in front of the live list; answers how many.
export function takeNewsHistory(history) {
  const present = new Set(state.newsArticles.map(newsKey));
  const taken = history.filter((article) => !present.has(newsKey(article)));
  if (taken.length > 0) {
    state.newsArticles = taken.concat(state.newsArticles);
    renderNow("news");
  }
  return taken.length;
}

export function setNewsPaused(paused) {
  state.isNewsPaused = paused;
  if (!state.isNewsPaused && state.pausedNewsArticles.length > 0) {
    state.newsArticles = state.pausedNewsArticles.concat(state.newsArticles).slice(0, MAX_NEWS_ARTICLES);
    state.pausedNewsArticles = [];
    renderNow("news");
  }
  renderNow("controls");
}

export function setNewsFilter(on) {
  state.filterNewsBySymbol = on;
  renderNow("news");
  saveFilterSettings();
}

export function selectNewsItem(id) {
  state.selectedNewsItem = id;
  scheduleRender("news");
}

// Arrows walk the live list whatever the pane shows, wrapping at both ends.
export function stepNewsSelection(step) {
  const list = state.newsArticles;
  if (list.length === 0) return;
  const at = list.findIndex((article) => sameArticleId(article, state.selectedNewsItem));
  let next;
  if (at < 0) next = step > 0 ? 0 : list.length - 1;
  else next = (at + step + list.length) % list.length;
  state.selectedNewsItem = list[next].article_id;
  renderNow("news");
}

export function findNewsArticle(id) {
  if (!isPresent(id)) return null;
  return (
    state.newsArticles.find((article) => sameArticleId(article, id)) ||
    state.symbolNewsArticles.find((article) => sameArticleId(article, id)) ||
    null
  );
}

// An answer still on its way is for a selection the user has left.
export function cancelSymbolNewsRequest() {
  symbolNewsRequest++;
  state.isLoadingSymbolNews = false;
}

export async function fetchSymbolNews() {
  const request = ++symbolNewsRequest;
  if (state.selectedSymbols.size === 0) {
    state.symbolNewsArticles = [];
    state.isLoadingSymbolNews = false;
    renderNow("news");
    return;
  }
  state.isLoadingSymbolNews = true;
  renderNow("news");
  let articles;
  try {
    articles = await invoke("fetch_news_for_symbols", {
      symbols: Array.from(state.selectedSymbols),
      limit: SYMBOL_NEWS_LIMIT,
    });
  } catch (error) {
    console.error("Failed to fetch symbol news:", error);
    articles = [];
  }
  if (request !== symbolNewsRequest) return;
  state.symbolNewsArticles = Array.isArray(articles) ? articles : [];
  state.isLoadingSymbolNews = false;
  renderNow("news");
}
