// The page's elements, looked up once: module scripts run after the document is parsed.
import { ALERT_TYPES } from "../pure/alert_types.js";

export const alertTbody = document.getElementById("alert-tbody");
export const tableContainer = document.querySelector(".table-container");
export const connectionStatus = document.getElementById("connection-status");
export const reconnectBtn = document.getElementById("reconnect-btn");
export const alwaysOnTopCheckbox = document.getElementById("always-on-top");
export const groupAlertsCheckbox = document.getElementById("group-alerts");
export const pauseBtn = document.getElementById("pause-btn");
export const clearBtn = document.getElementById("clear-btn");

export const settingsBtn = document.getElementById("settings-btn");
export const settingsModal = document.getElementById("settings-modal");
export const settingsContent = settingsModal.querySelector(".modal-content");
export const settingsForm = document.getElementById("settings-form");
export const settingsClose = document.getElementById("settings-close");
export const settingsCancel = document.getElementById("settings-cancel");
export const settingsStatus = document.getElementById("settings-status");
export const apiUrlInput = document.getElementById("api-url");
export const protocolSelect = document.getElementById("protocol");
export const quicUrlInput = document.getElementById("quic-url");
export const apiKeyInput = document.getElementById("api-key");
export const apikeyToggle = document.getElementById("apikey-toggle");
export const minTierSelect = document.getElementById("min-tier");
export const maxAlertsInput = document.getElementById("max-alerts");
export const startupAlertsLimitInput = document.getElementById("startup-alerts-limit");
export const startupNewsLimitInput = document.getElementById("startup-news-limit");
export const audioAlertsCheckbox = document.getElementById("audio-alerts");
export const floatColorSchemeSelect = document.getElementById("float-color-scheme");
export const volumeColorSchemeSelect = document.getElementById("volume-color-scheme");
export const alertSoundSelect = document.getElementById("alert-sound");
export const soundVolumeSlider = document.getElementById("sound-volume");
export const volumeDisplay = document.getElementById("volume-display");
export const testSoundBtn = document.getElementById("test-sound-btn");

export const filterBanner = document.getElementById("active-filter-banner");
export const filterBannerText = document.getElementById("filter-banner-text");
export const filterBannerClear = document.getElementById("filter-banner-clear");
export const filterBannerDismiss = document.getElementById("filter-banner-dismiss");

export const filtersAllBtn = document.getElementById("filters-all-btn");
export const filtersClearBtn = document.getElementById("filters-clear-btn");

export const symbolList = document.getElementById("symbol-list");
export const clearSymbolsBtn = document.getElementById("clear-symbols-btn");
export const symbolSearchInput = document.getElementById("symbol-search-input");
export const unmuteAllBtn = document.getElementById("unmute-all-btn");

export const contextMenu = document.getElementById("context-menu");
export const ctxSymbolDetails = document.getElementById("ctx-symbol-details");
export const ctxMute = document.getElementById("ctx-mute");
export const ctxTradingView = document.getElementById("ctx-tradingview");
export const ctxCopy = document.getElementById("ctx-copy");
export const ctxAddPattern = document.getElementById("ctx-add-pattern");
export const ctxRemovePattern = document.getElementById("ctx-remove-pattern");

// Each alert type's counter: [alert_type, element].
export const typeCounters = ALERT_TYPES.map(({ type, counterId }) => [type, document.getElementById(counterId)]);
export const statTotalCount = document.getElementById("stat-total-count");

export const patternList = document.getElementById("pattern-list");
export const patternConnectionStatus = document.getElementById("pattern-connection-status");
export const filterPatternsBySymbolCheckbox = document.getElementById("filter-patterns-by-symbol");
export const newsList = document.getElementById("news-list");
export const newsConnectionStatus = document.getElementById("news-connection-status");
export const pauseNewsCheckbox = document.getElementById("pause-news");
export const filterNewsBySymbolCheckbox = document.getElementById("filter-news-by-symbol");

export const bottomPanes = document.getElementById("bottom-panes");
export const newsPane = document.getElementById("news-pane");
export const resizeHandleH = document.getElementById("resize-handle-h");
export const resizeHandleV = document.getElementById("resize-handle-v");

export const newsModal = document.getElementById("news-modal");
export const newsModalHeadline = document.getElementById("news-modal-headline");
export const newsModalSource = document.getElementById("news-modal-source");
export const newsModalSymbols = document.getElementById("news-modal-symbols");
export const newsModalTime = document.getElementById("news-modal-time");
export const newsModalContent = document.getElementById("news-modal-content");
export const newsModalUrl = document.getElementById("news-modal-url");
export const newsModalClose = document.getElementById("news-modal-close");

export const dossierPanel = document.getElementById("dossier-panel");
export const dossierSymbolTitle = document.getElementById("dossier-symbol-title");
export const dossierClose = document.getElementById("dossier-close");
export const dossierLoading = document.getElementById("dossier-loading");
export const dossierContent = document.getElementById("dossier-content");
export const dossierProfile = document.getElementById("dossier-profile");
export const dossierAlerts = document.getElementById("dossier-alerts");
export const dossierAlertCount = document.getElementById("dossier-alert-count");
export const dossierNews = document.getElementById("dossier-news");
export const dossierNewsCount = document.getElementById("dossier-news-count");
export const dossierLoadMoreAlerts = document.getElementById("dossier-load-more-alerts");
export const dossierLoadMoreNews = document.getElementById("dossier-load-more-news");
export const dossierSearchInput = document.getElementById("dossier-search-input");
export const filterFloatOffRadio = document.getElementById("filter-float-off");
export const pauseNewsLabel = pauseNewsCheckbox.nextElementSibling;
export const dossierChart = document.getElementById("dossier-chart");
export const dossierChartStatus = document.getElementById("dossier-chart-status");
export const chartPreview = document.getElementById("chart-preview");

// Makes parent's children the wanted elements in order, leaving in place those that stay (an
// element not moved is not styled again); the others go.
export function keepChildren(parent, wanted) {
  const keep = new Set(wanted);
  for (const child of Array.from(parent.children)) if (!keep.has(child)) child.remove();
  let next = parent.firstChild;
  for (const element of wanted) {
    if (element === next) next = next.nextSibling;
    else parent.insertBefore(element, next);
  }
}
