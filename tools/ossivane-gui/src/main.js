const invoke = window.ossivaneBridge.invoke.bind(window.ossivaneBridge);
const listen = window.ossivaneBridge.listen.bind(window.ossivaneBridge);

// brimvatch Monitor page script. The host's bridge above is the page's only road to the native side:
// invoke(command, args) -> Promise of the JSON result (rejects with the error text),
// listen(event, handler) -> Promise once subscribed; the handler receives the event's JSON payload.
// Layout of this file: element constants, page state, settings writes, render scheduler, diagnostics,
// start-up; then one section per feature. The last statement starts the page.

// ============================================================================
// Element constants
// ============================================================================

const alertTbody = document.getElementById("alert-tbody");
const connectionStatus = document.getElementById("connection-status");
const reconnectBtn = document.getElementById("reconnect-btn");
const alwaysOnTopCheckbox = document.getElementById("always-on-top");
const groupAlertsCheckbox = document.getElementById("group-alerts");
const pauseBtn = document.getElementById("pause-btn");
const clearBtn = document.getElementById("clear-btn");

const settingsBtn = document.getElementById("settings-btn");
const settingsModal = document.getElementById("settings-modal");
const settingsForm = document.getElementById("settings-form");
const settingsClose = document.getElementById("settings-close");
const settingsCancel = document.getElementById("settings-cancel");
const apiUrlInput = document.getElementById("api-url");
const protocolSelect = document.getElementById("protocol");
const quicUrlInput = document.getElementById("quic-url");
const apiKeyInput = document.getElementById("api-key");
const apikeyToggle = document.getElementById("apikey-toggle");
const minTierSelect = document.getElementById("min-tier");
const maxAlertsInput = document.getElementById("max-alerts");
const audioAlertsCheckbox = document.getElementById("audio-alerts");
const floatColorSchemeSelect = document.getElementById("float-color-scheme");
const volumeColorSchemeSelect = document.getElementById("volume-color-scheme");
const alertSoundSelect = document.getElementById("alert-sound");
const soundVolumeSlider = document.getElementById("sound-volume");
const volumeDisplay = document.getElementById("volume-display");
const testSoundBtn = document.getElementById("test-sound-btn");

const filterBanner = document.getElementById("active-filter-banner");
const filterBannerText = document.getElementById("filter-banner-text");
const filterBannerClear = document.getElementById("filter-banner-clear");
const filterBannerDismiss = document.getElementById("filter-banner-dismiss");

const filterHodCheckbox = document.getElementById("filter-hod");
const filterLodCheckbox = document.getElementById("filter-lod");
const filterVolCheckbox = document.getElementById("filter-vol");
const filterTopCheckbox = document.getElementById("filter-top");
const filterBotCheckbox = document.getElementById("filter-bot");
const filterSqueezeCheckbox = document.getElementById("filter-squeeze");
const filterMsqCheckbox = document.getElementById("filter-msq");
const filterFadeCheckbox = document.getElementById("filter-fade");
const filterHodRevCheckbox = document.getElementById("filter-hod-rev");
const filterLodBncCheckbox = document.getElementById("filter-lod-bnc");
const filterOmCheckbox = document.getElementById("filter-om");
const filterTierACheckbox = document.getElementById("filter-tier-a");
const filterTierBCheckbox = document.getElementById("filter-tier-b");
const filterTierCCheckbox = document.getElementById("filter-tier-c");
const filtersAllBtn = document.getElementById("filters-all-btn");
const filtersClearBtn = document.getElementById("filters-clear-btn");

const symbolList = document.getElementById("symbol-list");
const clearSymbolsBtn = document.getElementById("clear-symbols-btn");
const symbolSearchInput = document.getElementById("symbol-search-input");
const unmuteAllBtn = document.getElementById("unmute-all-btn");

