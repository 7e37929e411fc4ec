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
const startupAlertsLimitInput = document.getElementById("startup-alerts-limit");
const startupNewsLimitInput = document.getElementById("startup-news-limit");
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

// Group keys ("symbol:alert_type") whose member rows are shown; only the expand icon changes it.
const expandedGroups = new Set();

const ALERT_TYPE_LABELS = {
  hod_break: { text: "HOD Break", class: "type-hod" },
  lod_break: { text: "LOD Break", class: "type-lod" },
  volume_acceleration: { text: "Vol Accel", class: "type-vol" },
  top_reversal: { text: "Top Rev", class: "type-top" },
  bottom_reversal: { text: "Bot Rev", class: "type-bot" },
  squeeze: { text: "Squeeze", class: "type-sq" },
  micro_squeeze: { text: "\u03bcSQZ", class: "type-msq" },
  open_momentum: { text: "OM", class: "type-om" },
  fade_entry: { text: "Fade", class: "type-fade" },
  hod_reversal: { text: "HODR", class: "type-hod-rev" },
  lod_bounce: { text: "LODB", class: "type-lod-bnc" },
};

const COUNTRY_ALPHA3_TO_ALPHA2 = {
  USA: "US", GBR: "GB", CAN: "CA", CHN: "CN", JPN: "JP", DEU: "DE", FRA: "FR", AUS: "AU", IND: "IN", BRA: "BR",
  KOR: "KR", MEX: "MX", ITA: "IT", ESP: "ES", NLD: "NL", CHE: "CH", SWE: "SE", NOR: "NO", DNK: "DK", FIN: "FI",
  IRL: "IE", ISR: "IL", SGP: "SG", HKG: "HK", TWN: "TW", NZL: "NZ", ZAF: "ZA", RUS: "RU", POL: "PL", BEL: "BE",
  AUT: "AT", PRT: "PT", GRC: "GR", CZE: "CZ", HUN: "HU", TUR: "TR", THA: "TH", MYS: "MY", IDN: "ID", PHL: "PH",
  VNM: "VN", ARE: "AE", SAU: "SA", ARG: "AR", CHL: "CL", COL: "CO", PER: "PE", LUX: "LU", BMU: "BM", CYM: "KY",
};

const NEWS_BADGE_CLASSES = {
  FDA: "news-badge-fda",
  Crypto: "news-badge-crypto",
  AI: "news-badge-ai",
  "Prediction Market": "news-badge-pred",
};

const BREAK_TYPE_CODES = new Set(["H", "L", "O"]);
const BREAK_TYPES = new Set(["hod_break", "lod_break", "open_momentum"]);
const NEWS_RECENT_AFTER_MS = 30 * 60 * 1000;
const DAY_MS = 86400000;

const ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" };

