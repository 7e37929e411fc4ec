// Every control of the page gets its handler here: DOM events in, actions and panels called.
import {
  clearAlerts,
  clearSymbolSelection,
  dismissFilterBanner,
  handleSymbolClick,
  reconnectAlerts,
  setAllFilterFlags,
  setAlwaysOnTop,
  setFilterFlag,
  setGrouping,
  setMaxFloat,
  setSymbolSearch,
  setTimeRange,
  sortBy,
  toggleGroupExpanded,
  togglePause,
  unmuteAllSymbols,
} from "../actions/alerts.js";
import { drawTableWindow, forgetRowHeights, holdRow, releaseRow } from "../renderers/alert_table.js";
import { FILTER_SETTINGS } from "../pure/alert_types.js";
import { invoke } from "../base/bridge.js";
import {
  destroyChartPreview,
  onAlertTableMouseOut,
  onAlertTableMouseOver,
  onChartTimeframeClick,
} from "../panels/chart.js";
import {
  hideContextMenu,
  isContextMenuOpen,
  onContextMenuAddPattern,
  onContextMenuCopy,
  onContextMenuMute,
  onContextMenuRemovePattern,
  onContextMenuSymbolDetails,
  onContextMenuTradingView,
  onDocumentClick,
  showContextMenu,
} from "../panels/context_menu.js";
import {
  closeSymbolDossier,
  isDossierOpen,
  loadMoreDossierHistory,
  onDossierNewsClick,
  onDossierSearchKeyDown,
  openSymbolDossier,
} from "../panels/dossier.js";
import { isPresent } from "../pure/format.js";
import {
  alertTbody,
  alwaysOnTopCheckbox,
  apikeyToggle,
  clearBtn,
  clearSymbolsBtn,
  ctxAddPattern,
  ctxCopy,
  ctxMute,
  ctxRemovePattern,
  ctxSymbolDetails,
  ctxTradingView,
  dossierClose,
  dossierLoadMoreAlerts,
  dossierLoadMoreNews,
  dossierNews,
  dossierSearchInput,
  filterBannerClear,
  filterBannerDismiss,
  filterNewsBySymbolCheckbox,
  filterPatternsBySymbolCheckbox,
  filtersAllBtn,
  filtersClearBtn,
  groupAlertsCheckbox,
  newsList,
  newsModal,
  newsModalClose,
  patternList,
  pauseBtn,
  pauseNewsCheckbox,
  reconnectBtn,
  settingsBtn,
  settingsCancel,
  settingsClose,
  settingsForm,
  settingsModal,
  soundVolumeSlider,
  symbolList,
  tableContainer,
  symbolSearchInput,
  testSoundBtn,
  unmuteAllBtn,
} from "../base/page_elements.js";
import {
  findNewsArticle,
  selectNewsItem,
  setNewsFilter,
  setNewsPaused,
  setPatternFilter,
  stepNewsSelection,
} from "../actions/panes.js";
import { closeNewsModal, isReaderOpen, openNewsModal } from "../panels/reader.js";
import { renderNow } from "../base/scheduler.js";
import {
  closeSettings,
  onSoundVolumeInput,
  openSettings,
  saveSettings,
  toggleApiKeyVisibility,
  toggleSettings,
} from "../panels/settings_dialog.js";
import { revealSelectedNewsItem } from "../renderers/side_views.js";
import { testSound } from "../panels/sounds.js";
import { state } from "../base/state.js";

// The element of the event's target that matches selector, when it lies inside container.
function itemOf(event, selector, container) {
  const item = event.target instanceof Element ? event.target.closest(selector) : null;
  return item && container.contains(item) ? item : null;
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
    toggleGroupExpanded(icon.getAttribute("data-group-key"));
    return;
  }
  const row = itemOf(event, "tr[data-symbol]", alertTbody);
  if (row) openSymbolDossier(row.dataset.symbol, rowAlertTime(row), rowAlertPrice(row));
}