const contextMenu = document.getElementById("context-menu");
const ctxSymbolDetails = document.getElementById("ctx-symbol-details");
const ctxMute = document.getElementById("ctx-mute");
const ctxTradingView = document.getElementById("ctx-tradingview");
const ctxCopy = document.getElementById("ctx-copy");
const ctxAddPattern = document.getElementById("ctx-add-pattern");
const ctxRemovePattern = document.getElementById("ctx-remove-pattern");

const statHodCount = document.getElementById("stat-hod-count");
const statLodCount = document.getElementById("stat-lod-count");
const statVolCount = document.getElementById("stat-vol-count");
const statTopCount = document.getElementById("stat-top-count");
const statBotCount = document.getElementById("stat-bot-count");
const statSqCount = document.getElementById("stat-sq-count");
const statMsqCount = document.getElementById("stat-msq-count");
const statFadeCount = document.getElementById("stat-fade-count");
const statHodRevCount = document.getElementById("stat-hod-rev-count");
const statLodBncCount = document.getElementById("stat-lod-bnc-count");
const statOmCount = document.getElementById("stat-om-count");
const statTotalCount = document.getElementById("stat-total-count");

const patternList = document.getElementById("pattern-list");
const patternConnectionStatus = document.getElementById("pattern-connection-status");
const filterPatternsBySymbolCheckbox = document.getElementById("filter-patterns-by-symbol");
const newsList = document.getElementById("news-list");
const newsConnectionStatus = document.getElementById("news-connection-status");
const pauseNewsCheckbox = document.getElementById("pause-news");
const filterNewsBySymbolCheckbox = document.getElementById("filter-news-by-symbol");

const bottomPanes = document.getElementById("bottom-panes");
const newsPane = document.getElementById("news-pane");
const resizeHandleH = document.getElementById("resize-handle-h");
const resizeHandleV = document.getElementById("resize-handle-v");

const newsModal = document.getElementById("news-modal");
const newsModalHeadline = document.getElementById("news-modal-headline");
const newsModalSource = document.getElementById("news-modal-source");
const newsModalSymbols = document.getElementById("news-modal-symbols");
const newsModalTime = document.getElementById("news-modal-time");
const newsModalContent = document.getElementById("news-modal-content");
const newsModalUrl = document.getElementById("news-modal-url");
const newsModalClose = document.getElementById("news-modal-close");

const dossierPanel = document.getElementById("dossier-panel");
const dossierSymbolTitle = document.getElementById("dossier-symbol-title");
const dossierClose = document.getElementById("dossier-close");
const dossierLoading = document.getElementById("dossier-loading");
const dossierContent = document.getElementById("dossier-content");
const dossierProfile = document.getElementById("dossier-profile");
const dossierAlerts = document.getElementById("dossier-alerts");
const dossierAlertCount = document.getElementById("dossier-alert-count");
const dossierNews = document.getElementById("dossier-news");
const dossierNewsCount = document.getElementById("dossier-news-count");
const dossierLoadMoreAlerts = document.getElementById("dossier-load-more-alerts");
const dossierLoadMoreNews = document.getElementById("dossier-load-more-news");
const dossierSearchInput = document.getElementById("dossier-search-input");

// ============================================================================
// Page state
// ============================================================================

let alerts = [];
let currentSettings = null;
let audioEnabled = true;
const filters = {
  hod_break: true,
  lod_break: true,
  volume_acceleration: true,
  top_reversal: true,
  bottom_reversal: true,
  squeeze: true,
  micro_squeeze: true,
  fade_entry: true,
  hod_reversal: true,
  lod_bounce: true,
  open_momentum: true,
  tier_a: true,
  tier_b: true,
  tier_c: true,
  max_float: 0,
};
let bannerDismissed = false;
const colorSchemes = { float: "green-cyan-red", volume: "orange-magenta" };
let symbolCounts = new Map();
let selectedSymbols = new Set();
let lastClickedSymbol = null;
let symbolSearchQuery = "";
let timeRangeMinutes = 0;
let mutedSymbols = new Set();
let contextMenuSymbol = null;
let contextMenuAlertTimestamp = null;
let contextMenuAlertPrice = null;
let newsContextCache = new Map();
let isPaused = false;
let pausedAlerts = [];
let groupingEnabled = false;
let sortColumn = "time";
let sortDirection = "desc";
let soundType = "beep";
let soundVolume = 0.3;
let patternAlerts = [];
let newsArticles = [];
let selectedNewsItem = null;
let isNewsPaused = false;
let pausedNewsArticles = [];
let symbolNewsArticles = [];
let isLoadingSymbolNews = false;
let filterNewsBySymbol = true;
let filterPatternsBySymbol = true;