function escapeHtml(text) {
  if (text === null || text === undefined) return "";
  return String(text).replace(/[&<>"]/g, (c) => ESCAPES[c]);
}

function isPresent(value) {
  return value !== null && value !== undefined;
}

function isNonEmpty(value) {
  return isPresent(value) && value !== "" && !(Array.isArray(value) && value.length === 0);
}

// A missing or empty text is an invalid date, not the epoch that new Date(null) would give.
function parseDateTime(text) {
  return isNonEmpty(text) ? new Date(text) : new Date(NaN);
}

function pad2(n) {
  return String(n).padStart(2, "0");
}

function fixed(value, digits) {
  return Number(value).toFixed(digits);
}

function formatAlertType(alertType) {
  const known = Object.prototype.hasOwnProperty.call(ALERT_TYPE_LABELS, alertType) ? ALERT_TYPE_LABELS[alertType] : null;
  return known ? { text: known.text, class: known.class } : { text: alertType, class: "" };
}

// Built from the parts: the locale formatter of some engines writes midnight as "24".
function formatTime(timestamp) {
  const date = parseDateTime(timestamp);
  if (Number.isNaN(date.getTime())) return String(date);
  return `${pad2(date.getHours())}:${pad2(date.getMinutes())}:${pad2(date.getSeconds())}`;
}

function formatBarTime(timestamp) {
  return isNonEmpty(timestamp) ? formatTime(timestamp) : "-";
}

function formatDateTime(timestamp) {
  const date = parseDateTime(timestamp);
  if (Number.isNaN(date.getTime())) return "";
  return (
    `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())} ` +
    `${pad2(date.getHours())}:${pad2(date.getMinutes())}:${pad2(date.getSeconds())}`
  );
}

function formatReverseSplitDate(dateStr) {
  const date = parseDateTime(dateStr);
  if (Number.isNaN(date.getTime())) return "-";
  return `${pad2(date.getMonth() + 1)}/${pad2(date.getDate())}`;
}

function countryToFlag(countryCode) {
  if (!isNonEmpty(countryCode)) return "";
  let code = String(countryCode).toUpperCase();
  if (code.length === 3 && Object.prototype.hasOwnProperty.call(COUNTRY_ALPHA3_TO_ALPHA2, code)) {
    code = COUNTRY_ALPHA3_TO_ALPHA2[code];
  }
  if (code.length !== 2) return "";
  return `<img src="flags/${escapeHtml(code.toLowerCase())}.svg" alt="${escapeHtml(code)}" class="flag-icon">`;
}

function isBreakAlert(alert) {
  return BREAK_TYPE_CODES.has(alert.alert_type_code) || BREAK_TYPES.has(alert.alert_type);
}

function formatAlertDetails(alert) {
  const parts = [];
  if (isNonEmpty(alert.reversal_signals)) {
    parts.push(
      `<span class="reversal-signals" title="${escapeHtml(alert.details)}">${escapeHtml(alert.reversal_signals.join(", "))}</span>`
    );
  } else {
    parts.push(escapeHtml(alert.details));
  }
  if (isBreakAlert(alert)) {
    const count = alert.break_count;
    if (isPresent(count)) {
      const level = count >= 5 ? "break-count-high" : count >= 3 ? "break-count-medium" : "break-count-normal";
      parts.push(`<span class="break-count ${level}">#${escapeHtml(count)}</span>`);
    }
    const accel = alert.acceleration_ratio;
    if (isPresent(accel)) {
      const level = accel >= 5.0 ? "ratio-high-yr" : accel >= 2.0 ? "ratio-medium-yr" : "ratio-normal";
      parts.push(`<span class="${level}">Accel:${fixed(accel, 1)}x</span>`);
    }
    if (isPresent(alert.break_velocity) && count > 1) {
      parts.push(`<span class="break-velocity">${fixed(alert.break_velocity, 1)}/min</span>`);
    }
    const fromClose = alert.move_from_close;
    if (isPresent(fromClose)) {
      const up = fromClose >= 0;
      parts.push(`<span class="${up ? "positive" : "negative"}">${up ? "+" : ""}${fixed(fromClose, 1)}%close</span>`);
    }
  }
  if (alert.volume > 0) parts.push(`<span class="bar-volume">Bar:${escapeHtml(alert.volume_display)}</span>`);
  if (isNonEmpty(alert.session_volume_display)) {
    parts.push(`<span class="session-volume">Ses:${escapeHtml(alert.session_volume_display)}</span>`);
  }
  return parts.join(" ");
}

async function openTradingView(symbol) {
  try {
    await invoke("open_tradingview", { symbol });
  } catch (error) {
    console.error("Failed to open TradingView:", error);
  }
}

function formatNewsIcon(alert) {
  if (alert.has_breaking_news !== true) return "";
  const sentiment = alert.news_sentiment ?? 0;
  const newsTs = alert.latest_news_ts;
  const recent = isNonEmpty(newsTs) && Date.now() - parseDateTime(newsTs).getTime() > NEWS_RECENT_AFTER_MS;
  const icon = recent ? "\u{1F4F0}" : "\u26A1";
  const label = recent ? "Recent News" : "Breaking News";
  let color;
  if (sentiment >= 0.7) color = recent ? "#16a34a" : "#22c55e";
  else if (sentiment <= -0.7) color = recent ? "#dc2626" : "#ef4444";
  else color = recent ? "#d97706" : "#f97316";
  const keywords = isNonEmpty(alert.breaking_news_keywords) ? alert.breaking_news_keywords.join(", ") : "";
  const tooltip = [
    isNonEmpty(newsTs) ? `${label} (${formatTime(newsTs)})` : label,
    isNonEmpty(alert.news_headline) ? alert.news_headline : "Breaking news available",
    keywords ? `Keywords: ${keywords}` : "No keywords",
    `Sentiment: ${sentiment > 0 ? "+" : ""}${fixed(sentiment, 2)}`,
  ].join("\n");
  return ` <span class="news-icon" style="color: ${color}" title="${escapeHtml(tooltip)}">${icon}</span>`;
}

function formatNewsKeywords(alert) {
  if (alert.has_breaking_news !== true || !isNonEmpty(alert.breaking_news_keywords)) return "";
  const keywords = alert.breaking_news_keywords;
  const badges = keywords.slice(0, 3).map((keyword) => {
    const extra = Object.prototype.hasOwnProperty.call(NEWS_BADGE_CLASSES, keyword) ? ` ${NEWS_BADGE_CLASSES[keyword]}` : "";
    return `<span class="news-badge${extra}">${escapeHtml(keyword)}</span>`;
  });
  const more = keywords.length > 3 ? ` +${keywords.length - 3}` : "";
  return `<div class="news-keywords">${badges.join(" ")}${more}</div>`;
}

function volumeRatioClass(ratio) {
  const suffix = colorSchemes.volume === "orange-magenta" ? "-om" : "-yr";
  if (ratio >= 5.0) return `ratio-high${suffix}`;
  if (ratio >= 2.0) return `ratio-medium${suffix}`;
  return "ratio-normal";
}

function floatClass(floatShares) {
  if (!isPresent(floatShares) || floatShares === 0) return "float-normal";
  const suffix = colorSchemes.float === "green-cyan-red" ? "-gcr" : "-gyr";
  if (floatShares < 1000000) return `float-tiny${suffix}`;
  if (floatShares < 10000000) return `float-low${suffix}`;
  if (floatShares > 50000000) return `float-high${suffix}`;
  return "float-normal";
}

function splitClass(splitDate) {
  if (!isNonEmpty(splitDate)) return "split-old";
  const ageDays = (Date.now() - parseDateTime(splitDate).getTime()) / DAY_MS;
  if (ageDays <= 30) return "split-recent";
  if (ageDays <= 90) return "split-medium";
  return "split-old";
}

function headlineClass(sentiment) {
  const value = sentiment ?? 0;
  if (value >= 0.7) return "news-headline-positive";
  if (value <= -0.7) return "news-headline-negative";
  return "news-headline-neutral";
}

function signedPercent(value, suffix) {
  const up = value >= 0;
  return { text: `${up ? "+" : ""}${fixed(value, 1)}${suffix}`, class: up ? "positive" : "negative" };
}

function tierClass(alert) {
  return `tier-${String(alert.tier_display ?? "").toLowerCase()}`;
}

function typeBadgeHtml(alert) {
  const type = formatAlertType(alert.alert_type);
  const classes = type.class ? `type-badge ${type.class}` : "type-badge";
  return `<span class="${classes}">${escapeHtml(type.text)}</span>`;
}

function tierBadgeHtml(alert) {
  return `<span class="tier-badge ${escapeHtml(tierClass(alert))}">${escapeHtml(alert.tier_display)}</span>`;
}

function priceCellHtml(alert) {
  const move = signedPercent(alert.move_percent, "%");
  let html = `$${fixed(alert.price, 2)} <span class="move ${move.class}">${move.text}</span>`;
  if (isPresent(alert.vwap_distance_pct)) {
    const vwap = signedPercent(alert.vwap_distance_pct, "% VWAP");
    html += `<div class="price-vwap ${vwap.class}">${vwap.text}</div>`;
  }
  return `<td class="price">${html}</td>`;
}

function volumeCellHtml(alert) {
  return (
    `<td class="volume">${escapeHtml(alert.volume_display)} ` +
    `<span class="volume-ratio ${volumeRatioClass(alert.volume_ratio)}">(${fixed(alert.volume_ratio, 1)}x)</span></td>`
  );
}

function floatText(alert) {
  return isNonEmpty(alert.float_display) ? escapeHtml(alert.float_display) : "-";
}

// Classes and data attributes go on the element itself; only the cells are parsed, once per row.
function makeAlertRow(alert, classes, cellsHtml) {
  const row = document.createElement("tr");
  row.className = classes.join(" ");
  row.dataset.symbol = alert.symbol ?? "";
  row.dataset.alertTimestamp = alert.timestamp ?? "";
  row.dataset.alertPrice = isPresent(alert.price) ? String(alert.price) : "";
  row.innerHTML = cellsHtml;
  return row;
}

// group: null for a plain alert, else { key, count, expanded } of the group it represents.
function buildAlertRows(alert, isNew, group) {
  const fragment = document.createDocumentFragment();
  const classesOf = (rowClass) => {
    const classes = [tierClass(alert), rowClass];
    if (isNew) classes.push("new-row");
    if (group) classes.push("grouped");
    return classes;
  };

  const groupPrefix = group
    ? `<span class="group-expand-icon${group.expanded ? " expanded" : ""}" data-group-key="${escapeHtml(group.key)}">` +
      `${group.expanded ? "\u25BE" : "\u25B8"}</span><span class="group-count">${group.count}</span>`
    : "";
  const hasNews = alert.has_breaking_news === true;
  const splitText = isNonEmpty(alert.reverse_split_date) ? formatReverseSplitDate(alert.reverse_split_date) : "-";
  fragment.appendChild(
    makeAlertRow(
      alert,
      classesOf("alert-row-1"),
      `<td class="time">${escapeHtml(formatTime(alert.timestamp))}</td>` +
        `<td>${groupPrefix}${typeBadgeHtml(alert)}</td>` +
        `<td class="symbol${hasNews ? " has-breaking-news" : ""}">${escapeHtml(alert.symbol)}${formatNewsIcon(alert)}</td>` +
        priceCellHtml(alert) +
        volumeCellHtml(alert) +
        `<td class="float ${floatClass(alert.float_shares)}">${floatText(alert)}</td>` +
        `<td class="reverse-split ${splitClass(alert.reverse_split_date)}">${escapeHtml(splitText)}</td>` +
        `<td>${tierBadgeHtml(alert)}</td>`
    )
  );

  const company = isNonEmpty(alert.company_name) ? escapeHtml(alert.company_name) : "-";
  const sectorIndustry = [alert.sector, alert.industry].filter(isNonEmpty).join(" / ") || "-";
  const source =
    (isNonEmpty(alert.data_source) ? escapeHtml(alert.data_source) : "-") +
    (isNonEmpty(alert.subscription_type) ? ` [${escapeHtml(alert.subscription_type)}]` : "");
  fragment.appendChild(
    makeAlertRow(
      alert,
      classesOf("alert-row-2"),
      `<td></td>` +
        `<td class="country-cell"><span class="country">${countryToFlag(alert.country)}${escapeHtml(alert.country)}</span></td>` +
        `<td class="company-cell"><span class="company-name" title="${escapeHtml(alert.company_name)}">${company}</span></td>` +
        `<td class="sector-industry" title="${escapeHtml(sectorIndustry)}">${escapeHtml(sectorIndustry)}</td>` +
        `<td class="source">${source}</td>` +
        `<td class="details">${formatAlertDetails(alert)}</td>` +
        `<td class="news-keywords-cell">${formatNewsKeywords(alert)}</td>` +
        `<td class="bar-time">${escapeHtml(formatBarTime(alert.bar_timestamp))}</td>`
    )
  );

  if (hasNews && isNonEmpty(alert.news_headline)) {
    const full = String(alert.news_headline);
    const headline = full.length > 120 ? `${full.slice(0, 117)}...` : full;
    const when = isNonEmpty(alert.latest_news_ts) ? ` (${escapeHtml(formatTime(alert.latest_news_ts))})` : "";
    fragment.appendChild(
      makeAlertRow(
        alert,
        classesOf("alert-row-3"),
        `<td></td><td colspan="7" class="news-headline-cell ${headlineClass(alert.news_sentiment)}">` +
          `\u26A1 ${escapeHtml(headline)}${when}</td>`
      )
    );
  }
  return fragment;
}

function createAlertRows(alert, isNew = false) {
  return buildAlertRows(alert, isNew, null);
}

function groupKeyOf(alert) {
  return `${alert.symbol}:${alert.alert_type}`;
}

function createGroupedAlertRows(alert, count, allAlerts, isNew = false) {
  if (count <= 1) return createAlertRows(alert, isNew);
  const key = groupKeyOf(alert);
  const expanded = expandedGroups.has(key);
  const fragment = buildAlertRows(alert, isNew, { key, count, expanded });
  if (expanded) {
    for (const member of allAlerts.slice(1)) fragment.appendChild(createGroupChildRows(member, key));
  }
  return fragment;
}

function createGroupChildRows(alert, groupKey) {
  const fragment = document.createDocumentFragment();
  const row = makeAlertRow(
    alert,
    [tierClass(alert), "alert-row-1", "group-child"],
    `<td class="time">${escapeHtml(formatTime(alert.timestamp))}</td>` +
      `<td>${typeBadgeHtml(alert)}</td>` +
      `<td class="symbol">${escapeHtml(alert.symbol)}</td>` +
      priceCellHtml(alert) +
      volumeCellHtml(alert) +
      `<td class="float">${floatText(alert)}</td>` +
      `<td class="details">${formatAlertDetails(alert)}</td>` +
      `<td>${tierBadgeHtml(alert)}</td>`
  );
  row.dataset.groupKey = groupKey;
  fragment.appendChild(row);
  return fragment;
}

// ============================================================================
// Alert list: arrival, pause and rendering
// ============================================================================

const MAX_RENDERED_ALERTS = 200;
const MAX_TABLE_ROWS = 3 * MAX_RENDERED_ALERTS;
const NEW_ROW_MS = 1000;
const DEFAULT_ALERT_LIMIT = 1000;

// Every alert received during the pause, also those the buffer's bound let go.
let pausedAlertCount = 0;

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

function alertLimit() {
  const max = currentSettings ? currentSettings.max_alerts : 0;
  return max > 0 ? max : DEFAULT_ALERT_LIMIT;
}

function addAlert(alert) {
  _diagEventCount++;
  applyCachedNewsContext(alert);

  if (isPaused) {
    // Only the newest L can survive the resume, so the buffer keeps no more than that.
    pausedAlerts.unshift(alert);
    if (pausedAlerts.length > alertLimit()) pausedAlerts.length = alertLimit();
    pausedAlertCount++;
    updatePauseButton();
    return;
  }

  alerts.unshift(alert);
  if (alerts.length > alertLimit()) alerts.length = alertLimit();
  scheduleRender("symbols", "stats");
  if (groupingEnabled) {
    scheduleRender("alerts");
    return;
  }
  if (!passesFilter(alert)) return;

  if (holdsEmptyState()) alertTbody.replaceChildren();
  const fragment = createAlertRows(alert, true);
  const inserted = Array.from(fragment.children);
  alertTbody.insertBefore(fragment, alertTbody.firstChild);
  for (let excess = alertTbody.rows.length - MAX_TABLE_ROWS; excess > 0; excess--) {
    alertTbody.lastElementChild.remove();
  }
  setTimeout(() => {
    for (const row of inserted) row.classList.remove("new-row");
  }, NEW_ROW_MS);
}

// The empty-state row only ever stands alone, so its first cell tells (a selector search is costly here).
function holdsEmptyState() {
  const cell = alertTbody.firstElementChild && alertTbody.firstElementChild.firstElementChild;
  return Boolean(cell && cell.classList.contains("empty-state"));
}

function togglePause() {
  isPaused = !isPaused;
  if (isPaused) {
    pausedAlertCount = 0;
    pauseBtn.classList.add("paused");
    updatePauseButton();
    return;
  }
  pauseBtn.textContent = "Pause";
  pauseBtn.classList.remove("paused");
  pausedAlertCount = 0;
  if (pausedAlerts.length === 0) return;
  alerts = pausedAlerts.concat(alerts);
  if (alerts.length > alertLimit()) alerts.length = alertLimit();
  pausedAlerts = [];
  updateSymbolCounts();
  updateStats();
  renderSymbolList();
  renderAlerts();
}

function updatePauseButton() {
  if (!isPaused) return;
  pauseBtn.textContent = `Resume (${pausedAlertCount})`;
}

function renderAlerts() {
  alertTbody.replaceChildren();
  const shown = sortAlerts(alerts.filter((alert) => passesFilter(alert)));
  const fragment = document.createDocumentFragment();
  if (shown.length === 0) {
    const row = document.createElement("tr");
    row.innerHTML = '<td colspan="8" class="empty-state"><h3>No alerts yet</h3><p>Waiting for alerts...</p></td>';
    fragment.appendChild(row);
  } else if (groupingEnabled) {
    for (const group of groupAlerts(shown).slice(0, MAX_RENDERED_ALERTS)) {
      fragment.appendChild(createGroupedAlertRows(group.alert, group.count, group.all));
    }
  } else {
    for (const alert of shown.slice(0, MAX_RENDERED_ALERTS)) fragment.appendChild(createAlertRows(alert));
  }
  alertTbody.appendChild(fragment);
  updateFilterBanner();
}

function hasFloat(alert) {
  return isPresent(alert.float_shares) && alert.float_shares !== 0;
}

function updateFilterBanner() {
  const limit = filters.max_float;
  if (!(limit > 0) || bannerDismissed) {
    filterBanner.classList.add("hidden");
    return;
  }
  const count = alerts.filter((alert) => hasFloat(alert) && alert.float_shares > limit).length;
  filterBannerText.textContent = `Float \u2264${limit / 1000000}M \u2014 ${count} alert${count === 1 ? "" : "s"} hidden`;
  filterBanner.classList.remove("hidden");
}

function updateStats() {
  const counts = new Map();
  for (const alert of alerts) counts.set(alert.alert_type, (counts.get(alert.alert_type) || 0) + 1);
  for (const [type, element] of STAT_COUNTERS) element.textContent = String(counts.get(type) || 0);
  statTotalCount.textContent = String(alerts.length);
}

function updateSymbolCounts() {
  symbolCounts.clear();
  for (const alert of alerts) symbolCounts.set(alert.symbol, (symbolCounts.get(alert.symbol) || 0) + 1);
}

function setConnectionStatus(status) {
  const isObject = typeof status === "object" && status !== null;
  const connected = isObject ? status.connected === true : status === true;
  const protocol = isObject && isNonEmpty(status.protocol) ? String(status.protocol) : null;
  console.log("Alerts connection status:", connected ? "Connected" : "Disconnected", protocol ?? "");
  if (!connected) {
    setStatusBadge("Disconnected", "status disconnected");
    return;
  }
  connectionStatus.replaceChildren();
  if (protocol !== null) {
    const line = document.createElement("span");
    line.className = "status-protocol";
    line.textContent = protocol;
    connectionStatus.appendChild(line);
  }
  connectionStatus.appendChild(document.createTextNode("Connected"));
  connectionStatus.setAttribute("class", "status connected");
}

function setStatusBadge(text, classes) {
  connectionStatus.textContent = text;
  connectionStatus.setAttribute("class", classes);
}

async function reconnectAlerts() {
  console.log("Manual reconnect requested");
  setStatusBadge("Reconnecting...", "status reconnecting");
  try {
    await invoke("reconnect");
  } catch (error) {
    console.error("Reconnect failed:", error);
    setStatusBadge("Disconnected", "status disconnected");
  }
}

async function clearAlerts() {
  try {
    await invoke("clear_alerts");
  } catch (error) {
    console.error("Failed to clear alerts:", error);
    return;
  }
  alerts = [];
  pausedAlerts = [];
  symbolCounts.clear();
  selectedSymbols.clear();
  lastClickedSymbol = null;
  cancelSymbolNewsRequest();
  symbolSearchQuery = "";
  symbolSearchInput.value = "";
  if (isPaused) {
    isPaused = false;
    pausedAlertCount = 0;
    pauseBtn.textContent = "Pause";
    pauseBtn.classList.remove("paused");
  }
  updateStats();
  renderSymbolList();
  renderAlerts();
  renderNewsList();
  renderPatternList();
}

async function toggleAlwaysOnTop() {
  try {
    await invoke("set_always_on_top", { enabled: alwaysOnTopCheckbox.checked });
  } catch (error) {
    console.error("Failed to set always-on-top:", error);
  }
}

// ============================================================================
// Alert filters, sorting, grouping and time window
// ============================================================================

const TYPE_FLAGS = new Set([
  "hod_break", "lod_break", "volume_acceleration", "top_reversal", "bottom_reversal", "squeeze",
  "micro_squeeze", "fade_entry", "hod_reversal", "lod_bounce", "open_momentum",
]);
const TIER_FLAGS = { A: "tier_a", B: "tier_b", C: "tier_c" };
const TIER_RANKS = { A: 1, B: 2, C: 3 };
const filterFloatOffRadio = document.getElementById("filter-float-off");

function upperTier(alert) {
  return typeof alert.tier_display === "string" ? alert.tier_display.toUpperCase() : "";
}

function passesFilter(alert) {
  if (mutedSymbols.has(alert.symbol)) return false;
  if (TYPE_FLAGS.has(alert.alert_type) && !filters[alert.alert_type]) return false;
  const tier = upperTier(alert);
  if (Object.prototype.hasOwnProperty.call(TIER_FLAGS, tier) && !filters[TIER_FLAGS[tier]]) return false;
  if (filters.max_float > 0 && hasFloat(alert) && alert.float_shares > filters.max_float) return false;
  if (selectedSymbols.size > 0 && !selectedSymbols.has(alert.symbol)) return false;
  if (timeRangeMinutes > 0) {
    const ageMinutes = (Date.now() - parseDateTime(alert.timestamp).getTime()) / 60000;
    if (ageMinutes > timeRangeMinutes) return false;
  }
  return true;
}

function sortValue(alert, column) {
  switch (column) {
    case "time":
      return parseDateTime(alert.timestamp).getTime();
    case "type":
      return alert.alert_type;
    case "symbol":
      return alert.symbol;
    case "price":
      return alert.price;
    case "volume":
      return alert.volume_ratio;
    case "float":
      return alert.float_shares || 0;
    case "split":
      return isNonEmpty(alert.reverse_split_date) ? parseDateTime(alert.reverse_split_date).getTime() : 0;
    case "tier":
      return TIER_RANKS[upperTier(alert)] || 4;
    default:
      return 0;
  }
}

function compareSortValues(a, b) {
  if (typeof a === "string" && typeof b === "string") return a.localeCompare(b);
  const difference = a - b;
  return Number.isNaN(difference) ? 0 : difference;
}

// Descending negates the comparison instead of reversing the result, so ties keep arrival order.
function sortAlerts(list) {
  const sign = sortDirection === "asc" ? 1 : -1;
  const keyed = list.map((alert) => ({ alert, value: sortValue(alert, sortColumn) }));
  keyed.sort((x, y) => sign * compareSortValues(x.value, y.value));
  return keyed.map((entry) => entry.alert);
}

function groupAlerts(list) {
  const byKey = new Map();
  const groups = [];
  for (const alert of list) {
    const key = groupKeyOf(alert);
    const group = byKey.get(key);
    if (group) {
      group.count++;
      group.all.push(alert);
    } else {
      const opened = { alert, count: 1, all: [alert] };
      byKey.set(key, opened);
      groups.push(opened);
    }
  }
  return groups;
}

function handleSortClick(column) {
  if (column === sortColumn) {
    sortDirection = sortDirection === "asc" ? "desc" : "asc";
  } else {
    sortColumn = column;
    sortDirection = "desc";
  }
  updateSortIndicators();
  renderAlerts();
}

function updateSortIndicators() {
  for (const header of document.querySelectorAll(".alert-table th.sortable")) {
    header.classList.remove("sorted", "desc");
    if (header.dataset.sort === sortColumn) {
      header.classList.add("sorted");
      if (sortDirection === "desc") header.classList.add("desc");
    }
  }
}

function toggleGrouping() {
  groupingEnabled = groupAlertsCheckbox.checked;
  renderAlerts();
}

function setAllFilterFlags(on) {
  for (const { flag, box } of FILTER_SETTINGS) {
    filters[flag] = on;
    box.checked = on;
  }
  filters.max_float = 0;
  filterFloatOffRadio.checked = true;
  renderAlerts();
  saveFilterSettings();
}

function selectAllFilters() {
  setAllFilterFlags(true);
}

function clearAllFilters() {
  setAllFilterFlags(false);
}

function onFilterBoxChange(event) {
  const entry = FILTER_SETTINGS.find(({ box }) => box === event.target);
  if (!entry) return;
  if (entry.box === filterHodCheckbox) console.log("[DIAG] filterHodCheckbox change fired");
  filters[entry.flag] = entry.box.checked;
  renderAlerts();
  saveFilterSettings();
}

function onFloatFilterChange(event) {
  filters.max_float = parseInt(event.target.value, 10) || 0;
  bannerDismissed = false;
  renderAlerts();
  saveFilterSettings();
}

function onFilterBannerClear() {
  filters.max_float = 0;
  bannerDismissed = false;
  filterFloatOffRadio.checked = true;
  renderAlerts();
  saveFilterSettings();
}

function onFilterBannerDismiss() {
  bannerDismissed = true;
  filterBanner.classList.add("hidden");
}

function onTimeRangeClick(event) {
  const button = event.currentTarget;
  for (const other of document.querySelectorAll(".time-btn")) other.classList.remove("active");
  button.classList.add("active");
  timeRangeMinutes = parseInt(button.dataset.range, 10) || 0;
  renderAlerts();
}

// A row's alert time and price as the dossier and the context menu take them: none when empty.
function rowAlertTime(row) {
  return row.dataset.alertTimestamp ? row.dataset.alertTimestamp : null;
}

function rowAlertPrice(row) {
  return row.dataset.alertPrice ? parseFloat(row.dataset.alertPrice) : null;
}

function onAlertTableClick(event) {
  const target = event.target;
  if (!(target instanceof Element)) return;
  const icon = target.closest(".group-expand-icon");
  if (icon) {
    // The icon only folds: no dossier, and the page-wide handlers never see the click.
    event.stopPropagation();
    const key = icon.getAttribute("data-group-key");
    if (expandedGroups.has(key)) expandedGroups.delete(key);
    else expandedGroups.add(key);
    renderAlerts();
    return;
  }
  const row = target.closest("tr[data-symbol]");
  if (!row || !alertTbody.contains(row)) return;
  openSymbolDossier(row.dataset.symbol, rowAlertTime(row), rowAlertPrice(row));
}

// ============================================================================
// Symbol list, muting and context menu
// ============================================================================

const SYMBOL_NEWS_LIMIT = 50;
const MENU_FEEDBACK_MS = 1000;
// Numbers the symbol news requests: only the answer to the newest one is shown.
let _symbolNewsRequest = 0;

// Plain code-unit order, not the locale's: "." and digits before capitals.
function sortedSymbols() {
  return Array.from(symbolCounts.keys()).sort();
}

function renderSymbolList() {
  const query = symbolSearchQuery.toLowerCase();
  const fragment = document.createDocumentFragment();
  for (const symbol of sortedSymbols()) {
    if (query && !String(symbol).toLowerCase().includes(query)) continue;
    const item = document.createElement("div");
    item.className = "symbol-item";
    if (selectedSymbols.has(symbol)) item.classList.add("selected");
    if (mutedSymbols.has(symbol)) item.classList.add("muted");
    item.dataset.symbol = symbol;
    const name = document.createElement("span");
    name.className = "symbol-name";
    name.textContent = symbol;
    const count = document.createElement("span");
    count.className = "symbol-count";
    count.textContent = String(symbolCounts.get(symbol));
    item.append(name, count);
    fragment.appendChild(item);
  }
  symbolList.replaceChildren(fragment);
}

function handleSymbolClick(symbol, event) {
  const all = sortedSymbols();
  const ctrl = event.ctrlKey || event.metaKey;
  if (event.shiftKey && lastClickedSymbol !== null) {
    const anchorIndex = all.indexOf(lastClickedSymbol);
    const clickIndex = all.indexOf(symbol);
    const from = anchorIndex < 0 ? 0 : Math.min(anchorIndex, clickIndex);
    const to = anchorIndex < 0 ? clickIndex : Math.max(anchorIndex, clickIndex);
    const range = clickIndex < 0 ? [symbol] : all.slice(from, to + 1);
    if (!ctrl) selectedSymbols.clear();
    for (const member of range) selectedSymbols.add(member);
  } else if (ctrl) {
    if (selectedSymbols.has(symbol)) selectedSymbols.delete(symbol);
    else selectedSymbols.add(symbol);
    lastClickedSymbol = symbol;
  } else {
    const onlyThis = selectedSymbols.size === 1 && selectedSymbols.has(symbol);
    selectedSymbols.clear();
    if (!onlyThis) selectedSymbols.add(symbol);
    lastClickedSymbol = symbol;
  }
  scheduleRender("symbols", "alerts", "news", "patterns");
  fetchSymbolNews();
}

// An answer still on its way is for a selection the user has left.
function cancelSymbolNewsRequest() {
  _symbolNewsRequest++;
  isLoadingSymbolNews = false;
}

function clearSymbolSelection() {
  selectedSymbols.clear();
  lastClickedSymbol = null;
  cancelSymbolNewsRequest();
  symbolNewsArticles = [];
  scheduleRender("symbols", "alerts", "news", "patterns");
}

async function fetchSymbolNews() {
  const request = ++_symbolNewsRequest;
  if (selectedSymbols.size === 0) {
    symbolNewsArticles = [];
    isLoadingSymbolNews = false;
    renderNewsList();
    return;
  }
  isLoadingSymbolNews = true;
  renderNewsList();
  let articles;
  try {
    articles = await invoke("fetch_news_for_symbols", { symbols: Array.from(selectedSymbols), limit: SYMBOL_NEWS_LIMIT });
  } catch (error) {
    console.error("Failed to fetch symbol news:", error);
    articles = [];
  }
  if (request !== _symbolNewsRequest) return;
  symbolNewsArticles = Array.isArray(articles) ? articles : [];
  isLoadingSymbolNews = false;
  renderNewsList();
}

function onSymbolListClick(event) {
  const item = event.target instanceof Element ? event.target.closest(".symbol-item") : null;
  if (!item || !symbolList.contains(item)) return;
  handleSymbolClick(item.dataset.symbol, event);
}

function onSymbolSearchInput() {
  symbolSearchQuery = symbolSearchInput.value;
  renderSymbolList();
}

function muteChanged() {
  updateUnmuteButtonVisibility();
  renderSymbolList();
  renderAlerts();
}

function muteSymbol(symbol) {
  mutedSymbols.add(symbol);
  muteChanged();
}

function unmuteSymbol(symbol) {
  mutedSymbols.delete(symbol);
  muteChanged();
}

function unmuteAllSymbols() {
  mutedSymbols.clear();
  muteChanged();
}

function updateUnmuteButtonVisibility() {
  if (mutedSymbols.size > 0) {
    unmuteAllBtn.textContent = `Unmute (${mutedSymbols.size})`;
    unmuteAllBtn.style.display = "inline-block";
  } else {
    unmuteAllBtn.style.display = "none";
  }
}

function showContextMenu(x, y, symbol, alertTimestamp = null, alertPrice = null) {
  contextMenuSymbol = symbol;
  contextMenuAlertTimestamp = alertTimestamp;
  contextMenuAlertPrice = alertPrice;
  contextMenu.style.left = `${x}px`;
  contextMenu.style.top = `${y}px`;
  contextMenu.classList.remove("hidden");
  ctxMute.textContent = mutedSymbols.has(symbol) ? "Unmute Symbol" : "Mute Symbol";
  const watched = patternAlerts.some((pattern) => pattern.symbol === symbol);
  ctxAddPattern.style.display = watched ? "none" : "block";
  ctxRemovePattern.style.display = watched ? "block" : "none";
}

function hideContextMenu() {
  contextMenu.classList.add("hidden");
  contextMenuSymbol = null;
  contextMenuAlertTimestamp = null;
  contextMenuAlertPrice = null;
}

function onAlertTableContextMenu(event) {
  const row = event.target instanceof Element ? event.target.closest("tr[data-symbol]") : null;
  if (!row || !alertTbody.contains(row)) return;
  event.preventDefault();
  showContextMenu(event.clientX, event.clientY, row.dataset.symbol, rowAlertTime(row), rowAlertPrice(row));
}

function onSymbolListContextMenu(event) {
  const item = event.target instanceof Element ? event.target.closest(".symbol-item") : null;
  if (!item || !symbolList.contains(item)) return;
  event.preventDefault();
  showContextMenu(event.clientX, event.clientY, item.dataset.symbol);
}

function onDocumentClick(event) {
  const target = event.target;
  const element = target instanceof Element ? target : null;
  const tag = element ? element.tagName : "";
  const id = element ? element.id : "";
  // The attribute, since className is no string on SVG elements.
  const classes = element ? element.getAttribute("class") || "" : "";
  console.log(`[DIAG] document click: ${tag}#${id}.${classes}`);
  if (!(target instanceof Node) || !contextMenu.contains(target)) hideContextMenu();
}

function onContextMenuMute() {
  const symbol = contextMenuSymbol;
  if (symbol !== null) {
    if (mutedSymbols.has(symbol)) unmuteSymbol(symbol);
    else muteSymbol(symbol);
  }
  hideContextMenu();
}

function onContextMenuTradingView() {
  if (contextMenuSymbol !== null) openTradingView(contextMenuSymbol);
  hideContextMenu();
}

async function onContextMenuCopy() {
  const symbol = contextMenuSymbol;
  if (symbol !== null) {
    try {
      await navigator.clipboard.writeText(symbol);
    } catch (error) {
      console.error("Failed to copy symbol:", error);
    }
  }
  hideContextMenu();
}

// The entry shows the outcome, then its own text again a second later; the menu closes at once.
async function patternWatchlistEntry(entry, command, texts) {
  const symbol = contextMenuSymbol;
  if (symbol !== null) {
    try {
      console.log(await invoke(command, { symbol }));
      entry.textContent = texts.success;
    } catch (error) {
      console.error(texts.failureLog, error);
      entry.textContent = "Failed!";
    }
    setTimeout(() => {
      entry.textContent = texts.label;
    }, MENU_FEEDBACK_MS);
  }
  hideContextMenu();
}

function onContextMenuAddPattern() {
  return patternWatchlistEntry(ctxAddPattern, "add_to_pattern_watchlist", {
    success: "Added!",
    failureLog: "Failed to add symbol to pattern watchlist:",
    label: "Add to Pattern Watchlist",
  });
}

function onContextMenuRemovePattern() {
  return patternWatchlistEntry(ctxRemovePattern, "remove_from_pattern_watchlist", {
    success: "Removed!",
    failureLog: "Failed to remove symbol from pattern watchlist:",
    label: "Remove from Pattern Watchlist",
  });
}

// ============================================================================
// Pattern pane
// ============================================================================

const MAX_PATTERN_ALERTS = 100;

function addPatternAlert(pattern) {
  _diagEventCount++;
  patternAlerts.unshift(pattern);
  if (patternAlerts.length > MAX_PATTERN_ALERTS) patternAlerts.length = MAX_PATTERN_ALERTS;
  scheduleRender("patterns");
}

function setPatternConnectionStatus(connected) {
  setPaneStatusBadge(patternConnectionStatus, connected === true);
}

// Shared by both pane badges: only the exact classes, never the alert stream's badge text.
function setPaneStatusBadge(badge, connected) {
  badge.textContent = connected ? "Connected" : "Disconnected";
  badge.setAttribute("class", connected ? "status connected small" : "status disconnected small");
}

function getPatternDirectionInfo(direction) {
  const value = isPresent(direction) ? String(direction).toLowerCase() : "";
  if (value === "long") return { symbol: "\u25B2", class: "long" };
  if (value === "short") return { symbol: "\u25BC", class: "short" };
  return { symbol: "\u25CF", class: "neutral" };
}

function getPatternTierClass(tier) {
  const value = isPresent(tier) ? String(tier).toLowerCase() : "";
  if (value === "a") return "tier-a";
  if (value === "b") return "tier-b";
  if (value === "fade") return "tier-fade";
  return "tier-c";
}

// Worked out apart from the class: "A+" shows A on the tier-c colour.
function patternTierLetter(tier) {
  return isNonEmpty(tier) ? String(tier).charAt(0).toUpperCase() : "C";
}

function patternTypeText(patternType) {
  return isNonEmpty(patternType) ? String(patternType).replaceAll("_", " ") : "unknown";
}

function paneTextSpan(className, text) {
  const span = document.createElement("span");
  span.className = className;
  span.textContent = text;
  return span;
}

function shownPatterns() {
  if (!filterPatternsBySymbol || selectedSymbols.size === 0) return patternAlerts;
  return patternAlerts.filter((pattern) => selectedSymbols.has(pattern.symbol));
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
    paneTextSpan("pattern-time", formatTime(pattern.timestamp))
  );
  return item;
}

function renderPatternList(isNew = false) {
  const fragment = document.createDocumentFragment();
  for (const pattern of shownPatterns()) fragment.appendChild(createPatternItem(pattern));
  fillPaneList(patternList, fragment, isNew);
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

function patternItemOf(event) {
  const item = event.target instanceof Element ? event.target.closest(".pattern-item") : null;
  return item && patternList.contains(item) ? item : null;
}

function onPatternListClick(event) {
  const item = patternItemOf(event);
  if (!item) return;
  openSymbolDossier(item.dataset.symbol);
}

function onPatternListContextMenu(event) {
  const item = patternItemOf(event);
  if (!item) return;
  event.preventDefault();
  showContextMenu(event.clientX, event.clientY, item.dataset.symbol);
}

function onPatternFilterChange() {
  filterPatternsBySymbol = filterPatternsBySymbolCheckbox.checked;
  renderPatternList();
  saveFilterSettings();
}

// ============================================================================
// News pane, news context and article reader
// ============================================================================

const MAX_NEWS_ARTICLES = 200;
const NEWS_CONTEXT_TTL_MS = 60 * 60 * 1000;
const NO_ARTICLE_HEADLINE = "Breaking news available";
const pauseNewsLabel = pauseNewsCheckbox.nextElementSibling;

const PROVIDER_SOURCES = {
  BZ: "ibkr-bz",
  "DJ-N": "ibkr-djnl",
  "DJ-RTG": "ibkr-djnl",
  "DJ-RTS": "ibkr-djnl",
  FLY: "ibkr-fly",
};

const NEWS_SOURCES = {
  benzinga: { class: "bz", short: "BZ" },
  "ibkr-bz": { class: "bz", short: "BZ" },
  "dow jones": { class: "dj", short: "DJ" },
  dowjones: { class: "dj", short: "DJ" },
  "ibkr-djnl": { class: "dj", short: "DJ" },
  fly: { class: "fly", short: "FLY" },
  "fly on the wall": { class: "fly", short: "FLY" },
  "ibkr-fly": { class: "fly", short: "FLY" },
  alpaca: { class: "alp", short: "ALP" },
};

// Kept by the article reader: only the answer to the newest opening is shown.
let _newsModalRequest = 0;

function providerCodeToSource(code) {
  const text = isPresent(code) ? String(code) : "";
  if (text === "") return "ibkr";
  const upper = text.toUpperCase();
  return Object.prototype.hasOwnProperty.call(PROVIDER_SOURCES, upper) ? PROVIDER_SOURCES[upper] : text;
}

function knownNewsSource(source) {
  const name = isPresent(source) ? String(source).toLowerCase() : "";
  return Object.prototype.hasOwnProperty.call(NEWS_SOURCES, name) ? NEWS_SOURCES[name] : null;
}

function getNewsSourceClass(source) {
  const known = knownNewsSource(source);
  return known ? known.class : "";
}

function getShortSourceName(source) {
  const known = knownNewsSource(source);
  if (known) return known.short;
  if (!isNonEmpty(source)) return "UNK";
  return Array.from(String(source)).slice(0, 3).join("").toUpperCase();
}

function setSourceBadge(badge, source) {
  const badgeClass = getNewsSourceClass(source);
  badge.setAttribute("class", badgeClass ? `news-source-badge ${badgeClass}` : "news-source-badge");
  badge.textContent = getShortSourceName(source);
}

function setNewsConnectionStatus(connected) {
  setPaneStatusBadge(newsConnectionStatus, connected === true);
}

function markAlertWithNews(alert, news) {
  alert.has_breaking_news = true;
  alert.news_headline = news.headline;
  alert.latest_news_ts = news.article_time;
  alert.breaking_news_keywords = news.keywords.slice();
  if (isPresent(news.news_sentiment)) alert.news_sentiment = news.news_sentiment;
}

function handleNewsContext(context) {
  _diagEventCount++;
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
  newsContextCache.set(symbol, entry);

  let marked = false;
  for (const alert of alerts) {
    if (alert.symbol !== symbol) continue;
    markAlertWithNews(alert, entry);
    marked = true;
  }
  if (marked) scheduleRender("alerts");

  if (articles.length === 0) return;
  const held = new Set();
  for (const article of newsArticles) held.add(String(article.article_id));
  for (const article of pausedNewsArticles) held.add(String(article.article_id));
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

function applyCachedNewsContext(alert) {
  const entry = newsContextCache.get(alert.symbol);
  if (!entry) return;
  if (Date.now() - entry.received_at > NEWS_CONTEXT_TTL_MS) return;
  markAlertWithNews(alert, entry);
}

function addNewsArticle(article) {
  _diagEventCount++;
  if (isNewsPaused) {
    pausedNewsArticles.unshift(article);
    updateNewsPauseLabel();
    return;
  }
  newsArticles.unshift(article);
  if (newsArticles.length > MAX_NEWS_ARTICLES) newsArticles.length = MAX_NEWS_ARTICLES;
  scheduleRender("news");
}

function toggleNewsPause() {
  isNewsPaused = pauseNewsCheckbox.checked;
  if (!isNewsPaused && pausedNewsArticles.length > 0) {
    newsArticles = pausedNewsArticles.concat(newsArticles).slice(0, MAX_NEWS_ARTICLES);
    pausedNewsArticles = [];
    renderNewsList();
  }
  updateNewsPauseLabel();
}

function updateNewsPauseLabel() {
  const buffered = pausedNewsArticles.length;
  pauseNewsLabel.textContent = isNewsPaused && buffered > 0 ? `Pause (${buffered})` : "Pause";
}

// Ids are compared as texts: a list item's data attribute holds the id as text.
function sameArticleId(article, id) {
  return isPresent(id) && isPresent(article.article_id) && String(article.article_id) === String(id);
}

function shownNewsArticles() {
  if (selectedSymbols.size > 0 && symbolNewsArticles.length > 0) return symbolNewsArticles;
  if (!filterNewsBySymbol || selectedSymbols.size === 0) return newsArticles;
  return newsArticles.filter(
    (article) => Array.isArray(article.symbols) && article.symbols.some((symbol) => selectedSymbols.has(symbol))
  );
}

function newsTimeText(article) {
  return formatDateTime(isNonEmpty(article.timestamp) ? article.timestamp : article.created_at);
}

function newsSymbols(article) {
  return Array.isArray(article.symbols) ? article.symbols : [];
}

function createNewsItem(article) {
  const item = document.createElement("div");
  const classes = ["news-item"];
  if (article.is_contract_news === true) classes.push("contract-news");
  if (sameArticleId(article, selectedNewsItem)) classes.push("selected");
  item.className = classes.join(" ");
  item.dataset.articleId = isPresent(article.article_id) ? String(article.article_id) : "";
  const badge = document.createElement("span");
  setSourceBadge(badge, article.source);
  item.append(
    badge,
    paneTextSpan("news-symbols", newsSymbols(article).slice(0, 3).join(", ")),
    paneTextSpan("news-headline", isPresent(article.headline) ? String(article.headline) : ""),
    paneTextSpan("news-time", newsTimeText(article))
  );
  return item;
}

function renderNewsList(isNew = false) {
  if (isLoadingSymbolNews) {
    const loading = document.createElement("div");
    loading.className = "news-loading";
    loading.textContent = "Loading news...";
    newsList.replaceChildren(loading);
    return;
  }
  const fragment = document.createDocumentFragment();
  for (const article of shownNewsArticles()) fragment.appendChild(createNewsItem(article));
  fillPaneList(newsList, fragment, isNew);
}

function selectNewsItem(id) {
  selectedNewsItem = id;
  scheduleRender("news");
}

// Arrows walk the live list whatever the pane shows, wrapping at both ends.
function stepNewsSelection(step) {
  if (newsArticles.length === 0) return;
  const at = newsArticles.findIndex((article) => sameArticleId(article, selectedNewsItem));
  let next;
  if (at < 0) next = step > 0 ? 0 : newsArticles.length - 1;
  else next = (at + step + newsArticles.length) % newsArticles.length;
  selectedNewsItem = newsArticles[next].article_id;
  renderNewsList();
  scrollNewsItemIntoView(selectedNewsItem);
}

function selectNextNewsItem() {
  stepNewsSelection(1);
}

function selectPrevNewsItem() {
  stepNewsSelection(-1);
}

function scrollNewsItemIntoView(id) {
  if (!isPresent(id)) return;
  const wanted = String(id);
  for (const item of newsList.children) {
    if (item.dataset.articleId === wanted) {
      item.scrollIntoView({ block: "nearest", behavior: "smooth" });
      return;
    }
  }
}

function findNewsArticle(id) {
  if (!isPresent(id)) return null;
  return (
    newsArticles.find((article) => sameArticleId(article, id)) ||
    symbolNewsArticles.find((article) => sameArticleId(article, id)) ||
    null
  );
}

// The keyboard's Enter, in the list and on the page: true when a reader was opened.
function openSelectedNewsArticle() {
  const article = findNewsArticle(selectedNewsItem);
  if (!article) return false;
  openNewsModal(article);
  return true;
}

function onNewsListKeyDown(event) {
  if (event.key === "ArrowDown") {
    event.preventDefault();
    selectNextNewsItem();
  } else if (event.key === "ArrowUp") {
    event.preventDefault();
    selectPrevNewsItem();
  } else if (event.key === "Enter" && isPresent(selectedNewsItem)) {
    // Handled here only: the page-wide Enter would open the same reader a second time.
    event.preventDefault();
    event.stopPropagation();
    openSelectedNewsArticle();
  }
}

function newsItemOf(event) {
  const item = event.target instanceof Element ? event.target.closest(".news-item") : null;
  return item && newsList.contains(item) ? item : null;
}

function onNewsListClick(event) {
  newsList.focus();
  const item = newsItemOf(event);
  if (item) selectNewsItem(item.dataset.articleId);
}

function onNewsListDoubleClick(event) {
  const item = newsItemOf(event);
  if (!item) return;
  const article = findNewsArticle(item.dataset.articleId);
  if (article) openNewsModal(article);
}

function onNewsFilterChange() {
  filterNewsBySymbol = filterNewsBySymbolCheckbox.checked;
  renderNewsList();
  saveFilterSettings();
}

// An absolute http or https address with a host, in the form the browser would open; else null.
function webAddress(text) {
  if (!isNonEmpty(text)) return null;
  let url;
  try {
    url = new URL(String(text));
  } catch {
    return null;
  }
  return (url.protocol === "http:" || url.protocol === "https:") && url.hostname !== "" ? url.href : null;
}

async function openNewsModal(article) {
  const request = ++_newsModalRequest;
  newsModalHeadline.textContent = isNonEmpty(article.headline) ? String(article.headline) : "News Article";
  setSourceBadge(newsModalSource, article.source);
  newsModalSymbols.textContent = newsSymbols(article).join(", ");
  newsModalTime.textContent = newsTimeText(article);
  newsModalContent.textContent = "Loading...";
  const original = webAddress(article.url);
  newsModalUrl.setAttribute("href", original ?? "#");
  newsModalUrl.style.display = original ? "inline-block" : "none";
  newsModal.classList.remove("hidden");

  let answer;
  try {
    answer = await invoke("fetch_article_content", { articleId: article.article_id });
  } catch (error) {
    console.error("Failed to fetch article content:", error);
    if (request !== _newsModalRequest) return;
    if (isNonEmpty(article.summary)) showArticleText(article.summary);
    else newsModalContent.textContent = `Failed to load content: ${error instanceof Error ? error.message : String(error)}`;
    return;
  }
  // The reader was closed or opened for another article meanwhile.
  if (request !== _newsModalRequest) return;
  if (answer && isNonEmpty(answer.content)) showArticleText(answer.content);
  else if (answer && isNonEmpty(answer.summary)) showArticleText(answer.summary);
  else newsModalContent.textContent = "No content available.";
}

function closeNewsModal() {
  _newsModalRequest++;
  newsModal.classList.add("hidden");
}

function showArticleText(html) {
  newsModalContent.replaceChildren(sanitizeArticleHtml(String(html)));
}

const ARTICLE_KEPT_TAGS = new Set([
  "p", "br", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "pre", "code", "strong", "b", "em", "i", "u",
  "ul", "ol", "li", "hr", "a",
]);
const ARTICLE_DROPPED_TAGS = new Set([
  "script", "style", "template", "iframe", "frame", "frameset", "object", "embed", "applet", "param", "img",
  "picture", "source", "track", "audio", "video", "canvas", "svg", "math", "portal", "form", "input", "button",
  "select", "option", "optgroup", "datalist", "textarea", "output", "meter", "progress", "link", "meta", "base",
]);

// Server markup is read in a document of its own that runs and loads nothing; the page gets new
// elements of the kept kinds and the text, never the parsed nodes or their attributes.
function sanitizeArticleHtml(html) {
  const parsed = new DOMParser().parseFromString(`<!DOCTYPE html><body>${html}`, "text/html");
  const fragment = document.createDocumentFragment();
  copyArticleNodes(parsed.body, fragment);
  return fragment;
}

function copyArticleNodes(from, to) {
  for (const node of from.childNodes) {
    if (node.nodeType === Node.TEXT_NODE || node.nodeType === Node.CDATA_SECTION_NODE) {
      to.appendChild(document.createTextNode(node.data));
      continue;
    }
    if (node.nodeType !== Node.ELEMENT_NODE) continue;
    // Foreign elements (inside svg or math) keep their case; those are dropped whole anyway.
    const tag = node.localName.toLowerCase();
    if (ARTICLE_DROPPED_TAGS.has(tag)) continue;
    if (!ARTICLE_KEPT_TAGS.has(tag) || node.namespaceURI !== "http://www.w3.org/1999/xhtml") {
      copyArticleNodes(node, to);
      continue;
    }
    if (tag === "a") {
      const address = webAddress(node.getAttribute("href"));
      if (address === null) {
        copyArticleNodes(node, to);
        continue;
      }
      const link = document.createElement("a");
      link.setAttribute("href", address);
      link.setAttribute("target", "_blank");
      link.setAttribute("rel", "noopener noreferrer");
      copyArticleNodes(node, link);
      to.appendChild(link);
      continue;
    }
    const copy = document.createElement(tag);
    copyArticleNodes(node, copy);
    to.appendChild(copy);
  }
}

// ============================================================================
// Symbol dossier
// ============================================================================

const DOSSIER_PAGE_SIZE = 50;

let dossierSymbol = null;
let dossierAlertPage = 1;
let dossierNewsPage = 1;
let dossierAlertPages = 0;
let dossierNewsPages = 0;
// Numbers the openings: answers for an opening that another opening or closing overtook are dropped.
let _dossierOpening = 0;
// The page request of each history on its way (a token), so a second click asks for nothing.
const _dossierMorePending = { alerts: null, news: null };

function dossierErrorText(error) {
  return error instanceof Error ? error.message : String(error);
}

function formatNumber(n) {
  if (n === null || n === undefined) return "-";
  const value = Number(n);
  if (value >= 1e9) return `${(value / 1e9).toFixed(2)}B`;
  if (value >= 1e6) return `${(value / 1e6).toFixed(2)}M`;
  if (value >= 1e3) return `${(value / 1e3).toFixed(1)}K`;
  return value.toLocaleString();
}

function textOrDash(value) {
  return isNonEmpty(value) ? String(value) : "-";
}

function isNumber(value) {
  return typeof value === "number" && Number.isFinite(value);
}

// A class token from server text: lower case, no blanks (a blank would make the token invalid).
function classToken(prefix, text) {
  return prefix + String(text).toLowerCase().replace(/\s+/g, "-");
}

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
    })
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
    `${move >= 0 ? "+" : ""}${move.toFixed(1)}%`
  );
  const price = dossierElement("span", "dossier-alert-price", `$${alert.price.toFixed(2)} `);
  price.append(moveElement);
  const tier = dossierElement("span", "tier-badge", String(alert.quality_tier));
  tier.classList.add(classToken("tier-", alert.quality_tier));
  item.append(
    dossierElement("span", "dossier-alert-time", formatDateTime(alert.timestamp)),
    dossierElement("span", type.class ? `type-badge ${type.class}` : "type-badge", String(type.text ?? "")),
    price,
    tier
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
    dossierElement("span", sourceClass ? `news-source-badge ${sourceClass}` : "news-source-badge", source)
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

async function openSymbolDossier(symbol, alertTimestamp = null, alertPrice = null) {
  if (!isNonEmpty(symbol)) return;
  const name = String(symbol).toUpperCase().trim();
  if (name === "") return;
  const opening = ++_dossierOpening;
  dossierSymbol = name;
  dossierAlertPage = 1;
  dossierNewsPage = 1;
  _dossierMorePending.alerts = null;
  _dossierMorePending.news = null;

  dossierSymbolTitle.textContent = name;
  dossierLoading.textContent = "Loading...";
  dossierLoading.style.display = "block";
  dossierContent.style.display = "none";
  dossierAlerts.replaceChildren();
  dossierNews.replaceChildren();
  dossierLoadMoreAlerts.style.display = "none";
  dossierLoadMoreNews.style.display = "none";
  dossierPanel.classList.remove("hidden");

  chartAlertTimestamp = isNonEmpty(alertTimestamp) ? String(alertTimestamp) : null;
  chartAlertPrice = isNumber(alertPrice) ? alertPrice : null;

  try {
    const profile = await invoke("fetch_symbol_profile", { symbol: name });
    if (opening !== _dossierOpening) return;
    renderDossierProfile(profile);
    const alertPage = await invoke("fetch_symbol_alerts", { symbol: name, page: 1, perPage: DOSSIER_PAGE_SIZE });
    if (opening !== _dossierOpening) return;
    renderDossierAlerts(alertPage, false);
    const newsPage = await invoke("fetch_symbol_news", { symbol: name, page: 1, perPage: DOSSIER_PAGE_SIZE });
    if (opening !== _dossierOpening) return;
    renderDossierNews(newsPage, false);
  } catch (error) {
    if (opening !== _dossierOpening) return;
    dossierLoading.textContent = `Failed to load: ${dossierErrorText(error)}`;
    console.error("Failed to load dossier:", error);
    return;
  }
  dossierLoading.style.display = "none";
  dossierContent.style.display = "block";
  loadChart(name);
}

function closeSymbolDossier() {
  _dossierOpening++;
  _dossierMorePending.alerts = null;
  _dossierMorePending.news = null;
  destroyChart();
  chartAlertTimestamp = null;
  chartAlertPrice = null;
  dossierPanel.classList.add("hidden");
  dossierSymbol = null;
}

// One routine for both histories; a page whose dossier was left or reopened meanwhile is dropped.
async function loadMoreDossierHistory(kind) {
  const alerts = kind === "alerts";
  const shown = alerts ? dossierAlertPage : dossierNewsPage;
  const pages = alerts ? dossierAlertPages : dossierNewsPages;
  if (dossierSymbol === null || shown >= pages || _dossierMorePending[kind] !== null) return;
  const token = {};
  _dossierMorePending[kind] = token;
  const opening = _dossierOpening;
  try {
    const page = await invoke(alerts ? "fetch_symbol_alerts" : "fetch_symbol_news", {
      symbol: dossierSymbol,
      page: shown + 1,
      perPage: DOSSIER_PAGE_SIZE,
    });
    if (opening !== _dossierOpening) return;
    if (alerts) renderDossierAlerts(page, true);
    else renderDossierNews(page, true);
  } catch (error) {
    if (opening !== _dossierOpening) return;
    console.error(alerts ? "Failed to load more alerts:" : "Failed to load more news:", error);
  } finally {
    if (_dossierMorePending[kind] === token) _dossierMorePending[kind] = null;
  }
}

function loadMoreDossierAlerts() {
  return loadMoreDossierHistory("alerts");
}

function loadMoreDossierNews() {
  return loadMoreDossierHistory("news");
}

function onDossierNewsClick(event) {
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
    symbols: [dossierSymbol],
    timestamp: time ? time.textContent : "",
    url: null,
    summary: null,
  });
}

