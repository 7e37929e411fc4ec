// The symbol list, the counters, the news and pattern panes, the status badges and the controls
// that show a choice, drawn from the state.
import { FILTER_SETTINGS } from "../pure/alert_types.js";
import {
  newsSymbols,
  newsTimeText,
  sameArticleId,
  shownNewsArticles,
  shownPatterns,
  sortedSymbols,
} from "../pure/alert_view.js";
import {
  fixed,
  formatTime,
  getNewsSourceClass,
  getPatternDirectionInfo,
  getPatternTierClass,
  getShortSourceName,
  isPresent,
  patternTierLetter,
  patternTypeText,
} from "../pure/format.js";
import {
  connectionStatus,
  filterNewsBySymbolCheckbox,
  filterPatternsBySymbolCheckbox,
  groupAlertsCheckbox,
  keepChildren,
  newsConnectionStatus,
  newsList,
  patternConnectionStatus,
  patternList,
  pauseBtn,
  pauseNewsCheckbox,
  pauseNewsLabel,
  statTotalCount,
  symbolList,
  symbolSearchInput,
  typeCounters,
  unmuteAllBtn,
} from "../base/page_elements.js";
import { expireMark } from "./new_marks.js";
import { state } from "../base/state.js";

// The symbol list's items by symbol, kept from one drawing to the next: a drawing changes only
// the items whose symbol came, went, or changed its count or marks.
const symbolItems = new Map();

function symbolItem(symbol) {
  let item = symbolItems.get(symbol);
  if (!item) {
    item = document.createElement("div");
    item.dataset.symbol = symbol;
    item.append(paneTextSpan("symbol-name", symbol), paneTextSpan("symbol-count", ""));
    symbolItems.set(symbol, item);
  }
  const classes = ["symbol-item"];
  if (state.selectedSymbols.has(symbol)) classes.push("selected");
  if (state.mutedSymbols.has(symbol)) classes.push("muted");
  setText(item, "className", classes.join(" "));
  setText(item.lastChild, "textContent", String(state.symbolCounts.get(symbol)));
  return item;
}

// Writes a text property only when it changes, so an unchanged item costs the engine nothing.
function setText(element, property, text) {
  if (element[property] !== text) element[property] = text;
}

export function renderSymbolList() {
  if (symbolSearchInput.value !== state.symbolSearchQuery) symbolSearchInput.value = state.symbolSearchQuery;
  for (const symbol of symbolItems.keys()) if (!state.symbolCounts.has(symbol)) symbolItems.delete(symbol);
  const query = state.symbolSearchQuery.toLowerCase();
  const wanted = [];
  for (const symbol of sortedSymbols(state.symbolCounts)) {
    if (query && !String(symbol).toLowerCase().includes(query)) continue;
    wanted.push(symbolItem(symbol));
  }
  const shown = symbolList.children;
  if (shown.length !== wanted.length || wanted.some((item, i) => shown[i] !== item))
    symbolList.replaceChildren(...wanted);
}

export function renderStats() {
  for (const [type, element] of typeCounters) setText(element, "textContent", String(state.typeCounts.get(type) || 0));
  setText(statTotalCount, "textContent", String(state.alerts.length));
}

function paneTextSpan(className, text) {
  const span = document.createElement("span");
  span.className = className;
  span.textContent = text;
  return span;
}

// Both panes' items by their record, kept from one drawing to the next: a drawing builds only the
// items of records new to the pane, and moves none of those that stay.
const paneItems = new WeakMap();

// Shared by both panes. The flashed top item is built afresh, so its flash starts over as a new
// item's would; items kept lose a flash they bore. After a second, whatever bears the flash loses
// it, also an item drawn since.
function fillPaneList(list, records, build, isNew) {
  const used = new Set();
  const items = records.map((record, i) => {
    let item = paneItems.get(record);
    if (!item || used.has(item) || (isNew && i === 0)) {
      item = build(record);
      paneItems.set(record, item);
    } else {
      build(record, item);
      item.classList.remove("new-row");
    }
    used.add(item);
    return item;
  });
  if (isNew && items.length > 0) items[0].classList.add("new-row");
  keepChildren(list, items);
  if (!isNew) return;
  expireMark(() => {
    for (const item of Array.from(list.getElementsByClassName("new-row"))) item.classList.remove("new-row");
  });
}

// Builds a pattern's item; an item built before stays as it is.
function createPatternItem(pattern, built = null) {
  if (built) return built;
  const item = document.createElement("div");
  item.className = "pattern-item";
  item.dataset.symbol = pattern.symbol ?? "";
  const direction = getPatternDirectionInfo(pattern.direction);
  item.append(
    paneTextSpan("pattern-symbol", pattern.symbol ?? ""),
    paneTextSpan(`pattern-direction ${direction.class}`, direction.symbol),
    paneTextSpan("pattern-type", patternTypeText(pattern.pattern_type)),
    paneTextSpan("pattern-price", `@$${fixed(pattern.entry_price, 2)}`),
    paneTextSpan(`pattern-tier ${getPatternTierClass(pattern.tier)}`, patternTierLetter(pattern.tier)),
    paneTextSpan("pattern-time", formatTime(pattern.timestamp)),
  );
  return item;
}

// Drawn by the frame after a pattern arrived: the newest item flashes.
export function renderPatternList({ frame }) {
  const shown = shownPatterns(state.patternAlerts, state.selectedSymbols, state.filterPatternsBySymbol);
  fillPaneList(patternList, shown, createPatternItem, frame);
}