// The settings boxes and flags that start-up sets from the stored record, in record-key order.
const FILTER_SETTINGS = [
  { key: "show_hod_break", flag: "hod_break", box: filterHodCheckbox },
  { key: "show_lod_break", flag: "lod_break", box: filterLodCheckbox },
  { key: "show_volume_accel", flag: "volume_acceleration", box: filterVolCheckbox },
  { key: "show_top_reversal", flag: "top_reversal", box: filterTopCheckbox },
  { key: "show_bottom_reversal", flag: "bottom_reversal", box: filterBotCheckbox },
  { key: "show_squeeze", flag: "squeeze", box: filterSqueezeCheckbox },
  { key: "show_micro_squeeze", flag: "micro_squeeze", box: filterMsqCheckbox },
  { key: "show_open_momentum", flag: "open_momentum", box: filterOmCheckbox },
  { key: "show_fade_entry", flag: "fade_entry", box: filterFadeCheckbox },
  { key: "show_hod_reversal", flag: "hod_reversal", box: filterHodRevCheckbox },
  { key: "show_lod_bounce", flag: "lod_bounce", box: filterLodBncCheckbox },
  { key: "show_tier_a", flag: "tier_a", box: filterTierACheckbox },
  { key: "show_tier_b", flag: "tier_b", box: filterTierBCheckbox },
  { key: "show_tier_c", flag: "tier_c", box: filterTierCCheckbox },
];

// ============================================================================
// Settings writes
// ============================================================================

// The native side replaces the whole stored record, so writers take turns: each record is built from
// the settings that the previous write left, and adopted as currentSettings once it is stored.
let _settingsWriteChain = Promise.resolve();

// buildRecord(currentSettings) returns the whole record to send, or null to send nothing.
// Resolves with the stored record (or null), rejects with the native error text.
function queueSettingsWrite(buildRecord) {
  const write = _settingsWriteChain.then(async () => {
    const record = buildRecord(currentSettings);
    if (record == null) return null;
    await invoke("update_settings", { settings: record });
    currentSettings = record;
    return record;
  });
  _settingsWriteChain = write.catch(() => {});
  return write;
}

// ============================================================================
// Render scheduler
// ============================================================================

const _renderDirty = { alerts: false, symbols: false, stats: false, news: false, patterns: false };
let _renderRafId = null;

function scheduleRender(...sections) {
  for (const section of sections) _renderDirty[section] = true;
  if (_renderRafId !== null) return;
  _renderRafId = requestAnimationFrame(_flushRenders);
}

function _flushRenders() {
  // Cleared first, so a request made by a renderer gets a frame of its own.
  _renderRafId = null;
  const start = performance.now();
  const drawn = [];
  if (_renderDirty.symbols) {
    _renderDirty.symbols = false;
    updateSymbolCounts();
    renderSymbolList();
    drawn.push("symbols");
  }
  if (_renderDirty.stats) {
    _renderDirty.stats = false;
    updateStats();
    drawn.push("stats");
  }
  if (_renderDirty.alerts) {
    _renderDirty.alerts = false;
    const alertsStart = performance.now();
    renderAlerts();
    const ms = performance.now() - alertsStart;
    if (ms > 50) {
      console.warn(
        `[DIAG] renderAlerts took ${Math.round(ms)}ms (${alerts.length} alerts, ${alertTbody.rows.length} DOM rows)`
      );
    }
    drawn.push("alerts");
  }
  if (_renderDirty.news) {
    _renderDirty.news = false;
    renderNewsList(true);
    drawn.push("news");
  }
  if (_renderDirty.patterns) {
    _renderDirty.patterns = false;
    renderPatternList(true);
    drawn.push("patterns");
  }
  const total = performance.now() - start;
  if (total > 50) console.warn(`[DIAG] _flushRenders took ${Math.round(total)}ms [${drawn.join(",")}]`);
}