function onDossierSearchKeyDown(event) {
  if (event.key !== "Enter") return;
  event.preventDefault();
  const text = dossierSearchInput.value.trim();
  if (text === "") return;
  openSymbolDossier(text);
  dossierSearchInput.value = "";
  dossierSearchInput.blur();
}

// The menu's values are read before hiding it, which clears them.
function onContextMenuSymbolDetails() {
  const symbol = contextMenuSymbol;
  if (symbol !== null) openSymbolDossier(symbol, contextMenuAlertTimestamp, contextMenuAlertPrice);
  hideContextMenu();
}

dossierClose.addEventListener("click", () => closeSymbolDossier());
dossierLoadMoreAlerts.addEventListener("click", () => loadMoreDossierAlerts());
dossierLoadMoreNews.addEventListener("click", () => loadMoreDossierNews());
dossierNews.addEventListener("click", (event) => onDossierNewsClick(event));
dossierSearchInput.addEventListener("keydown", (event) => onDossierSearchKeyDown(event));
ctxSymbolDetails.addEventListener("click", () => onContextMenuSymbolDetails());

// ============================================================================
// Dossier chart and hover preview
// ============================================================================

// The library is a plain script ahead of this one: LightweightCharts is only reached when drawing.
const dossierChart = document.getElementById("dossier-chart");
const dossierChartStatus = document.getElementById("dossier-chart-status");
const chartPreview = document.getElementById("chart-preview");

