// The context menu of a symbol (from an alert row, the symbol list or the pattern pane): mute, the
// dossier, the external chart, copy, and the pattern watchlist.
import { hideRowTitles, releaseRow } from "../renderers/alert_table.js";
import { toggleMute } from "../actions/alerts.js";
import { invoke } from "../base/bridge.js";
import { openSymbolDossier } from "./dossier.js";
import { contextMenu, ctxAddPattern, ctxMute, ctxRemovePattern } from "../base/page_elements.js";
import { state } from "../base/state.js";

const MENU_FEEDBACK_MS = 1000;

// The symbol the menu is open for, and the alert row's time and price when it came from one.
let contextMenuSymbol = null;
let contextMenuAlertTimestamp = null;
let contextMenuAlertPrice = null;

async function openTradingView(symbol) {
  try {
    await invoke("open_tradingview", { symbol });
  } catch (error) {
    console.error("Failed to open TradingView:", error);
  }
}

export function showContextMenu(x, y, symbol, alertTimestamp = null, alertPrice = null) {
  contextMenuSymbol = symbol;
  contextMenuAlertTimestamp = alertTimestamp;
  contextMenuAlertPrice = alertPrice;
  contextMenu.style.left = `${x}px`;
  contextMenu.style.top = `${y}px`;
  contextMenu.classList.remove("hidden");
  hideRowTitles(true);
  ctxMute.textContent = state.mutedSymbols.has(symbol) ? "Unmute Symbol" : "Mute Symbol";
  const watched = state.patternAlerts.some((pattern) => pattern.symbol === symbol);
  ctxAddPattern.style.display = watched ? "none" : "block";
  ctxRemovePattern.style.display = watched ? "block" : "none";
}

export function hideContextMenu() {
  releaseRow("menu");
  hideRowTitles(false);
  contextMenu.classList.add("hidden");
  contextMenuSymbol = null;
  contextMenuAlertTimestamp = null;
  contextMenuAlertPrice = null;
}

export function onDocumentClick(event) {
  const target = event.target;
  const element = target instanceof Element ? target : null;
  const tag = element ? element.tagName : "";
  const id = element ? element.id : "";
  // The attribute, since className is no string on SVG elements.
  const classes = element ? element.getAttribute("class") || "" : "";
  console.log(`[DIAG] document click: ${tag}#${id}.${classes}`);
  if (!(target instanceof Node) || !contextMenu.contains(target)) hideContextMenu();
}

export function onContextMenuMute() {
  if (contextMenuSymbol !== null) toggleMute(contextMenuSymbol);
  hideContextMenu();
}

export function onContextMenuTradingView() {
  if (contextMenuSymbol !== null) openTradingView(contextMenuSymbol);
  hideContextMenu();
}

export async function onContextMenuCopy() {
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

export function onContextMenuAddPattern() {
  return patternWatchlistEntry(ctxAddPattern, "add_to_pattern_watchlist", {
    success: "Added!",
    failureLog: "Failed to add symbol to pattern watchlist:",
    label: "Add to Pattern Watchlist",
  });
}

export function onContextMenuRemovePattern() {
  return patternWatchlistEntry(ctxRemovePattern, "remove_from_pattern_watchlist", {
    success: "Removed!",
    failureLog: "Failed to remove symbol from pattern watchlist:",
    label: "Remove from Pattern Watchlist",
  });
}

// The menu's values are read before hiding it, which clears them.
export function onContextMenuSymbolDetails() {
  const symbol = contextMenuSymbol;
  if (symbol !== null) openSymbolDossier(symbol, contextMenuAlertTimestamp, contextMenuAlertPrice);
  hideContextMenu();
}

export function isContextMenuOpen() {
  return !contextMenu.classList.contains("hidden");
}
