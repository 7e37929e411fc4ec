// What the alert stream and the user's choices change in the alert list: state changes and render
// requests, no drawing.
import { FILTER_SETTINGS } from "../pure/alert_types.js";
import { alertLimit, MAX_TABLE_ROWS, passesFilter, pruneArrivals, sortedSymbols, viewOf } from "../pure/alert_view.js";
import { invoke } from "../base/bridge.js";
import { alertKey, isNonEmpty } from "../pure/format.js";
import { applyCachedNewsContext, cancelSymbolNewsRequest, fetchSymbolNews } from "./panes.js";
import { renderNow, scheduleRender } from "../base/scheduler.js";
import { saveFilterSettings } from "./settings.js";
import { state } from "../base/state.js";

function step(counts, key, by) {
  const count = (counts.get(key) || 0) + by;
  if (count > 0) counts.set(key, count);
  else counts.delete(key);
}

// One alert more (by 1) or less (by -1) in the held list's counts.
function countAlert(alert, by) {
  step(state.symbolCounts, alert.symbol, by);
  step(state.typeCounts, alert.alert_type, by);
}

// Replaces the held list, newest first, keeping the counts in step.
export function setAlerts(list) {
  state.alerts = list;
  state.symbolCounts.clear();
  state.typeCounts.clear();
  for (const alert of list) countAlert(alert, 1);
}

// Drops the oldest held alerts beyond the bound.
function trimAlerts() {
  const limit = alertLimit(state.currentSettings);
  if (state.alerts.length <= limit) return;
  for (const dropped of state.alerts.splice(limit)) countAlert(dropped, -1);
}

// The start-up list's alerts whose announcements may still be on their way, by key, as the host
// wrote them: the host answers a command ahead of the events it holds, so an alert stored just
// before the list was copied can be announced after the list arrived. Those come first, in order,
// each the very record listed; the first other arrival, or a Clear, ends the wait.
let listedNotYetAnnounced = null;

export function awaitLateAnnouncements(list) {
  listedNotYetAnnounced =
    list.length > 0 ? new Map(list.map((alert) => [alertKey(alert), JSON.stringify(alert)])) : null;
}

// Whether this arrival is the late announcement of an alert the start-up list already held.
function announcedLate(alert) {
  if (listedNotYetAnnounced === null) return false;
  const key = alertKey(alert);
  if (listedNotYetAnnounced.get(key) === JSON.stringify(alert)) {
    listedNotYetAnnounced.delete(key);
    return true;
  }
  listedNotYetAnnounced = null;
  return false;
}

export function addAlert(alert) {
  state.eventCount++;
  if (announcedLate(alert)) return;
  applyCachedNewsContext(alert);

  if (state.isPaused) {
    // Only the newest L can survive the resume, so the buffer keeps no more than that.
    const limit = alertLimit(state.currentSettings);
    state.pausedAlerts.unshift(alert);
    if (state.pausedAlerts.length > limit) state.pausedAlerts.length = limit;
    state.pausedAlertCount++;
    scheduleRender("pause");
    return;
  }

  state.alerts.unshift(alert);
  countAlert(alert, 1);
  trimAlerts();
  scheduleRender("symbols", "stats");
  if (state.groupingEnabled) {
    scheduleRender("alerts");
    return;
  }
  if (!passesFilter(alert, viewOf(state, Date.now()))) return;
  state.alertArrivals.push({ alert });
  // A window that draws no frames (hidden, minimised) keeps no more than the table could show.
  if (state.alertArrivals.length > 2 * MAX_TABLE_ROWS) state.alertArrivals = pruneArrivals(state.alertArrivals);
  scheduleRender("arrivals");
}

// Events the host dropped from its queue under a flood, older than what the page would keep: they
// count as arrivals (the event rate, and for alerts while paused the Resume count) without being held.
export function countSkippedEvents(count, alerts) {
  if (!Number.isInteger(count) || count <= 0) return;
  state.eventCount += count;
  if (alerts && state.isPaused) {
    state.pausedAlertCount += count;
    scheduleRender("pause");
  }
}

// The events counted since the last call: the diagnostics' rate report.
export function takeEventCount() {
  const count = state.eventCount;
  state.eventCount = 0;
  return count;
}

// The alerts and redraws queued for the table since it last drew, handed over once.
export function takeArrivals() {
  const queue = state.alertArrivals;
  state.alertArrivals = [];
  return queue;
}

// History alerts not already held go in front of the held list, as it stands now: alerts announced
// meanwhile count as held. Answers how many were taken.
export function takeAlertHistory(history) {
  const present = new Set(state.alerts.map(alertKey));
  const taken = history.filter((alert) => !present.has(alertKey(alert)));
  if (taken.length > 0) {
    setAlerts(taken.concat(state.alerts));
    renderNow("stats", "symbols", "alerts");
  }
  return taken.length;
}

export function togglePause() {
  state.isPaused = !state.isPaused;
  state.pausedAlertCount = 0;
  if (!state.isPaused && state.pausedAlerts.length > 0) {
    setAlerts(state.pausedAlerts.concat(state.alerts));
    trimAlerts();
    state.pausedAlerts = [];
    renderNow("controls", "stats", "symbols", "alerts");
    return;
  }
  renderNow("controls");
}