const CHART_REFRESH_MS = 5000;
const CHART_BAR_LIMIT = 1000;
const PREVIEW_BAR_LIMIT = 120;
const PREVIEW_REST_MS = 500;
const PREVIEW_WIDTH = 300;
const PREVIEW_HEIGHT = 180;
const PREVIEW_MARGIN = 8;
const CANDLE_COLORS = {
  upColor: "#26a69a",
  borderUpColor: "#26a69a",
  wickUpColor: "#26a69a",
  downColor: "#ef5350",
  borderDownColor: "#ef5350",
  wickDownColor: "#ef5350",
};
const ALERT_COLOR = "#ff9800";

let chartInstance = null;
let chartCandleSeries = null;
let chartVolumeSeries = null;
let chartTimeframe = "5s";
let chartRefreshInterval = null;
let chartAlertTimestamp = null;
let chartAlertPrice = null;
let chartPreviewInstance = null;
let chartPreviewHoverTimer = null;
// First loads are numbered; destroying the chart moves the number on, so a late first load is dropped.
let _chartGeneration = 0;
// Refreshes are numbered; an answer older than one already shown is dropped.
let _chartRefreshSeq = 0;
let _chartRefreshShown = 0;
// Numbers the preview fetches; ending the preview moves it on.
let _chartPreviewRequest = 0;

