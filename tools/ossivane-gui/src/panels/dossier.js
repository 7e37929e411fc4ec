// The symbol dossier: a symbol's profile, its alert and news histories page by page, and its chart.
import { setDossierSymbol } from "../actions/alerts.js";
import { invoke } from "../base/bridge.js";
import { destroyChart, loadChart, setChartAlert } from "./chart.js";
import {
  classToken,
  errorText,
  formatAlertType,
  formatDateTime,
  formatNumber,
  getNewsSourceClass,
  isNonEmpty,
  isNumber,
  isPresent,
  textOrDash,
} from "../pure/format.js";
import {
  dossierAlertCount,
  dossierAlerts,
  dossierContent,
  dossierLoadMoreAlerts,
  dossierLoadMoreNews,
  dossierLoading,
  dossierNews,
  dossierNewsCount,
  dossierPanel,
  dossierProfile,
  dossierSearchInput,
  dossierSymbolTitle,
} from "../base/page_elements.js";
import { openNewsModal } from "./reader.js";
import { state } from "../base/state.js";

const DOSSIER_PAGE_SIZE = 50;

let dossierAlertPage = 1;
let dossierNewsPage = 1;
let dossierAlertPages = 0;
let dossierNewsPages = 0;
// Numbers the openings: answers for an opening that another opening or closing overtook are dropped.
let dossierOpening = 0;
// The page request of each history on its way (a token), so a second click asks for nothing.
const morePending = { alerts: null, news: null };

function dossierElement(tag, className, text) {
  const element = document.createElement(tag);
  if (className) element.className = className;
  if (text !== undefined) element.textContent = text;
  return element;
}

function renderDossierProfile(profile) {
  if (!profile || typeof profile !== "object") throw new Error("profile missing");
  if (!isNumber(profile.total_alerts)) throw new Error("profile without total_alerts");
  if (!isNumber(profile.total_news)) throw new Error("profile without total_news");
  const cap = profile.market_cap;
  const ratio = profile.last_reverse_split_ratio;
  let reverseSplit = "-";
  if (isNonEmpty(profile.last_reverse_split)) {
    reverseSplit = formatDateTime(profile.last_reverse_split);
    if (isPresent(ratio) && ratio !== 0) reverseSplit += ` (${String(ratio)}:1)`;
  }
  const items = [
    ["Company", textOrDash(profile.company_name)],
    ["Sector", textOrDash(profile.sector)],
    ["Industry", textOrDash(profile.industry)],
    ["Country", textOrDash(profile.country)],
    ["ETF", profile.is_etf === true ? "Yes" : "No"],
    ["Float", formatNumber(profile.float_shares)],
    ["Shares Out", formatNumber(profile.shares_outstanding)],
    ["Market Cap", isPresent(cap) && cap !== 0 ? `$${formatNumber(cap)}` : "-"],
    ["Shortable", formatNumber(profile.shortable_shares)],
    ["R/S", reverseSplit],
    ["Total Alerts", profile.total_alerts.toLocaleString()],
    ["Total News", profile.total_news.toLocaleString()],
    ["First Alert", isNonEmpty(profile.first_alert) ? formatDateTime(profile.first_alert) : "-"],
    ["Last Alert", isNonEmpty(profile.last_alert) ? formatDateTime(profile.last_alert) : "-"],
  ];
  dossierProfile.replaceChildren(
    ...items.map(([label, value], index) => {
      const item = dossierElement("div", index === 0 ? "dossier-profile-item full-width" : "dossier-profile-item");
      item.append(dossierElement("span", "label", label), dossierElement("span", "value", value));
      return item;
    }),
  );
}

// Checked before anything is shown: a page that cannot be drawn fails the load as a whole.
function checkDossierPage(page, listKey) {
  if (!page || typeof page !== "object" || !Array.isArray(page[listKey])) {
    throw new Error(`${listKey} page without its ${listKey} list`);
  }
}

function dossierAlertItem(alert) {
  const item = dossierElement("div", "dossier-alert-item");
  const type = formatAlertType(alert.alert_type);
  const move = alert.percent_move;
  const moveElement = dossierElement(
    "span",
    move >= 0 ? "move positive" : "move negative",
    `${move >= 0 ? "+" : ""}${move.toFixed(1)}%`,
  );
  const price = dossierElement("span", "dossier-alert-price", `$${alert.price.toFixed(2)} `);
  price.append(moveElement);
  const tier = dossierElement("span", "tier-badge", String(alert.quality_tier));
  tier.classList.add(classToken("tier-", alert.quality_tier));
  item.append(
    dossierElement("span", "dossier-alert-time", formatDateTime(alert.timestamp)),
    dossierElement("span", type.class ? `type-badge ${type.class}` : "type-badge", String(type.text ?? "")),
    price,
    tier,
  );
  return item;
}

function renderDossierAlerts(page, append) {
  checkDossierPage(page, "alerts");
  for (const alert of page.alerts) {
    if (!alert || !isNumber(alert.price) || !isNumber(alert.percent_move) || !isNonEmpty(alert.quality_tier)) {
      throw new Error("alert without price, percent_move or quality_tier");
    }
  }
  dossierAlertPage = page.page;
  dossierAlertPages = page.pages;
  dossierAlertCount.textContent = `(${page.total})`;
  const items = page.alerts.map(dossierAlertItem);
  if (append) dossierAlerts.append(...items);
  else dossierAlerts.replaceChildren(...items);
  dossierLoadMoreAlerts.style.display = page.page < page.pages ? "block" : "none";
}

