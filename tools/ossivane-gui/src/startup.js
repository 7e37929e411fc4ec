// Start-up: renderers registered, streams subscribed, the first data fetched, then the controls.
import { alertKey, newsKey } from "./format.js";
import { addAlert, countSkippedEvents, setAlerts, setConnectionStatus } from "./alerts.js";
import { FILTER_SETTINGS } from "./alert_types.js";
import {
  renderAlerts,
  renderAlertsSlowNote,
  renderArrivals,
  renderFilterBanner,
  tableRowCount,
} from "./alert_table.js";
import { invoke, listen } from "./bridge.js";
import { wireControls, wirePanels } from "./controls.js";
import { setupResizeHandles, showStartupTip } from "./layout.js";
import {
  addNewsArticle,
  addPatternAlert,
  handleNewsContext,
  setNewsConnectionStatus,
  setPatternConnectionStatus,
} from "./panes.js";
import { registerRenderer, renderNow } from "./scheduler.js";
import {
  renderBadges,
  renderControls,
  renderFilterBoxes,
  renderNewsList,
  renderPatternList,
  renderPauseLabels,
  renderStats,
  renderSymbolList,
} from "./side_views.js";
import { playAlertSound } from "./sounds.js";
import { state } from "./state.js";

// In the order a frame draws them.
function registerRenderers() {
  registerRenderer("symbols", renderSymbolList);
  registerRenderer("stats", renderStats);
  registerRenderer("alerts", renderAlerts, renderAlertsSlowNote);
  registerRenderer("arrivals", renderArrivals);
  registerRenderer("banner", renderFilterBanner);
  registerRenderer("news", renderNewsList);
  registerRenderer("patterns", renderPatternList);
  registerRenderer("badges", renderBadges);
  registerRenderer("pause", renderPauseLabels);
  registerRenderer("controls", renderControls);
  registerRenderer("filters", renderFilterBoxes);
}

function startDiagnostics() {
  let lastReport = performance.now();
  let lastHeartbeat = performance.now();
  setInterval(() => {
    const now = performance.now();
    const seconds = (now - lastReport) / 1000;
    if (state.eventCount > 0) {
      const rate = state.eventCount / seconds;
      console.log(
        `[DIAG] ${state.eventCount} events in ${seconds.toFixed(1)}s (${rate.toFixed(1)}/s) | alerts: ${state.alerts.length} | DOM rows: ${tableRowCount()}`,
      );
    }
    state.eventCount = 0;
    lastReport = now;
  }, 10000);

  setInterval(() => {
    const now = performance.now();
    const gap = now - lastHeartbeat;
    if (gap > 500) console.warn(`[DIAG] JS thread was blocked for ${Math.round(gap)}ms`);
    lastHeartbeat = now;
  }, 200);
}

// An alert stored after the native list was copied, but announced before the copy arrived, is kept
// in front of the copy instead of vanishing until the next reload.
function keepAlertsAnnouncedMeanwhile(list) {
  const listed = new Set(list.map(alertKey));
  const meanwhile = state.alerts.filter((alert) => !listed.has(alertKey(alert)));
  return meanwhile.length > 0 ? meanwhile.concat(list) : list;
}

function applyStoredSettings(settings) {
  state.audioEnabled = settings.audio_alerts;
  for (const { key, flag } of FILTER_SETTINGS) state.filters[flag] = settings[key] !== false;
  state.filters.max_float = settings.max_float_filter || 0;
  state.colorSchemes.float = settings.float_color_scheme || "green-cyan-red";
  state.colorSchemes.volume = settings.volume_color_scheme || "orange-magenta";
  state.soundType = settings.alert_sound || "beep";
  state.soundVolume = (settings.sound_volume ?? 30) / 100;
  state.filterNewsBySymbol = settings.filter_news_by_symbol !== false;
  state.filterPatternsBySymbol = settings.filter_patterns_by_symbol !== false;
  renderNow("filters");
}

async function mergeAlertHistory() {
  const history = await invoke("fetch_recent_alerts", {});
  if (!Array.isArray(history) || history.length === 0) return;
  // Compared with the list as it stands now: alerts announced meanwhile count as present.
  const present = new Set(state.alerts.map(alertKey));
  const taken = history.filter((alert) => !present.has(alertKey(alert)));
  if (taken.length > 0) {
    setAlerts(taken.concat(state.alerts));
    renderNow("stats", "symbols", "alerts");
  }
  console.log(`Loaded ${history.length} historical alerts from API (${taken.length} new after dedup)`);
}

async function mergeNewsHistory() {
  const history = await invoke("fetch_recent_news", {});
  if (!Array.isArray(history) || history.length === 0) return;
  const present = new Set(state.newsArticles.map(newsKey));
  const taken = history.filter((article) => !present.has(newsKey(article)));
  if (taken.length > 0) {
    state.newsArticles = taken.concat(state.newsArticles);
    renderNow("news");
  }
  console.log(`Loaded ${history.length} historical news from API (${taken.length} new after dedup)`);
}

export async function start() {
  registerRenderers();
  wirePanels();
  startDiagnostics();
  console.log("[DIAG] Diagnostics started");

  // Subscribe before polling, so nothing a stream sends during start-up is missed.
  await listen("new-alert", (alert) => addAlert(alert));
  await listen("connection-status", (status) => setConnectionStatus(status));
  await listen("audio-alert", () => playAlertSound());
  await listen("error", (message) => console.error("Error from backend:", message));
  await listen("new-pattern", (pattern) => addPatternAlert(pattern));
  await listen("pattern-connection-status", (connected) => setPatternConnectionStatus(connected));
  await listen("new-news", (article) => addNewsArticle(article));
  await listen("news-connection-status", (connected) => setNewsConnectionStatus(connected));
  await listen("news-context", (context) => handleNewsContext(context));
  await listen("events-skipped", (skipped) => countSkippedEvents(skipped));

  try {
    const list = await invoke("get_alerts");
    setAlerts(keepAlertsAnnouncedMeanwhile(Array.isArray(list) ? list : []));
    renderNow("stats", "symbols", "alerts");
  } catch (error) {
    console.error("Failed to get initial alerts:", error);
  }

  try {
    setConnectionStatus(await invoke("get_connection_status"));
  } catch (error) {
    console.error("Failed to get connection status:", error);
  }

  try {
    setPatternConnectionStatus(await invoke("get_pattern_connection_status"));
  } catch (error) {
    console.error("Failed to get pattern connection status:", error);
  }

  try {
    setNewsConnectionStatus(await invoke("get_news_connection_status"));
  } catch (error) {
    console.error("Failed to get news connection status:", error);
  }

  try {
    const settings = await invoke("get_settings");
    state.currentSettings = settings;
    // Only the addresses: the record also holds the API key.
    console.log("Loaded settings:", settings.websocket_url, settings.api_url);
    applyStoredSettings(settings);
    renderNow("alerts");
  } catch (error) {
    console.error("Failed to get settings:", error);
  }

  try {
    await mergeAlertHistory();
  } catch (error) {
    console.error("Failed to load historical alerts:", error);
  }

  try {
    await mergeNewsHistory();
  } catch (error) {
    console.error("Failed to load historical news:", error);
  }

  wireControls();
  setupResizeHandles();
  showStartupTip();
}