// Seconds labelled as local wall-clock time: the library shows every time as UTC.
function localOffsetSeconds() {
  return -new Date().getTimezoneOffset() * 60;
}

function toChartTime(text, offset) {
  return Math.floor(Date.parse(text) / 1000) + offset;
}

// The answer is newest first; the library wants the oldest first.
function convertBars(bars, offset) {
  return bars
    .slice()
    .reverse()
    .map((bar) => ({
      time: toChartTime(bar.ts, offset),
      open: bar.open,
      high: bar.high,
      low: bar.low,
      close: bar.close,
      volume: bar.volume,
    }));
}

function candlePoints(points) {
  return points.map(({ time, open, high, low, close }) => ({ time, open, high, low, close }));
}

function volumePoints(points) {
  return points.map((point) => ({
    time: point.time,
    value: point.volume,
    color: point.close >= point.open ? "rgba(38, 166, 154, 0.4)" : "rgba(239, 83, 80, 0.4)",
  }));
}

// The earliest of the candles nearest to the alert time, or null.
function nearestCandleTime(points, alertTimestamp, offset) {
  if (alertTimestamp === null) return null;
  const target = toChartTime(alertTimestamp, offset);
  if (Number.isNaN(target)) return null;
  let best = null;
  let bestDistance = Infinity;
  for (const point of points) {
    const distance = Math.abs(point.time - target);
    if (distance < bestDistance) {
      best = point.time;
      bestDistance = distance;
    }
  }
  return best;
}

