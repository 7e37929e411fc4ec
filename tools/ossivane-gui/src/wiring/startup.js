// Start-up: renderers registered, streams subscribed, the first data fetched, then the controls.
import { onActivity, noteActivity } from "../base/activity.js";
import { alertKey } from "../pure/format.js";
import {
  awaitLateAnnouncements,
  setAlerts,
  setConnectionStatus,
  takeAlertHistory,
  takeEventCount,
} from "../actions/alerts.js";
import {
  renderAlerts,
  renderAlertsSlowNote,
  renderArrivals,
  renderFilterBanner,
  tableRowCount,
} from "../renderers/alert_table.js";
import { invoke } from "../base/bridge.js";
import { wireControls, wirePanels } from "./controls.js";
import { subscribeEvents } from "./events.js";
import { setupResizeHandles, showStartupTip } from "../panels/layout.js";
import { setNewsConnectionStatus, setPatternConnectionStatus, takeNewsHistory } from "../actions/panes.js";
import { registerRenderer, renderNow } from "../base/scheduler.js";
import {
  renderBadges,
  renderControls,
  renderFilterBoxes,
  renderNewsList,
  renderPatternList,
  renderPauseLabels,
  renderStats,
  renderSymbolList,
} from "../renderers/side_views.js";
import { applySettings, readSettings } from "../actions/settings.js";
import { state } from "../base/state.js";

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

// The heartbeat sleeps once the page has done nothing for this long; any work wakes it first, so
// a block that work causes is still measured from a tick just before it.
const IDLE_AFTER_MS = 2000;
const HEARTBEAT_MS = 200;
const RATE_REPORT_MS = 10000;

function startDiagnostics() {
  let lastReport = performance.now();
  let lastHeartbeat = performance.now();
  let lastActivity = performance.now();
  let heartbeat = null;
  let report = null;

  const reportRate = () => {
    const now = performance.now();
    const seconds = (now - lastReport) / 1000;
    const events = takeEventCount();
    if (events > 0) {
      const rate = events / seconds;
      console.log(
        `[DIAG] ${events} events in ${seconds.toFixed(1)}s (${rate.toFixed(1)}/s) | alerts: ${state.alerts.length} | DOM rows: ${tableRowCount()}`,
      );
    } else if (heartbeat === null) {
      // A quiet window while the page sleeps ends the reports until the next work.
      clearInterval(report);
      report = null;
    }
    lastReport = now;
  };

  const beat = () => {
    const now = performance.now();
    const gap = now - lastHeartbeat;
    if (gap > 500) console.warn(`[DIAG] JS thread was blocked for ${Math.round(gap)}ms`);
    lastHeartbeat = now;
    if (now - lastActivity >= IDLE_AFTER_MS) {
      clearInterval(heartbeat);
      heartbeat = null;
    }
  };

  const wake = () => {
    lastActivity = performance.now();
    if (heartbeat === null) {
      lastHeartbeat = lastActivity;
      heartbeat = setInterval(beat, HEARTBEAT_MS);
    }
    if (report === null) {
      lastReport = lastActivity;
      report = setInterval(reportRate, RATE_REPORT_MS);
    }
  };

  onActivity(wake);
  for (const type of ["pointerdown", "keydown", "wheel"]) {
    document.addEventListener(type, noteActivity, { capture: true, passive: true });
  }
  wake();
}

// An alert stored after the native list was copied, but announced before the copy arrived, is kept
// in front of the copy instead of vanishing until the next reload.
function keepAlertsAnnouncedMeanwhile(list) {
  const listed = new Set(list.map(alertKey));
  const meanwhile = state.alerts.filter((alert) => !listed.has(alertKey(alert)));
  return meanwhile.length > 0 ? meanwhile.concat(list) : list;
}

async function mergeAlertHistory() {
  const history = await invoke("fetch_recent_alerts", {});
  if (!Array.isArray(history) || history.length === 0) return;
  const taken = takeAlertHistory(history);
  console.log(`Loaded ${history.length} historical alerts from API (${taken} new after dedup)`);
}

async function mergeNewsHistory() {
  const history = await invoke("fetch_recent_news", {});
  if (!Array.isArray(history) || history.length === 0) return;
  const taken = takeNewsHistory(history);
  console.log(`Loaded ${history.length} historical news from API (${taken} new after dedup)`);
}

export async function start() {
  registerRenderers();
  wirePanels();
  startDiagnostics();
  console.log("[DIAG] Diagnostics started");

  // Subscribe before polling, so nothing a stream sends during start-up is missed.
  await subscribeEvents();

  try {
    const answer = await invoke("get_alerts");
    const list = Array.isArray(answer) ? answer : [];
    setAlerts(keepAlertsAnnouncedMeanwhile(list));
    awaitLateAnnouncements(list);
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
    const settings = await readSettings();
    // Only the addresses: the record also holds the API key.
    console.log("Loaded settings:", settings.websocket_url, settings.api_url);
    applySettings(settings);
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