function dossierNewsItem(article) {
  const item = dossierElement("div", "dossier-news-item");
  item.setAttribute("data-article-id", isPresent(article.article_id) ? String(article.article_id) : "");
  const meta = dossierElement("div", "dossier-news-meta");
  const source = isPresent(article.source) ? String(article.source) : "";
  const sourceClass = getNewsSourceClass(article.source);
  meta.append(
    dossierElement("span", "", formatDateTime(article.timestamp)),
    dossierElement("span", sourceClass ? `news-source-badge ${sourceClass}` : "news-source-badge", source),
  );
  const headline = isPresent(article.headline) ? String(article.headline) : "";
  item.append(meta, dossierElement("div", "dossier-news-headline", headline));
  return item;
}

function renderDossierNews(page, append) {
  checkDossierPage(page, "articles");
  dossierNewsPage = page.page;
  dossierNewsPages = page.pages;
  dossierNewsCount.textContent = `(${page.total})`;
  const items = page.articles.filter((article) => article).map(dossierNewsItem);
  if (append) dossierNews.append(...items);
  else dossierNews.replaceChildren(...items);
  dossierLoadMoreNews.style.display = page.page < page.pages ? "block" : "none";
}

export async function openSymbolDossier(symbol, alertTimestamp = null, alertPrice = null) {
  if (!isNonEmpty(symbol)) return;
  const name = String(symbol).toUpperCase().trim();
  if (name === "") return;
  const opening = ++dossierOpening;
  setDossierSymbol(name);
  dossierAlertPage = 1;
  dossierNewsPage = 1;
  morePending.alerts = null;
  morePending.news = null;

  dossierSymbolTitle.textContent = name;
  dossierLoading.textContent = "Loading...";
  dossierLoading.style.display = "block";
  dossierContent.style.display = "none";
  dossierAlerts.replaceChildren();
  dossierNews.replaceChildren();
  dossierLoadMoreAlerts.style.display = "none";
  dossierLoadMoreNews.style.display = "none";
  dossierPanel.classList.remove("hidden");

  setChartAlert(alertTimestamp, alertPrice);

  try {
    const profile = await invoke("fetch_symbol_profile", { symbol: name });
    if (opening !== dossierOpening) return;
    renderDossierProfile(profile);
    const alertPage = await invoke("fetch_symbol_alerts", { symbol: name, page: 1, perPage: DOSSIER_PAGE_SIZE });
    if (opening !== dossierOpening) return;
    renderDossierAlerts(alertPage, false);
    const newsPage = await invoke("fetch_symbol_news", { symbol: name, page: 1, perPage: DOSSIER_PAGE_SIZE });
    if (opening !== dossierOpening) return;
    renderDossierNews(newsPage, false);
  } catch (error) {
    if (opening !== dossierOpening) return;
    dossierLoading.textContent = `Failed to load: ${errorText(error)}`;
    console.error("Failed to load dossier:", error);
    return;
  }
  dossierLoading.style.display = "none";
  dossierContent.style.display = "block";
  loadChart(name);
}

export function closeSymbolDossier() {
  dossierOpening++;
  morePending.alerts = null;
  morePending.news = null;
  destroyChart();
  setChartAlert(null, null);
  dossierPanel.classList.add("hidden");
  setDossierSymbol(null);
}

// One routine for both histories; a page whose dossier was left or reopened meanwhile is dropped.
export async function loadMoreDossierHistory(kind) {
  const isAlerts = kind === "alerts";
  const shown = isAlerts ? dossierAlertPage : dossierNewsPage;
  const pages = isAlerts ? dossierAlertPages : dossierNewsPages;
  if (state.dossierSymbol === null || shown >= pages || morePending[kind] !== null) return;
  const token = {};
  morePending[kind] = token;
  const opening = dossierOpening;
  try {
    const page = await invoke(isAlerts ? "fetch_symbol_alerts" : "fetch_symbol_news", {
      symbol: state.dossierSymbol,
      page: shown + 1,
      perPage: DOSSIER_PAGE_SIZE,
    });
    if (opening !== dossierOpening) return;
    if (isAlerts) renderDossierAlerts(page, true);
    else renderDossierNews(page, true);
  } catch (error) {
    if (opening !== dossierOpening) return;
    console.error(isAlerts ? "Failed to load more alerts:" : "Failed to load more news:", error);
  } finally {
    if (morePending[kind] === token) morePending[kind] = null;
  }
}

export function onDossierNewsClick(event) {
  const item = event.target instanceof Element ? event.target.closest(".dossier-news-item") : null;
  if (!item || !dossierNews.contains(item)) return;
  const articleId = item.getAttribute("data-article-id") || "";
  if (articleId === "") return;
  const headline = item.querySelector(".dossier-news-headline");
  const badge = item.querySelector(".news-source-badge");
  const time = item.querySelector(".dossier-news-meta > span");
  openNewsModal({
    article_id: articleId,
    headline: headline ? headline.textContent : "",
    source: badge ? badge.textContent : "",
    symbols: [state.dossierSymbol],
    timestamp: time ? time.textContent : "",
    url: null,
    summary: null,
  });
}

export function onDossierSearchKeyDown(event) {
  if (event.key !== "Enter") return;
  event.preventDefault();
  const text = dossierSearchInput.value.trim();
  if (text === "") return;
  openSymbolDossier(text);
  dossierSearchInput.value = "";
  dossierSearchInput.blur();
}

export function isDossierOpen() {
  return !dossierPanel.classList.contains("hidden");
}