function applyAlertMarker(points, offset) {
  const time = nearestCandleTime(points, chartAlertTimestamp, offset);
  if (time === null) return;
  chartCandleSeries.setMarkers([
    { time, position: "aboveBar", color: ALERT_COLOR, shape: "arrowDown", text: "ALERT" },
  ]);
}

function stopChartRefresh() {
  if (chartRefreshInterval !== null) clearInterval(chartRefreshInterval);
  chartRefreshInterval = null;
}

function destroyChart() {
  _chartGeneration++;
  stopChartRefresh();
  if (chartInstance !== null) {
    try {
      chartInstance.remove();
    } catch (error) {
      console.error("Failed to remove chart:", error);
    }
  }
  chartInstance = null;
  chartCandleSeries = null;
  chartVolumeSeries = null;
}

function createChart() {
  destroyChart();
  const charts = window.LightweightCharts;
  chartInstance = charts.createChart(dossierChart, {
    layout: { background: { type: "solid", color: "#131722" }, textColor: "#9B9EA3", attributionLogo: false },
    grid: { vertLines: { color: "#1E222D" }, horzLines: { color: "#1E222D" } },
    crosshair: { mode: charts.CrosshairMode.Normal },
    rightPriceScale: { borderColor: "#2B2B43" },
    timeScale: {
      borderColor: "#2B2B43",
      timeVisible: chartTimeframe !== "D",
      secondsVisible: chartTimeframe === "5s",
    },
  });
  chartCandleSeries = chartInstance.addCandlestickSeries({ ...CANDLE_COLORS });
  chartVolumeSeries = chartInstance.addHistogramSeries({
    color: "#26a69a",
    priceFormat: { type: "volume" },
    priceScaleId: "",
  });
  chartInstance.priceScale("").applyOptions({ scaleMargins: { top: 0.8, bottom: 0 } });
}

function startChartRefresh() {
  stopChartRefresh();
  chartRefreshInterval = setInterval(() => {
    if (dossierSymbol !== null) loadChart(dossierSymbol, true);
  }, CHART_REFRESH_MS);
}

function chartFailed(error) {
  dossierChartStatus.textContent = "Failed to load chart data";
  console.error("Failed to load chart:", error);
}