export function setSourceBadge(badge, source) {
  const badgeClass = getNewsSourceClass(source);
  badge.setAttribute("class", badgeClass ? `news-source-badge ${badgeClass}` : "news-source-badge");
  badge.textContent = getShortSourceName(source);
}

// Builds an article's item, or brings the selection mark of one built before up to date.
function createNewsItem(article, built = null) {
  const item = built || document.createElement("div");
  const classes = ["news-item"];
  if (article.is_contract_news === true) classes.push("contract-news");
  if (sameArticleId(article, state.selectedNewsItem)) classes.push("selected");
  setText(item, "className", classes.join(" "));
  if (built) return built;
  item.dataset.articleId = isPresent(article.article_id) ? String(article.article_id) : "";
  const badge = document.createElement("span");
  setSourceBadge(badge, article.source);
  item.append(
    badge,
    paneTextSpan("news-symbols", newsSymbols(article).slice(0, 3).join(", ")),
    paneTextSpan("news-headline", isPresent(article.headline) ? String(article.headline) : ""),
    paneTextSpan("news-time", newsTimeText(article)),
  );
  return item;
}

// Drawn by the frame after an article arrived or the selection moved: the top item flashes.
export function renderNewsList({ frame }) {
  if (state.isLoadingSymbolNews) {
    const loading = document.createElement("div");
    loading.className = "news-loading";
    loading.textContent = "Loading news...";
    newsList.replaceChildren(loading);
    return;
  }
  const shown = shownNewsArticles({
    newsArticles: state.newsArticles,
    symbolNewsArticles: state.symbolNewsArticles,
    selected: state.selectedSymbols,
    byFilter: state.filterNewsBySymbol,
  });
  fillPaneList(newsList, shown, createNewsItem, frame);
}

// Scrolls the selected article's item into view, when the pane shows it.
export function revealSelectedNewsItem() {
  const id = state.selectedNewsItem;
  if (!isPresent(id)) return;
  const wanted = String(id);
  for (const item of newsList.children) {
    if (item.dataset.articleId === wanted) {
      item.scrollIntoView({ block: "nearest", behavior: "smooth" });
      return;
    }
  }
}

// Shared by both pane badges: only the exact classes, never the alert stream's badge text.
function setPaneStatusBadge(badge, connected) {
  badge.textContent = connected ? "Connected" : "Disconnected";
  badge.setAttribute("class", connected ? "status connected small" : "status disconnected small");
}

function setStatusBadge(text, classes) {
  connectionStatus.textContent = text;
  connectionStatus.setAttribute("class", classes);
}

export function renderBadges() {
  setPaneStatusBadge(patternConnectionStatus, state.patternsConnected);
  setPaneStatusBadge(newsConnectionStatus, state.newsConnected);
  const connection = state.connection;
  if (connection === "reconnecting") {
    setStatusBadge("Reconnecting...", "status reconnecting");
    return;
  }
  if (!connection.connected) {
    setStatusBadge("Disconnected", "status disconnected");
    return;
  }
  connectionStatus.replaceChildren();
  if (connection.protocol !== null) {
    const line = document.createElement("span");
    line.className = "status-protocol";
    line.textContent = connection.protocol;
    connectionStatus.appendChild(line);
  }
  connectionStatus.appendChild(document.createTextNode("Connected"));
  connectionStatus.setAttribute("class", "status connected");
}

// The two pause controls with what their pauses hold back: drawn by the frame after a held
// arrival, and with the other controls.
export function renderPauseLabels() {
  pauseBtn.classList.toggle("paused", state.isPaused);
  setText(pauseBtn, "textContent", state.isPaused ? `Resume (${state.pausedAlertCount})` : "Pause");
  const buffered = state.pausedNewsArticles.length;
  setText(pauseNewsLabel, "textContent", state.isNewsPaused && buffered > 0 ? `Pause (${buffered})` : "Pause");
}

// The buttons and boxes that show a choice of the alert list and the news pane.
export function renderControls() {
  renderPauseLabels();
  pauseNewsCheckbox.checked = state.isNewsPaused;
  groupAlertsCheckbox.checked = state.groupingEnabled;

  if (state.mutedSymbols.size > 0) {
    unmuteAllBtn.textContent = `Unmute (${state.mutedSymbols.size})`;
    unmuteAllBtn.style.display = "inline-block";
  } else {
    unmuteAllBtn.style.display = "none";
  }

  for (const header of document.querySelectorAll(".alert-table th.sortable")) {
    header.classList.remove("sorted", "desc");
    if (header.dataset.sort === state.sortColumn) {
      header.classList.add("sorted");
      if (state.sortDirection === "desc") header.classList.add("desc");
    }
  }
  for (const button of document.querySelectorAll(".time-btn")) {
    button.classList.toggle("active", (parseInt(button.dataset.range, 10) || 0) === state.timeRangeMinutes);
  }
}

// The filter boxes as the filters stand: after start-up's stored settings and the all/none buttons.
export function renderFilterBoxes() {
  for (const { flag, boxId } of FILTER_SETTINGS) document.getElementById(boxId).checked = state.filters[flag];
  for (const radio of document.querySelectorAll('input[name="float-filter"]')) {
    if (Number(radio.value) === state.filters.max_float) radio.checked = true;
  }
  filterNewsBySymbolCheckbox.checked = state.filterNewsBySymbol;
  filterPatternsBySymbolCheckbox.checked = state.filterPatternsBySymbol;
}
