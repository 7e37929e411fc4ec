// The pane splitters with their stored sizes, and the start-up tip.
import { bottomPanes, newsPane, resizeHandleH, resizeHandleV } from "../base/page_elements.js";
import { queueSettingsWrite } from "../actions/settings.js";
import { state } from "../base/state.js";

const PANE_HEIGHT_MIN = 100;

const PANE_HEIGHT_MAX = 600;

const PANE_WIDTH_MIN = 100;

const RESIZE_HANDLE_PX = 4;

const TIP_SHOW_MS = 8000;

const TIP_FADE_MS = 300;

// The drag under way: null, or { handle, start (pointer position), size (height or news width) }.
let paneDrag = null;

let startupTipTimer = null;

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
  paneDrag = { handle, start, size };
  handle.classList.add("dragging");
  setBodyDragging(cursor);
}

function onPaneDragMove(event) {
  if (paneDrag === null) return;
  if (paneDrag.handle === resizeHandleH) {
    // Moving up enlarges the panes.
    const height = paneDrag.size + (paneDrag.start - event.clientY);
    bottomPanes.style.height = `${Math.min(PANE_HEIGHT_MAX, Math.max(PANE_HEIGHT_MIN, height))}px`;
  } else {
    const newsWidth = Math.max(PANE_WIDTH_MIN, paneDrag.size - (event.clientX - paneDrag.start));
    const patternWidth = bottomPanes.offsetWidth - newsWidth - RESIZE_HANDLE_PX;
    if (patternWidth >= PANE_WIDTH_MIN) setNewsPaneWidth(newsWidth);
  }
}

async function onPaneDragEnd() {
  if (paneDrag === null) return;
  paneDrag = null;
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

export function setupResizeHandles() {
  resizeHandleH.addEventListener("mousedown", (event) =>
    startPaneDrag(event, resizeHandleH, event.clientY, bottomPanes.offsetHeight, "ns-resize"),
  );
  resizeHandleV.addEventListener("mousedown", (event) =>
    startPaneDrag(event, resizeHandleV, event.clientX, newsPane.offsetWidth, "ew-resize"),
  );
  document.addEventListener("mousemove", (event) => onPaneDragMove(event));
  document.addEventListener("mouseup", () => onPaneDragEnd());

  // Stored sizes are shown as they were saved; only the style sheet bounds the height.
  if (state.currentSettings === null) return;
  if (state.currentSettings.bottom_panes_height) {
    bottomPanes.style.height = `${state.currentSettings.bottom_panes_height}px`;
  }
  if (state.currentSettings.pattern_pane_ratio) {
    const width = bottomPanes.offsetWidth;
    const patternWidth = (width - RESIZE_HANDLE_PX) * state.currentSettings.pattern_pane_ratio;
    setNewsPaneWidth(width - patternWidth - RESIZE_HANDLE_PX);
  }
}

export function showStartupTip() {
  const tip = document.getElementById("startup-tip");
  if (!tip) return;
  tip.style.display = "flex";
  startupTipTimer = setTimeout(() => dismissStartupTip(), TIP_SHOW_MS);
  // The close button sits inside the tip: one click handler serves both.
  tip.addEventListener("click", () => {
    clearTimeout(startupTipTimer);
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