async function loadChart(symbol, isRefresh = false) {
  if (!isNonEmpty(symbol)) return;
  const timeframe = chartTimeframe;
  const generation = isRefresh ? _chartGeneration : ++_chartGeneration;
  const chart = chartInstance;
  const refresh = isRefresh ? ++_chartRefreshSeq : 0;
  if (!isRefresh) dossierChartStatus.textContent = "Loading...";

  let bars;
  try {
    bars = await invoke("fetch_candles", { symbol, timeframe, limit: CHART_BAR_LIMIT });
  } catch (error) {
    if (!isRefresh && generation === _chartGeneration && symbol === dossierSymbol) chartFailed(error);
    return;
  }

  if (isRefresh) {
    // The dossier, the chart or the timeframe changed meanwhile, or a newer refresh is shown.
    const current = chart !== null && chart === chartInstance && generation === _chartGeneration;
    if (!current || symbol !== dossierSymbol || timeframe !== chartTimeframe || refresh < _chartRefreshShown) return;
    if (!Array.isArray(bars) || bars.length === 0) return;
    _chartRefreshShown = refresh;
    let range = null;
    try {
      range = chartInstance.timeScale().getVisibleLogicalRange();
    } catch {
      range = null;
    }
    try {
      const offset = localOffsetSeconds();
      const points = convertBars(bars, offset);
      chartCandleSeries.setData(candlePoints(points));
      chartVolumeSeries.setData(volumePoints(points));
      if (range) chartInstance.timeScale().setVisibleLogicalRange(range);
      applyAlertMarker(points, offset);
      dossierChartStatus.textContent = `${bars.length} bars \u00b7 ${timeframe}`;
    } catch {
      // A refresh that cannot be drawn leaves the chart as it was, unreported.
    }
    return;
  }

  // Closed, reopened for another symbol, or overtaken by a newer first load meanwhile.
  if (generation !== _chartGeneration || symbol !== dossierSymbol) return;
  if (!Array.isArray(bars) || bars.length === 0) {
    dossierChartStatus.textContent = "No bar data available";
    try {
      createChart();
    } catch (error) {
      console.error("Failed to load chart:", error);
    }
    return;
  }
  try {
    createChart();
    const offset = localOffsetSeconds();
    const points = convertBars(bars, offset);
    chartCandleSeries.setData(candlePoints(points));
    chartVolumeSeries.setData(volumePoints(points));
    chartInstance.timeScale().fitContent();
    applyAlertMarker(points, offset);
    if (chartAlertPrice !== null && chartAlertPrice !== 0) {
      chartCandleSeries.createPriceLine({
        price: chartAlertPrice,
        color: ALERT_COLOR,
        lineWidth: 1,
        lineStyle: window.LightweightCharts.LineStyle.Dashed,
        axisLabelVisible: true,
        title: "Alert",
      });
    }
  } catch (error) {
    chartFailed(error);
    return;
  }
  dossierChartStatus.textContent = `${bars.length} bars \u00b7 ${timeframe}`;
  startChartRefresh();
}

function onChartTimeframeClick(event) {
  const button = event.currentTarget;
  for (const other of document.querySelectorAll(".chart-tf-btn")) other.classList.remove("active");
  button.classList.add("active");
  chartTimeframe = button.dataset.tf;
  if (dossierSymbol !== null) loadChart(dossierSymbol);
}

function destroyChartPreview() {
  _chartPreviewRequest++;
  if (chartPreviewHoverTimer !== null) clearTimeout(chartPreviewHoverTimer);
  chartPreviewHoverTimer = null;
  removePreviewChart();
  chartPreview.style.display = "none";
}

function removePreviewChart() {
  if (chartPreviewInstance !== null) {
    try {
      chartPreviewInstance.remove();
    } catch (error) {
      console.error("Chart preview error:", error);
    }
  }
  chartPreviewInstance = null;
}

// Beside the row, kept inside the window: right of the row when it fits, else left of it, else
// against the window's right edge (the box lets the pointer through, so covering the row is harmless).
function previewPosition(rect) {
  let top = Math.max(PREVIEW_MARGIN, rect.top - 40);
  if (rect.top - 40 + PREVIEW_HEIGHT > window.innerHeight) top = window.innerHeight - PREVIEW_HEIGHT - PREVIEW_MARGIN;
  let left = rect.right + PREVIEW_MARGIN;
  if (left + PREVIEW_WIDTH > window.innerWidth) {
    left = rect.left - PREVIEW_WIDTH - PREVIEW_MARGIN;
    if (left < PREVIEW_MARGIN) left = Math.max(PREVIEW_MARGIN, window.innerWidth - PREVIEW_WIDTH - PREVIEW_MARGIN);
  }
  return { top, left };
}

async function showChartPreview(row, symbol) {
  const request = ++_chartPreviewRequest;
  try {
    const bars = await invoke("fetch_candles", { symbol, timeframe: "1m", limit: PREVIEW_BAR_LIMIT });
    // The pointer left, something was clicked, or the table was redrawn without this row meanwhile.
    if (request !== _chartPreviewRequest || !row.isConnected) return;
    if (!Array.isArray(bars) || bars.length === 0) return;
    const { top, left } = previewPosition(row.getBoundingClientRect());
    removePreviewChart();
    const title = document.createElement("div");
    title.className = "chart-preview-title";
    title.textContent = `${symbol} (1m)`;
    const area = document.createElement("div");
    area.className = "chart-preview-canvas";
    chartPreview.replaceChildren(title, area);
    chartPreview.style.top = `${top}px`;
    chartPreview.style.left = `${left}px`;
    chartPreview.style.display = "block";
    const charts = window.LightweightCharts;
    chartPreviewInstance = charts.createChart(area, {
      width: 300,
      height: 155,
      layout: { background: { type: "solid", color: "#1a1e2e" }, textColor: "#9B9EA3", fontSize: 9, attributionLogo: false },
      grid: { vertLines: { color: "#1E222D" }, horzLines: { color: "#1E222D" } },
      rightPriceScale: { borderColor: "#2B2B43", scaleMargins: { top: 0.05, bottom: 0.05 } },
      timeScale: { borderColor: "#2B2B43", timeVisible: true, secondsVisible: false },
      crosshair: { mode: charts.CrosshairMode.Normal },
      handleScroll: false,
      handleScale: false,
    });
    const series = chartPreviewInstance.addCandlestickSeries({ ...CANDLE_COLORS });
    series.setData(candlePoints(convertBars(bars, localOffsetSeconds())));
    chartPreviewInstance.timeScale().fitContent();
  } catch (error) {
    console.error("Chart preview error:", error);
  }
}

function previewRow(event) {
  const row = event.target instanceof Element ? event.target.closest("tr[data-symbol]") : null;
  return row && alertTbody.contains(row) ? row : null;
}

function onAlertTableMouseOver(event) {
  const row = previewRow(event);
  if (!row) return;
  const symbol = row.dataset.symbol;
  if (!symbol) return;
  if (!dossierPanel.classList.contains("hidden") && dossierSymbol === symbol) return;
  if (chartPreviewHoverTimer !== null) clearTimeout(chartPreviewHoverTimer);
  chartPreviewHoverTimer = setTimeout(() => {
    chartPreviewHoverTimer = null;
    showChartPreview(row, symbol);
  }, PREVIEW_REST_MS);
}

function onAlertTableMouseOut(event) {
  const row = previewRow(event);
  if (!row) return;
  const to = event.relatedTarget;
  if (to instanceof Node && row.contains(to)) return;
  destroyChartPreview();
}

for (const button of document.querySelectorAll(".chart-tf-btn")) {
  button.addEventListener("click", (event) => onChartTimeframeClick(event));
}
alertTbody.addEventListener("mouseover", (event) => onAlertTableMouseOver(event));
alertTbody.addEventListener("mouseout", (event) => onAlertTableMouseOut(event));
document.addEventListener("click", (event) => {
  if (event.button === 0) destroyChartPreview();
});

// ============================================================================
// Settings form
// ============================================================================

const STARTUP_ALERTS_LIMIT_DEFAULT = 50;
const STARTUP_NEWS_LIMIT_DEFAULT = 20;
const SOUND_VOLUME_DEFAULT = 30;

// The volume in effect when the dialog opened: closing without a save puts it back.
let _volumeBeforeSettings = null;

async function openSettings() {
  settingsModal.classList.remove("hidden");
  if (_volumeBeforeSettings === null) _volumeBeforeSettings = soundVolume;
  if (apiKeyInput.type !== "password") {
    apiKeyInput.type = "password";
    apikeyToggle.title = "Show key";
  }
  try {
    // Read after the writes already queued, so a slower read cannot bring back what they replaced.
    await queueSettingsWrite(() => null);
    const settings = await invoke("get_settings");
    currentSettings = settings;
    populateSettingsForm(settings);
  } catch (error) {
    console.error("Failed to get settings:", error);
    apiUrlInput.value = "";
    quicUrlInput.value = "";
    protocolSelect.value = "ws";
    minTierSelect.value = "C";
    maxAlertsInput.value = "1000";
    audioAlertsCheckbox.checked = true;
  }
}

function closeSettings() {
  settingsModal.classList.add("hidden");
  if (_volumeBeforeSettings !== null) {
    soundVolume = _volumeBeforeSettings;
    _volumeBeforeSettings = null;
  }
}

function toggleSettings() {
  if (settingsModal.classList.contains("hidden")) openSettings();
  else closeSettings();
}

// A choice set to a value that none of its options holds shows no option and reads as "".
function populateSettingsForm(settings) {
  apiUrlInput.value = settings.api_url ?? "";
  protocolSelect.value = settings.protocol || "ws";
  quicUrlInput.value = settings.quic_url ?? "";
  apiKeyInput.value = settings.api_key ?? "";
  minTierSelect.value = settings.min_tier ?? "";
  maxAlertsInput.value = settings.max_alerts ?? "";
  startupAlertsLimitInput.value = settings.startup_alerts_limit ?? STARTUP_ALERTS_LIMIT_DEFAULT;
  startupNewsLimitInput.value = settings.startup_news_limit ?? STARTUP_NEWS_LIMIT_DEFAULT;
  audioAlertsCheckbox.checked = settings.audio_alerts === true;
  alertSoundSelect.value = settings.alert_sound || "beep";
  soundVolumeSlider.value = settings.sound_volume ?? SOUND_VOLUME_DEFAULT;
  volumeDisplay.textContent = `${soundVolumeSlider.value}%`;
  floatColorSchemeSelect.value = settings.float_color_scheme || "green-cyan-red";
  volumeColorSchemeSelect.value = settings.volume_color_scheme || "orange-magenta";
}

function toggleApiKeyVisibility() {
  const masked = apiKeyInput.type === "password";
  apiKeyInput.type = masked ? "text" : "password";
  apikeyToggle.title = masked ? "Hide key" : "Show key";
}

function trimmedOrNull(input) {
  const text = input.value.trim();
  return text === "" ? null : text;
}

// The field's own number reading, so "1e3" that the field accepts is 1000, not 1.
function integerEntry(input, whenEmpty) {
  if (input.value === "") return whenEmpty;
  const number = input.valueAsNumber;
  return Number.isFinite(number) ? Math.trunc(number) : null;
}

// What the user entered, taken when the form is submitted.
function readSettingsForm() {
  return {
    api_url: trimmedOrNull(apiUrlInput),
    api_key: trimmedOrNull(apiKeyInput),
    protocol: protocolSelect.value,
    quic_url: quicUrlInput.value.trim(),
    min_tier: minTierSelect.value,
    max_alerts: integerEntry(maxAlertsInput, null),
    audio_alerts: audioAlertsCheckbox.checked,
    float_color_scheme: floatColorSchemeSelect.value,
    volume_color_scheme: volumeColorSchemeSelect.value,
    alert_sound: alertSoundSelect.value,
    sound_volume: integerEntry(soundVolumeSlider, null),
    startup_alerts_limit: integerEntry(startupAlertsLimitInput, STARTUP_ALERTS_LIMIT_DEFAULT),
    startup_news_limit: integerEntry(startupNewsLimitInput, STARTUP_NEWS_LIMIT_DEFAULT),
  };
}