// Opens the menu of the item's symbol at the pointer, instead of the web view's own menu.
function menuOn(event, item, withAlert) {
  if (!item) return;
  event.preventDefault();
  if (withAlert) {
    showContextMenu(event.clientX, event.clientY, item.dataset.symbol, rowAlertTime(item), rowAlertPrice(item));
    holdRow("menu", item);
  } else {
    showContextMenu(event.clientX, event.clientY, item.dataset.symbol);
    releaseRow("menu");
  }
}

// The keyboard's Enter, in the list and on the page: true when a reader was opened.
function openSelectedNewsArticle() {
  const article = findNewsArticle(state.selectedNewsItem);
  if (!article) return false;
  openNewsModal(article);
  return true;
}

function stepNews(step) {
  stepNewsSelection(step);
  revealSelectedNewsItem();
}

function onNewsListKeyDown(event) {
  if (event.key === "ArrowDown") {
    event.preventDefault();
    stepNews(1);
  } else if (event.key === "ArrowUp") {
    event.preventDefault();
    stepNews(-1);
  } else if (event.key === "Enter" && isPresent(state.selectedNewsItem)) {
    // Handled here only: the page-wide Enter would open the same reader a second time.
    event.preventDefault();
    event.stopPropagation();
    openSelectedNewsArticle();
  }
}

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
    setGrouping(!groupAlertsCheckbox.checked);
  } else if (event.key === "Escape") {
    // One layer per press, the topmost first: the context menu, the dossier, the reader.
    if (isContextMenuOpen()) hideContextMenu();
    else if (isDossierOpen()) closeSymbolDossier();
    else if (isReaderOpen()) closeNewsModal();
    else toggleSettings();
  } else if (event.key === "Enter" && isPresent(state.selectedNewsItem)) {
    openSelectedNewsArticle();
  } else if (event.ctrlKey && letter === "w") {
    event.preventDefault();
    invokeWindowOp("close_window");
  }
}

// The dossier, its chart and the hover preview answer from the moment the page loads.
export function wirePanels() {
  dossierClose.addEventListener("click", () => closeSymbolDossier());
  dossierLoadMoreAlerts.addEventListener("click", () => loadMoreDossierHistory("alerts"));
  dossierLoadMoreNews.addEventListener("click", () => loadMoreDossierHistory("news"));
  dossierNews.addEventListener("click", (event) => onDossierNewsClick(event));
  dossierSearchInput.addEventListener("keydown", (event) => onDossierSearchKeyDown(event));
  ctxSymbolDetails.addEventListener("click", () => onContextMenuSymbolDetails());
  for (const button of document.querySelectorAll(".chart-tf-btn")) {
    button.addEventListener("click", (event) => onChartTimeframeClick(event));
  }
  alertTbody.addEventListener("mouseover", (event) => onAlertTableMouseOver(event));
  alertTbody.addEventListener("mouseout", (event) => onAlertTableMouseOut(event));
  document.addEventListener("click", (event) => {
    if (event.button === 0) destroyChartPreview();
  });
  tableContainer.addEventListener("scroll", () => drawTableWindow(), { passive: true });
  if (typeof ResizeObserver === "function") {
    new ResizeObserver(() => {
      forgetRowHeights();
      drawTableWindow();
    }).observe(tableContainer);
  }
}