// ============================================================================
// Diagnostics
// ============================================================================

let _diagEventCount = 0;
let _diagLastReport = performance.now();
let _diagLastHeartbeat = performance.now();

function _startDiagnostics() {
  setInterval(() => {
    const now = performance.now();
    const seconds = (now - _diagLastReport) / 1000;
    if (_diagEventCount > 0) {
      const rate = _diagEventCount / seconds;
      console.log(
        `[DIAG] ${_diagEventCount} events in ${seconds.toFixed(1)}s (${rate.toFixed(1)}/s) | alerts: ${alerts.length} | DOM rows: ${alertTbody.rows.length}`
      );
    }
    _diagEventCount = 0;
    _diagLastReport = now;
  }, 10000);

  setInterval(() => {
    const now = performance.now();
    const gap = now - _diagLastHeartbeat;
    if (gap > 500) console.warn(`[DIAG] JS thread was blocked for ${Math.round(gap)}ms`);
    _diagLastHeartbeat = now;
  }, 200);
}

// ============================================================================
// Start-up
// ============================================================================

async function init() {
  _startDiagnostics();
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

  try {
    const list = await invoke("get_alerts");
    alerts = keepAlertsAnnouncedMeanwhile(Array.isArray(list) ? list : []);
    updateSymbolCounts();
    updateStats();
    renderSymbolList();
    renderAlerts();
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
    currentSettings = settings;
    // Only the addresses: the record also holds the API key.
    console.log("Loaded settings:", settings.websocket_url, settings.api_url);
    applyStoredSettings(settings);
    renderAlerts();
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
  document.addEventListener("keydown", handleKeyDown);
  setupResizeHandles();
  showStartupTip();
}

function alertKey(alert) {
  return `${alert.symbol}-${alert.timestamp}-${alert.alert_type_code}`;
}

function newsKey(article) {
  return article.article_id || article.headline;
}

// An alert stored after the native list was copied, but announced before the copy arrived, is kept
// in front of the copy instead of vanishing until the next reload.
function keepAlertsAnnouncedMeanwhile(list) {
  const listed = new Set(list.map(alertKey));
  const meanwhile = alerts.filter((alert) => !listed.has(alertKey(alert)));
  return meanwhile.length > 0 ? meanwhile.concat(list) : list;
}

function applyStoredSettings(settings) {
  audioEnabled = settings.audio_alerts;
  for (const { key, flag, box } of FILTER_SETTINGS) {
    filters[flag] = settings[key] !== false;
    box.checked = filters[flag];
  }
  filters.max_float = settings.max_float_filter || 0;
  for (const radio of document.querySelectorAll('input[name="float-filter"]')) {
    if (Number(radio.value) === filters.max_float) radio.checked = true;
  }
  colorSchemes.float = settings.float_color_scheme || "green-cyan-red";
  colorSchemes.volume = settings.volume_color_scheme || "orange-magenta";
  soundType = settings.alert_sound || "beep";
  soundVolume = (settings.sound_volume ?? 30) / 100;
  filterNewsBySymbol = settings.filter_news_by_symbol !== false;
  filterNewsBySymbolCheckbox.checked = filterNewsBySymbol;
  filterPatternsBySymbol = settings.filter_patterns_by_symbol !== false;
  filterPatternsBySymbolCheckbox.checked = filterPatternsBySymbol;
}

async function mergeAlertHistory() {
  const history = await invoke("fetch_recent_alerts", {});
  if (!Array.isArray(history) || history.length === 0) return;
  // Compared with the list as it stands now: alerts announced meanwhile count as present.
  const present = new Set(alerts.map(alertKey));
  const taken = history.filter((alert) => !present.has(alertKey(alert)));
  if (taken.length > 0) {
    alerts = taken.concat(alerts);
    updateSymbolCounts();
    updateStats();
    renderSymbolList();
    renderAlerts();
  }
  console.log(`Loaded ${history.length} historical alerts from API (${taken.length} new after dedup)`);
}

async function mergeNewsHistory() {
  const history = await invoke("fetch_recent_news", {});
  if (!Array.isArray(history) || history.length === 0) return;
  const present = new Set(newsArticles.map(newsKey));
  const taken = history.filter((article) => !present.has(newsKey(article)));
  if (taken.length > 0) {
    newsArticles = taken.concat(newsArticles);
    renderNewsList();
  }
  console.log(`Loaded ${history.length} historical news from API (${taken.length} new after dedup)`);
}

// Every control of the page gets its handler here, in this order, once start-up has the first data.
function wireControls() {
  clearBtn.addEventListener("click", () => clearAlerts());
  clearSymbolsBtn.addEventListener("click", () => clearSymbolSelection());
  filtersAllBtn.addEventListener("click", () => selectAllFilters());
  filtersClearBtn.addEventListener("click", () => clearAllFilters());
  alwaysOnTopCheckbox.addEventListener("change", () => toggleAlwaysOnTop());
  unmuteAllBtn.addEventListener("click", () => unmuteAllSymbols());
  pauseBtn.addEventListener("click", () => togglePause());
  groupAlertsCheckbox.addEventListener("change", () => toggleGrouping());
  reconnectBtn.addEventListener("click", () => reconnectAlerts());

  ctxMute.addEventListener("click", (event) => onContextMenuMute(event));
  ctxTradingView.addEventListener("click", (event) => onContextMenuTradingView(event));
  ctxCopy.addEventListener("click", (event) => onContextMenuCopy(event));
  ctxAddPattern.addEventListener("click", (event) => onContextMenuAddPattern(event));
  ctxRemovePattern.addEventListener("click", (event) => onContextMenuRemovePattern(event));
  document.addEventListener("click", (event) => onDocumentClick(event));

  alertTbody.addEventListener("click", (event) => onAlertTableClick(event));
  alertTbody.addEventListener("contextmenu", (event) => onAlertTableContextMenu(event));
  symbolList.addEventListener("click", (event) => onSymbolListClick(event));
  symbolList.addEventListener("contextmenu", (event) => onSymbolListContextMenu(event));
  patternList.addEventListener("click", (event) => onPatternListClick(event));
  patternList.addEventListener("contextmenu", (event) => onPatternListContextMenu(event));
  symbolSearchInput.addEventListener("input", (event) => onSymbolSearchInput(event));

  for (const button of document.querySelectorAll(".time-btn")) {
    button.addEventListener("click", (event) => onTimeRangeClick(event));
  }
  for (const header of document.querySelectorAll(".alert-table thead .sortable")) {
    header.addEventListener("click", () => handleSortClick(header.dataset.sort));
  }
  updateSortIndicators();

  soundVolumeSlider.addEventListener("input", (event) => onSoundVolumeInput(event));
  testSoundBtn.addEventListener("click", () => testSound());
  settingsBtn.addEventListener("click", () => openSettings());
  settingsClose.addEventListener("click", () => closeSettings());
  settingsCancel.addEventListener("click", () => closeSettings());
  settingsModal.querySelector(".modal-backdrop").addEventListener("click", () => closeSettings());
  settingsForm.addEventListener("submit", (event) => saveSettings(event));
  apikeyToggle.addEventListener("click", () => toggleApiKeyVisibility());

  newsModalClose.addEventListener("click", () => closeNewsModal());
  newsModal.querySelector(".modal-backdrop").addEventListener("click", () => closeNewsModal());
  pauseNewsCheckbox.addEventListener("change", () => toggleNewsPause());
  filterNewsBySymbolCheckbox.addEventListener("change", (event) => onNewsFilterChange(event));
  filterPatternsBySymbolCheckbox.addEventListener("change", (event) => onPatternFilterChange(event));
  newsList.addEventListener("keydown", (event) => onNewsListKeyDown(event));
  newsList.addEventListener("click", (event) => onNewsListClick(event));
  newsList.addEventListener("dblclick", (event) => onNewsListDoubleClick(event));

  for (const radio of document.querySelectorAll('input[name="float-filter"]')) {
    radio.addEventListener("change", (event) => onFloatFilterChange(event));
  }
  filterBannerClear.addEventListener("click", (event) => onFilterBannerClear(event));
  filterBannerDismiss.addEventListener("click", (event) => onFilterBannerDismiss(event));
  for (const { box } of FILTER_SETTINGS) {
    box.addEventListener("change", (event) => onFilterBoxChange(event));
  }
}

// ============================================================================
// Alert formatters and alert rows
// ============================================================================

// ============================================================================
// Alert list: arrival, pause and rendering
// ============================================================================

function addAlert(alert) {
  _diagEventCount++;
}

function setConnectionStatus(status) {}

function updateSymbolCounts() {}

function updateStats() {}

function renderAlerts() {}

function clearAlerts() {}

function togglePause() {}

function reconnectAlerts() {}

function toggleAlwaysOnTop() {}

// ============================================================================
// Alert filters, sorting, grouping and time window
// ============================================================================

function selectAllFilters() {}

function clearAllFilters() {}

function toggleGrouping() {}

function handleSortClick(column) {}

function updateSortIndicators() {}

function onTimeRangeClick(event) {}

function onAlertTableClick(event) {}

function onFloatFilterChange(event) {}

function onFilterBannerClear(event) {}

function onFilterBannerDismiss(event) {}

function onFilterBoxChange(event) {}

// ============================================================================
// Symbol list, muting and context menu
// ============================================================================

function renderSymbolList() {}

function clearSymbolSelection() {}

function unmuteAllSymbols() {}

function onSymbolListClick(event) {}

function onSymbolListContextMenu(event) {}

function onSymbolSearchInput(event) {}

function onAlertTableContextMenu(event) {}

function onDocumentClick(event) {}

function onContextMenuMute(event) {}

function onContextMenuTradingView(event) {}

function onContextMenuCopy(event) {}

function onContextMenuAddPattern(event) {}

function onContextMenuRemovePattern(event) {}

// ============================================================================
// Pattern pane
// ============================================================================

function addPatternAlert(pattern) {
  _diagEventCount++;
}

function setPatternConnectionStatus(connected) {}

function renderPatternList(isNew = false) {}

function onPatternListClick(event) {}

function onPatternListContextMenu(event) {}

function onPatternFilterChange(event) {}

// ============================================================================
// News pane, news context and article reader
// ============================================================================

function addNewsArticle(article) {
  _diagEventCount++;
}

function handleNewsContext(context) {
  _diagEventCount++;
}

function setNewsConnectionStatus(connected) {}

function renderNewsList(isNew = false) {}

function toggleNewsPause() {}

function closeNewsModal() {}

function onNewsFilterChange(event) {}

function onNewsListKeyDown(event) {}

function onNewsListClick(event) {}

function onNewsListDoubleClick(event) {}

// ============================================================================
// Symbol dossier
// ============================================================================

// ============================================================================
// Dossier chart and hover preview
// ============================================================================

// ============================================================================
// Settings form
// ============================================================================

function openSettings() {}

function closeSettings() {}

function saveSettings(event) {
  event.preventDefault();
}

function toggleApiKeyVisibility() {}

// ============================================================================
// Sounds
// ============================================================================

function playAlertSound() {}

function testSound() {}

function onSoundVolumeInput(event) {}

// ============================================================================
// Keyboard, pane splitters and start-up tip
// ============================================================================

function handleKeyDown(event) {}

function setupResizeHandles() {}

function showStartupTip() {}

// ============================================================================

init();