// The whole record in its key order: the form's entries, the page's filters as they stand when the
// write's turn comes, and the pane sizes that the stored record holds then.
function buildSettingsRecord(entries, stored) {
  const record = {
    api_url: entries.api_url,
    api_key: entries.api_key,
    protocol: entries.protocol,
    quic_url: entries.quic_url,
    min_tier: entries.min_tier,
    max_alerts: entries.max_alerts,
    audio_alerts: entries.audio_alerts,
  };
  for (const { key, flag } of FILTER_SETTINGS) record[key] = filters[flag];
  record.float_color_scheme = entries.float_color_scheme;
  record.volume_color_scheme = entries.volume_color_scheme;
  record.alert_sound = entries.alert_sound;
  record.sound_volume = entries.sound_volume;
  record.filter_news_by_symbol = filterNewsBySymbol;
  record.filter_patterns_by_symbol = filterPatternsBySymbol;
  record.max_float_filter = filters.max_float;
  record.startup_alerts_limit = entries.startup_alerts_limit;
  record.startup_news_limit = entries.startup_news_limit;
  record.bottom_panes_height = stored?.bottom_panes_height ?? null;
  record.pattern_pane_ratio = stored?.pattern_pane_ratio ?? null;
  return record;
}

// The submit handler: the form's validation has already passed when it runs.
async function saveSettings(event) {
  event.preventDefault();
  const entries = readSettingsForm();
  let saved;
  try {
    saved = await queueSettingsWrite((stored) => buildSettingsRecord(entries, stored));
  } catch (error) {
    console.error("Failed to save settings:", error);
    window.alert(`Failed to save settings: ${error}`);
    return;
  }
  audioEnabled = saved.audio_alerts;
  const schemesChanged =
    saved.float_color_scheme !== colorSchemes.float || saved.volume_color_scheme !== colorSchemes.volume;
  colorSchemes.float = saved.float_color_scheme;
  colorSchemes.volume = saved.volume_color_scheme;
  if (schemesChanged) renderAlerts();
  soundType = saved.alert_sound;
  soundVolume = saved.sound_volume / 100;
  _volumeBeforeSettings = null;
  closeSettings();
}

// The filter choices of this moment; written over the stored record when the write's turn comes.
function filterSettingsValues() {
  const values = {};
  for (const { key, flag } of FILTER_SETTINGS) values[key] = filters[flag];
  values.float_color_scheme = colorSchemes.float;
  values.volume_color_scheme = colorSchemes.volume;
  values.filter_news_by_symbol = filterNewsBySymbol;
  values.filter_patterns_by_symbol = filterPatternsBySymbol;
  values.max_float_filter = filters.max_float;
  return values;
}

async function saveFilterSettings() {
  if (currentSettings === null) return;
  const values = filterSettingsValues();
  try {
    await queueSettingsWrite((settings) => (settings === null ? null : { ...settings, ...values }));
  } catch (error) {
    console.error("Failed to save filter settings:", error);
  }
}

// ============================================================================
// Sounds
// ============================================================================

const soundDefinitions = {
  beep: { frequency: 880, duration: 0.15, type: "sine" },
  chime: { frequency: 1200, duration: 0.3, type: "sine", decay: true },
  ding: { frequency: 1000, duration: 0.1, type: "triangle" },
  blip: { frequency: 600, duration: 0.08, type: "square" },
  alert: { frequency: 440, duration: 0.2, type: "sawtooth", repeat: 2 },
};
const TONE_FADE_SECONDS = 0.02;
const TONE_GAP_MS = 50;
// An exponential ramp cannot reach 0.
const TONE_END_GAIN = 0.001;

let sharedAudioCtx = null;

function getAudioContext() {
  if (sharedAudioCtx === null || sharedAudioCtx.state === "closed") sharedAudioCtx = new AudioContext();
  if (sharedAudioCtx.state === "suspended") sharedAudioCtx.resume().catch(() => {});
  return sharedAudioCtx;
}

function playTone(ctx, sound) {
  const t0 = ctx.currentTime;
  const end = t0 + sound.duration;
  const oscillator = ctx.createOscillator();
  const gain = ctx.createGain();
  oscillator.connect(gain);
  gain.connect(ctx.destination);
  oscillator.type = sound.type;
  oscillator.frequency.value = sound.frequency;
  gain.gain.value = soundVolume;
  // Anchors the ramps at this tone's start.
  gain.gain.setValueAtTime(soundVolume, t0);
  oscillator.start();
  if (!sound.decay) gain.gain.setValueAtTime(soundVolume, end - TONE_FADE_SECONDS);
  gain.gain.exponentialRampToValueAtTime(TONE_END_GAIN, end);
  oscillator.stop(end);
}

function soundNamed(name) {
  return Object.hasOwn(soundDefinitions, name) ? soundDefinitions[name] : soundDefinitions.beep;
}

// A tone that the web view refuses is lost without a message.
function playToneNow(sound) {
  try {
    playTone(getAudioContext(), sound);
  } catch {
    // Nothing to report: the alert itself is shown as usual.
  }
}

function playSound(sound) {
  playToneNow(sound);
  for (let i = 1; i < (sound.repeat ?? 1); i++) {
    setTimeout(() => playToneNow(sound), i * (sound.duration * 1000 + TONE_GAP_MS));
  }
}

function playAlertSound() {
  if (!audioEnabled) return;
  playSound(soundNamed(soundType));
}

// The sound chosen in the form at the slider's volume, also before it is saved or while alerts are off.
function testSound() {
  playSound(soundNamed(alertSoundSelect.value));
}

function onSoundVolumeInput() {
  const position = parseInt(soundVolumeSlider.value, 10);
  volumeDisplay.textContent = `${position}%`;
  soundVolume = position / 100;
}

// ============================================================================
// Keyboard, pane splitters and start-up tip
// ============================================================================

const PANE_HEIGHT_MIN = 100;
const PANE_HEIGHT_MAX = 600;
const PANE_WIDTH_MIN = 100;
const RESIZE_HANDLE_PX = 4;
const TIP_SHOW_MS = 8000;
const TIP_FADE_MS = 300;

// The drag under way: null, or { handle, start (pointer position), size (height or news width) }.
let _paneDrag = null;
let _startupTipTimer = null;

function isTextEntry(target) {
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement;
}

// A refused window operation changes nothing on the page.
function invokeWindowOp(command) {
  invoke(command).catch(() => {});
}

function handleKeyDown(event) {
  if (isTextEntry(event.target)) return;
  const letter = event.key.length === 1 ? event.key.toLowerCase() : "";

  if (event.ctrlKey && event.shiftKey && (letter === "d" || letter === "i")) {
    event.preventDefault();
    invokeWindowOp("open_devtools");
  } else if (event.key === " ") {
    event.preventDefault();
    togglePause();
  } else if (letter === "g") {
    event.preventDefault();
    groupAlertsCheckbox.checked = !groupAlertsCheckbox.checked;
    toggleGrouping();
  } else if (event.key === "Escape") {
    if (!dossierPanel.classList.contains("hidden")) closeSymbolDossier();
    else if (!newsModal.classList.contains("hidden")) closeNewsModal();
    else toggleSettings();
  } else if (event.key === "Enter" && isPresent(selectedNewsItem)) {
    openSelectedNewsArticle();
  } else if (event.ctrlKey && letter === "w") {
    event.preventDefault();
    invokeWindowOp("close_window");
  }
}

function setBodyDragging(cursor) {
  document.body.style.cursor = cursor;
  document.body.style.userSelect = cursor ? "none" : "";
  document.body.style.webkitUserSelect = cursor ? "none" : "";
}

// A fixed width: the pattern pane alone follows the window's width from now on.
function setNewsPaneWidth(width) {
  newsPane.style.flex = "none";
  newsPane.style.width = `${width}px`;
}

function startPaneDrag(event, handle, start, size, cursor) {
  event.preventDefault();
  _paneDrag = { handle, start, size };
  handle.classList.add("dragging");
  setBodyDragging(cursor);
}

function onPaneDragMove(event) {
  if (_paneDrag === null) return;
  if (_paneDrag.handle === resizeHandleH) {
    // Moving up enlarges the panes.
    const height = _paneDrag.size + (_paneDrag.start - event.clientY);
    bottomPanes.style.height = `${Math.min(PANE_HEIGHT_MAX, Math.max(PANE_HEIGHT_MIN, height))}px`;
  } else {
    const newsWidth = Math.max(PANE_WIDTH_MIN, _paneDrag.size - (event.clientX - _paneDrag.start));
    const patternWidth = bottomPanes.offsetWidth - newsWidth - RESIZE_HANDLE_PX;
    if (patternWidth >= PANE_WIDTH_MIN) setNewsPaneWidth(newsWidth);
  }
}

async function onPaneDragEnd() {
  if (_paneDrag === null) return;
  _paneDrag = null;
  resizeHandleH.classList.remove("dragging");
  resizeHandleV.classList.remove("dragging");
  setBodyDragging("");

  const height = bottomPanes.offsetHeight;
  const width = bottomPanes.offsetWidth;
  const patternWidth = width - newsPane.offsetWidth - RESIZE_HANDLE_PX;
  const sizes = { bottom_panes_height: height, pattern_pane_ratio: patternWidth / (width - RESIZE_HANDLE_PX) };
  try {
    await queueSettingsWrite((settings) => ({ ...settings, ...sizes }));
  } catch (error) {
    console.error("Failed to save resize settings:", error);
  }
}

function setupResizeHandles() {
  resizeHandleH.addEventListener("mousedown", (event) =>
    startPaneDrag(event, resizeHandleH, event.clientY, bottomPanes.offsetHeight, "ns-resize")
  );
  resizeHandleV.addEventListener("mousedown", (event) =>
    startPaneDrag(event, resizeHandleV, event.clientX, newsPane.offsetWidth, "ew-resize")
  );
  document.addEventListener("mousemove", (event) => onPaneDragMove(event));
  document.addEventListener("mouseup", () => onPaneDragEnd());

  // Stored sizes are shown as they were saved; only the style sheet bounds the height.
  if (currentSettings === null) return;
  if (currentSettings.bottom_panes_height) {
    bottomPanes.style.height = `${currentSettings.bottom_panes_height}px`;
  }
  if (currentSettings.pattern_pane_ratio) {
    const width = bottomPanes.offsetWidth;
    const patternWidth = (width - RESIZE_HANDLE_PX) * currentSettings.pattern_pane_ratio;
    setNewsPaneWidth(width - patternWidth - RESIZE_HANDLE_PX);
  }
}

function showStartupTip() {
  const tip = document.getElementById("startup-tip");
  if (!tip) return;
  tip.style.display = "flex";
  _startupTipTimer = setTimeout(() => dismissStartupTip(), TIP_SHOW_MS);
  // The close button sits inside the tip: one click handler serves both.
  tip.addEventListener("click", () => {
    clearTimeout(_startupTipTimer);
    dismissStartupTip();
  });
}

function dismissStartupTip() {
  const tip = document.getElementById("startup-tip");
  if (!tip || tip.classList.contains("hiding")) return;
  tip.classList.add("hiding");
  setTimeout(() => {
    tip.style.display = "none";
  }, TIP_FADE_MS);
}

// ============================================================================

init();