// The rest, in this order, once start-up has the first data.
export function wireControls() {
  clearBtn.addEventListener("click", () => clearAlerts());
  clearSymbolsBtn.addEventListener("click", () => clearSymbolSelection());
  filtersAllBtn.addEventListener("click", () => setAllFilterFlags(true));
  filtersClearBtn.addEventListener("click", () => setAllFilterFlags(false));
  alwaysOnTopCheckbox.addEventListener("change", () => setAlwaysOnTop(alwaysOnTopCheckbox.checked));
  unmuteAllBtn.addEventListener("click", () => unmuteAllSymbols());
  pauseBtn.addEventListener("click", () => togglePause());
  groupAlertsCheckbox.addEventListener("change", () => setGrouping(groupAlertsCheckbox.checked));
  reconnectBtn.addEventListener("click", () => reconnectAlerts());

  ctxMute.addEventListener("click", () => onContextMenuMute());
  ctxTradingView.addEventListener("click", () => onContextMenuTradingView());
  ctxCopy.addEventListener("click", () => onContextMenuCopy());
  ctxAddPattern.addEventListener("click", () => onContextMenuAddPattern());
  ctxRemovePattern.addEventListener("click", () => onContextMenuRemovePattern());
  document.addEventListener("click", (event) => onDocumentClick(event));

  alertTbody.addEventListener("click", (event) => onAlertTableClick(event));
  alertTbody.addEventListener("contextmenu", (event) =>
    menuOn(event, itemOf(event, "tr[data-symbol]", alertTbody), true),
  );
  symbolList.addEventListener("click", (event) => {
    const item = itemOf(event, ".symbol-item", symbolList);
    if (item)
      handleSymbolClick(item.dataset.symbol, { shiftKey: event.shiftKey, ctrlKey: event.ctrlKey || event.metaKey });
  });
  symbolList.addEventListener("contextmenu", (event) =>
    menuOn(event, itemOf(event, ".symbol-item", symbolList), false),
  );
  patternList.addEventListener("click", (event) => {
    const item = itemOf(event, ".pattern-item", patternList);
    if (item) openSymbolDossier(item.dataset.symbol);
  });
  patternList.addEventListener("contextmenu", (event) =>
    menuOn(event, itemOf(event, ".pattern-item", patternList), false),
  );
  symbolSearchInput.addEventListener("input", () => setSymbolSearch(symbolSearchInput.value));

  for (const button of document.querySelectorAll(".time-btn")) {
    button.addEventListener("click", () => setTimeRange(parseInt(button.dataset.range, 10) || 0));
  }
  for (const header of document.querySelectorAll(".alert-table thead .sortable")) {
    header.addEventListener("click", () => sortBy(header.dataset.sort));
  }
  renderNow("controls");

  soundVolumeSlider.addEventListener("input", () => onSoundVolumeInput());
  testSoundBtn.addEventListener("click", () => testSound());
  settingsBtn.addEventListener("click", () => openSettings());
  settingsClose.addEventListener("click", () => closeSettings());
  settingsCancel.addEventListener("click", () => closeSettings());
  settingsModal.querySelector(".modal-backdrop").addEventListener("click", () => closeSettings());
  settingsForm.addEventListener("submit", (event) => saveSettings(event));
  apikeyToggle.addEventListener("click", () => toggleApiKeyVisibility());

  newsModalClose.addEventListener("click", () => closeNewsModal());
  newsModal.querySelector(".modal-backdrop").addEventListener("click", () => closeNewsModal());
  pauseNewsCheckbox.addEventListener("change", () => setNewsPaused(pauseNewsCheckbox.checked));
  filterNewsBySymbolCheckbox.addEventListener("change", () => setNewsFilter(filterNewsBySymbolCheckbox.checked));
  filterPatternsBySymbolCheckbox.addEventListener("change", () =>
    setPatternFilter(filterPatternsBySymbolCheckbox.checked),
  );
  newsList.addEventListener("keydown", (event) => onNewsListKeyDown(event));
  newsList.addEventListener("click", (event) => {
    newsList.focus();
    const item = itemOf(event, ".news-item", newsList);
    if (item) selectNewsItem(item.dataset.articleId);
  });
  newsList.addEventListener("dblclick", (event) => {
    const item = itemOf(event, ".news-item", newsList);
    const article = item ? findNewsArticle(item.dataset.articleId) : null;
    if (article) openNewsModal(article);
  });

  for (const radio of document.querySelectorAll('input[name="float-filter"]')) {
    radio.addEventListener("change", () => setMaxFloat(parseInt(radio.value, 10) || 0));
  }
  filterBannerClear.addEventListener("click", () => setMaxFloat(0));
  filterBannerDismiss.addEventListener("click", () => dismissFilterBanner());
  for (const { flag, boxId } of FILTER_SETTINGS) {
    const box = document.getElementById(boxId);
    box.addEventListener("change", () => {
      if (boxId === "filter-hod") console.log("[DIAG] filterHodCheckbox change fired");
      setFilterFlag(flag, box.checked);
    });
  }
  document.addEventListener("keydown", handleKeyDown);
}