export async function clearAlerts() {
  try {
    await invoke("clear_alerts");
  } catch (error) {
    // The alerts stay, here and in the program: say why, as a failed settings save does.
    console.error("Failed to clear alerts:", error);
    window.alert(`Failed to clear alerts: ${error}`);
    return;
  }
  setAlerts([]);
  listedNotYetAnnounced = null;
  state.pausedAlerts = [];
  state.selectedSymbols.clear();
  state.lastClickedSymbol = null;
  cancelSymbolNewsRequest();
  state.symbolSearchQuery = "";
  state.isPaused = false;
  state.pausedAlertCount = 0;
  renderNow("controls", "stats", "symbols", "alerts", "news", "patterns");
}

export function setConnectionStatus(status) {
  const isObject = typeof status === "object" && status !== null;
  const connected = isObject ? status.connected === true : status === true;
  const protocol = isObject && isNonEmpty(status.protocol) ? String(status.protocol) : null;
  console.log("Alerts connection status:", connected ? "Connected" : "Disconnected", protocol ?? "");
  state.connection = { connected, protocol };
  renderNow("badges");
}

export async function reconnectAlerts() {
  console.log("Manual reconnect requested");
  state.connection = "reconnecting";
  renderNow("badges");
  try {
    await invoke("reconnect");
  } catch (error) {
    console.error("Reconnect failed:", error);
    state.connection = { connected: false, protocol: null };
    renderNow("badges");
  }
}

export async function setAlwaysOnTop(enabled) {
  try {
    await invoke("set_always_on_top", { enabled });
  } catch (error) {
    console.error("Failed to set always-on-top:", error);
  }
}

export function sortBy(column) {
  if (column === state.sortColumn) {
    state.sortDirection = state.sortDirection === "asc" ? "desc" : "asc";
  } else {
    state.sortColumn = column;
    state.sortDirection = "desc";
  }
  renderNow("controls", "alerts");
}

export function setGrouping(on) {
  state.groupingEnabled = on;
  renderNow("controls", "alerts");
}

export function toggleGroupExpanded(key) {
  if (state.expandedGroups.has(key)) state.expandedGroups.delete(key);
  else state.expandedGroups.add(key);
  renderNow("alerts");
}

export function setAllFilterFlags(on) {
  for (const { flag } of FILTER_SETTINGS) state.filters[flag] = on;
  state.filters.max_float = 0;
  renderNow("filters", "alerts");
  saveFilterSettings();
}

export function setFilterFlag(flag, on) {
  state.filters[flag] = on;
  renderNow("alerts");
  saveFilterSettings();
}

export function setMaxFloat(limit) {
  state.filters.max_float = limit;
  state.bannerDismissed = false;
  renderNow("filters", "alerts");
  saveFilterSettings();
}

export function dismissFilterBanner() {
  state.bannerDismissed = true;
  renderNow("banner");
}

export function setTimeRange(minutes) {
  state.timeRangeMinutes = minutes;
  renderNow("controls", "alerts");
}

// Plain click: this symbol alone, or none when it was the only one; Ctrl: add or remove it;
// Shift: the range from the last clicked symbol, added to the selection with Ctrl.
export function handleSymbolClick(symbol, { shiftKey, ctrlKey }) {
  const all = sortedSymbols(state.symbolCounts);
  const selected = state.selectedSymbols;
  if (shiftKey && state.lastClickedSymbol !== null) {
    const anchorIndex = all.indexOf(state.lastClickedSymbol);
    const clickIndex = all.indexOf(symbol);
    const from = anchorIndex < 0 ? 0 : Math.min(anchorIndex, clickIndex);
    const to = anchorIndex < 0 ? clickIndex : Math.max(anchorIndex, clickIndex);
    const range = clickIndex < 0 ? [symbol] : all.slice(from, to + 1);
    if (!ctrlKey) selected.clear();
    for (const member of range) selected.add(member);
  } else if (ctrlKey) {
    if (selected.has(symbol)) selected.delete(symbol);
    else selected.add(symbol);
    state.lastClickedSymbol = symbol;
  } else {
    const onlyThis = selected.size === 1 && selected.has(symbol);
    selected.clear();
    if (!onlyThis) selected.add(symbol);
    state.lastClickedSymbol = symbol;
  }
  scheduleRender("symbols", "alerts", "news", "patterns");
  fetchSymbolNews();
}

export function clearSymbolSelection() {
  state.selectedSymbols.clear();
  state.lastClickedSymbol = null;
  cancelSymbolNewsRequest();
  state.symbolNewsArticles = [];
  scheduleRender("symbols", "alerts", "news", "patterns");
}

export function setSymbolSearch(query) {
  state.symbolSearchQuery = query;
  renderNow("symbols");
}

function muteChanged() {
  renderNow("controls", "symbols", "alerts");
}

export function toggleMute(symbol) {
  if (state.mutedSymbols.has(symbol)) state.mutedSymbols.delete(symbol);
  else state.mutedSymbols.add(symbol);
  muteChanged();
}

// The symbol whose dossier is open, or null when none is.
export function setDossierSymbol(symbol) {
  state.dossierSymbol = symbol;
}

export function unmuteAllSymbols() {
  state.mutedSymbols.clear();
  muteChanged();
}
