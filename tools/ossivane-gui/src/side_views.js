// The symbol list, the counters, the news and pattern panes, the status badges and the controls
// that show a choice, drawn from the state.
import {
  FILTER_SETTINGS,
  newsSymbols,
  newsTimeText,
  sameArticleId,
  shownNewsArticles,
  shownPatterns,
  sortedSymbols,
} from "./alert_view.js";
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
} from "./format.js";
import {
  connectionStatus,
  filterNewsBySymbolCheckbox,
  filterPatternsBySymbolCheckbox,
  groupAlertsCheckbox,
  newsConnectionStatus,
  newsList,
  patternConnectionStatus,
  patternList,
  pauseBtn,
  pauseNewsCheckbox,
  pauseNewsLabel,
  statHodCount,
  statLodCount,
  statVolCount,
  statTopCount,
  statBotCount,
  statSqCount,
  statMsqCount,
  statFadeCount,
  statHodRevCount,
  statLodBncCount,
  statOmCount,
  statTotalCount,
  symbolList,
  symbolSearchInput,
  unmuteAllBtn,
} from "./page_elements.js";
import { state } from "./state.js";

const NEW_ROW_MS = 1000;

const STAT_COUNTERS = [
  ["hod_break", statHodCount],
  ["lod_break", statLodCount],
  ["volume_acceleration", statVolCount],
  ["top_reversal", statTopCount],
  ["bottom_reversal", statBotCount],
  ["squeeze", statSqCount],
  ["micro_squeeze", statMsqCount],
  ["fade_entry", statFadeCount],
  ["hod_reversal", statHodRevCount],
  ["lod_bounce", statLodBncCount],
  ["open_momentum", statOmCount],
];

export function renderSymbolList() {
  if (symbolSearchInput.value !== state.symbolSearchQuery) symbolSearchInput.value = state.symbolSearchQuery;
  const query = state.symbolSearchQuery.toLowerCase();
  const fragment = document.createDocumentFragment();
  for (const symbol of sortedSymbols(state.symbolCounts)) {
    if (query && !String(symbol).toLowerCase().includes(query)) continue;
    const item = document.createElement("div");
    item.className = "symbol-item";
    if (state.selectedSymbols.has(symbol)) item.classList.add("selected");
    if (state.mutedSymbols.has(symbol)) item.classList.add("muted");
    item.dataset.symbol = symbol;
    const name = document.createElement("span");
    name.className = "symbol-name";
    name.textContent = symbol;
    const count = document.createElement("span");
    count.className = "symbol-count";
    count.textContent = String(state.symbolCounts.get(symbol));
    item.append(name, count);
    fragment.appendChild(item);
  }
  symbolList.replaceChildren(fragment);
}

export function renderStats() {
  const counts = new Map();
  for (const alert of state.alerts) counts.set(alert.alert_type, (counts.get(alert.alert_type) || 0) + 1);
  for (const [type, element] of STAT_COUNTERS) element.textContent = String(counts.get(type) || 0);
  statTotalCount.textContent = String(state.alerts.length);
}

function paneTextSpan(className, text) {
  const span = document.createElement("span");
  span.className = className;
  span.textContent = text;
  return span;
}

// Shared by both panes. After a second, whatever bears the flash loses it, also an item drawn since.
function fillPaneList(list, fragment, isNew) {
  if (isNew && fragment.firstElementChild) fragment.firstElementChild.classList.add("new-row");
  list.replaceChildren(fragment);
  if (!isNew) return;
  setTimeout(() => {
    for (const item of Array.from(list.getElementsByClassName("new-row"))) item.classList.remove("new-row");
  }, NEW_ROW_MS);
}

function createPatternItem(pattern) {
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
  const fragment = document.createDocumentFragment();
  for (const pattern of shownPatterns(state.patternAlerts, state.selectedSymbols, state.filterPatternsBySymbol)) {
    fragment.appendChild(createPatternItem(pattern));
  }
  fillPaneList(patternList, fragment, frame);
}

export function setSourceBadge(badge, source) {
  const badgeClass = getNewsSourceClass(source);
  badge.setAttribute("class", badgeClass ? `news-source-badge ${badgeClass}` : "news-source-badge");
  badge.textContent = getShortSourceName(source);
}

function createNewsItem(article) {
  const item = document.createElement("div");
  const classes = ["news-item"];
  if (article.is_contract_news === true) classes.push("contract-news");
  if (sameArticleId(article, state.selectedNewsItem)) classes.push("selected");
  item.className = classes.join(" ");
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
  const fragment = document.createDocumentFragment();
  for (const article of shown) fragment.appendChild(createNewsItem(article));
  fillPaneList(newsList, fragment, frame);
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

// The buttons and boxes that show a choice of the alert list and the news pane.
export function renderControls() {
  if (state.isPaused) {
    pauseBtn.classList.add("paused");
    pauseBtn.textContent = `Resume (${state.pausedAlertCount})`;
  } else {
    pauseBtn.classList.remove("paused");
    pauseBtn.textContent = "Pause";
  }
  const buffered = state.pausedNewsArticles.length;
  pauseNewsLabel.textContent = state.isNewsPaused && buffered > 0 ? `Pause (${buffered})` : "Pause";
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
