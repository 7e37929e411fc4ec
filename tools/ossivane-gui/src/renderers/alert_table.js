// The alert table and its filter banner, drawn from the state: the whole table, or only the
// alerts announced since it last drew, placed on top. The table's rows are kept here; only those
// in and near the scroll view are in the document, between spacers that keep the scroll height.
import { alertRowsMarkup, groupChildCells, h, tierClass } from "../pure/alert_markup.js";
import { takeArrivals } from "../actions/alerts.js";
import {
  alertRowCount,
  groupAlerts,
  groupKeyOf,
  MAX_RENDERED_ALERTS,
  MAX_TABLE_ROWS,
  tableView,
} from "../pure/alert_view.js";
import { isPresent } from "../pure/format.js";
import { expireMark } from "./new_marks.js";
import { alertTbody, filterBanner, filterBannerText, tableContainer } from "../base/page_elements.js";
import { state } from "../base/state.js";

function rowLook() {
  return { schemes: state.colorSchemes, now: Date.now() };
}

// An element from its description; texts become text nodes, so nothing is ever parsed.
function element({ tag, attrs, children }) {
  const made = document.createElement(tag);
  for (const name in attrs) made.setAttribute(name, attrs[name]);
  for (const child of children) made.append(typeof child === "string" ? child : element(child));
  return made;
}

// Brings an element in line with its description, reusing what already matches.
function patch(made, { tag, attrs, children }) {
  if (made.localName !== tag) return element({ tag, attrs, children });
  // Attributes in the description's order, so the element reads as a freshly made one would.
  const names = Object.keys(attrs);
  const had = made.getAttributeNames();
  if (had.length !== names.length || had.some((name, i) => name !== names[i])) {
    for (const name of had) made.removeAttribute(name);
  }
  for (const name of names) if (made.getAttribute(name) !== attrs[name]) made.setAttribute(name, attrs[name]);
  patchChildren(made, children);
  return made;
}

function patchChildren(parent, children) {
  children.forEach((child, i) => {
    const old = parent.childNodes[i];
    if (typeof child === "string") {
      if (old && old.nodeType === Node.TEXT_NODE) {
        if (old.data !== child) old.data = child;
      } else if (old) old.replaceWith(child);
      else parent.append(child);
      return;
    }
    const made = old && old.nodeType === Node.ELEMENT_NODE ? patch(old, child) : element(child);
    if (!old) parent.append(made);
    else if (made !== old) old.replaceWith(made);
  });
  while (parent.childNodes.length > children.length) parent.lastChild.remove();
}

// Rows let go of, to be filled again: a flood then reuses a few rows instead of making and
// dropping thousands of elements a second.
const rowPool = [];
const ROW_POOL_MAX = 200;

function makeAlertRow(alert, classes, cells) {
  const row = rowPool.pop() || document.createElement("tr");
  for (const name of row.getAttributeNames()) row.removeAttribute(name);
  row.className = classes.join(" ");
  row.dataset.symbol = alert.symbol ?? "";
  row.dataset.alertTimestamp = alert.timestamp ?? "";
  row.dataset.alertPrice = isPresent(alert.price) ? String(alert.price) : "";
  patchChildren(row, cells);
  return row;
}

// group: null for a plain alert, else { key, count, expanded } of the group it represents.
function buildAlertRows(alert, isNew, group, look) {
  const fragment = document.createDocumentFragment();
  for (const { rowClass, cells } of alertRowsMarkup(alert, group, look)) {
    const classes = [tierClass(alert), rowClass];
    if (isNew) classes.push("new-row");
    if (group) classes.push("grouped");
    fragment.appendChild(makeAlertRow(alert, classes, cells));
  }
  return fragment;
}

function buildGroupRows(group, expanded, look) {
  const key = groupKeyOf(group.alert);
  const fragment = buildAlertRows(group.alert, false, { key, count: group.count, expanded }, look);
  if (!expanded) return fragment;
  for (const member of group.all.slice(1)) {
    const row = makeAlertRow(member, [tierClass(member), "alert-row-1", "group-child"], groupChildCells(member, look));
    row.dataset.groupKey = key;
    fragment.appendChild(row);
  }
  return fragment;
}

export function renderAlerts() {
  // The full drawing shows whatever arrived meanwhile.
  takeArrivals();
  drawTable(tableView(state, Date.now()));
}

function drawTable({ shown, floatHidden }) {
  const look = rowLook();
  if (shown.length === 0) {
    const row = document.createElement("tr");
    row.appendChild(
      element(
        h(
          "td",
          { colspan: "8", class: "empty-state" },
          h("h3", {}, "No alerts yet"),
          h("p", {}, "Waiting for alerts..."),
        ),
      ),
    );
    tableRows = [{ kind: "", row }];
  } else if (state.groupingEnabled) {
    tableRows = groupAlerts(shown)
      .slice(0, MAX_RENDERED_ALERTS)
      .flatMap((group) => groupSlots(group, look));
  } else {
    tableRows = shown.slice(0, MAX_RENDERED_ALERTS).flatMap((alert) => alertSlots(alert, false, look));
  }
  drawTableWindow();
  drawFilterBanner(floatHidden);
}

export function renderAlertsSlowNote(ms) {
  return `renderAlerts took ${ms}ms (${state.alerts.length} alerts, ${tableRowCount()} DOM rows)`;
}

// The alerts announced since the table drew go on top, newest first, marked new for a second.
// Their rows are built when the view first reaches them, as they would have been on arrival.
export function renderArrivals() {
  const queue = takeArrivals();
  let first = 0;
  for (let i = queue.length - 1; i >= 0; i--) {
    if (!queue[i].redraw) continue;
    drawTable(queue[i].redraw);
    first = i + 1;
    break;
  }
  const arrivals = queue.slice(first).map((entry) => entry.alert);
  if (arrivals.length === 0) return;
  if (holdsEmptyState()) tableRows = [];
  const look = rowLook();
  const inserted = [];
  for (let i = arrivals.length - 1; i >= 0 && inserted.length < MAX_TABLE_ROWS; i--) {
    inserted.push(...alertSlots(arrivals[i], true, look));
  }
  tableRows = inserted.concat(tableRows);
  if (tableRows.length > MAX_TABLE_ROWS) tableRows.length = MAX_TABLE_ROWS;
  const holding = holdsDrawnRow();
  drawTableWindow();
  if (holding) keepHeldRow(inserted);
  expireMark(() => {
    for (const slot of inserted) {
      slot.block.isNew = false;
      if (slot.row) slot.row.classList.remove("new-row");
    }
  });
}

const ALERT_ROW_KINDS = ["alert-row-1", "alert-row-2", "alert-row-3"];

// The slots of an alert's rows; the rows are built when the view first reaches one of them, with
// the look of this moment, so they read as they would have now.
function alertSlots(alert, isNew, look) {
  const block = { isNew, rows: null, build: () => buildAlertRows(alert, block.isNew, null, look) };
  const kinds = ALERT_ROW_KINDS.slice(0, alertRowCount(alert));
  return slotsOf(block, kinds);
}

function slotsOf(block, kinds) {
  block.slots = kinds.map((kind, index) => ({ kind, row: null, block, index }));
  return block.slots;
}

// A group's slots: its first alert's rows, and a row per other member when it is expanded.
function groupSlots(group, look) {
  if (group.count <= 1) return alertSlots(group.alert, false, look);
  const expanded = state.expandedGroups.has(groupKeyOf(group.alert));
  const block = { isNew: false, rows: null, build: () => buildGroupRows(group, expanded, look) };
  const kinds = ALERT_ROW_KINDS.slice(0, alertRowCount(group.alert));
  if (expanded) for (let i = 1; i < group.count; i++) kinds.push("group-child");
  return slotsOf(block, kinds);
}

// A slot's row, built with its block's rows the first time it is drawn.
function rowOf(slot) {
  if (slot.row) return slot.row;
  const block = slot.block;
  if (!block.rows) {
    block.rows = Array.from(block.build().children);
    for (const row of block.rows) blockOfRow.set(row, block);
  }
  slot.row = block.rows[slot.index];
  return slot.row;
}

// The block each built row belongs to.
const blockOfRow = new WeakMap();

// A block whose rows all left the document lets them go to the pool, unless one is held; they are
// built again if the view comes back to them.
function letGoOfRows(removed, keep) {
  const held = new Set(heldRows.values());
  for (const row of removed) {
    const block = blockOfRow.get(row);
    if (!block || !block.rows || block.rows.some((r) => keep.has(r) || held.has(r))) continue;
    for (const r of block.rows) if (rowPool.length < ROW_POOL_MAX) rowPool.push(r);
    block.rows = null;
    for (const slot of block.slots) slot.row = null;
  }
}

// The empty-state row only ever stands alone, so its first cell tells (a selector search is costly here).
function holdsEmptyState() {
  const cell = tableRows.length > 0 && tableRows[0].row && tableRows[0].row.firstElementChild;
  return Boolean(cell && cell.classList.contains("empty-state"));
}

// Every row of the table, top to bottom, whether in the document or not: { kind, row } with row
// null until an arrival's rows are built ({ block, index } then say how).
let tableRows = [];
// Rows drawn beyond each edge of the view, so a short scroll shows rows already laid out.
const VIEW_MARGIN_PX = 600;
// Height of a row not yet laid out, until rows of its kind have been.
const DEFAULT_ROW_PX = 36;
// Laid-out heights: each drawn slot's (kept when its row is let go), and their sum and count per
// kind of row.
let rowHeights = new WeakMap();
let kindHeights = new Map();
const topSpacer = makeSpacer();
const bottomSpacer = makeSpacer();

function makeSpacer() {
  const row = document.createElement("tr");
  row.className = "table-spacer";
  row.setAttribute("aria-hidden", "true");
  const cell = document.createElement("td");
  cell.colSpan = 8;
  row.appendChild(cell);
  return row;
}

export function tableRowCount() {
  return tableRows.length;
}

function heightOf(slot) {
  const known = rowHeights.get(slot);
  if (known !== undefined) return known;
  const kind = kindHeights.get(slot.kind);
  return kind ? kind.sum / kind.count : DEFAULT_ROW_PX;
}

function noteHeight(slot) {
  const { row, kind } = slot;
  if (rowHeights.has(slot)) return;
  const px = row.offsetHeight;
  if (!(px > 0)) return;
  rowHeights.set(slot, px);
  const sum = kindHeights.get(kind) || { sum: 0, count: 0 };
  kindHeights.set(kind, { sum: sum.sum + px, count: sum.count + 1 });
}

// The scrolled view in the table body's own coordinates, or null when nothing is laid out (then
// every row is drawn).
function viewSpan() {
  const height = tableContainer.clientHeight;
  if (!(height > 0)) return null;
  const top = tableContainer.getBoundingClientRect().top - alertTbody.getBoundingClientRect().top;
  return { top: top - VIEW_MARGIN_PX, bottom: top + height + VIEW_MARGIN_PX };
}

// Puts in the document the rows that the view reaches and sizes the spacers for the rest; rows
// that stay drawn are not moved, so their marks and hover go on undisturbed.
export function drawTableWindow() {
  const span = viewSpan();
  let first = 0;
  let end = tableRows.length;
  let above = 0;
  let below = 0;
  if (span) {
    let y = 0;
    while (first < end && y + heightOf(tableRows[first]) <= span.top) y += heightOf(tableRows[first++]);
    above = y;
    let last = first;
    while (last < end && y < span.bottom) y += heightOf(tableRows[last++]);
    for (let i = last; i < end; i++) below += heightOf(tableRows[i]);
    end = last;
  }
  const drawn = tableRows.slice(first, end);
  const wanted = drawn.map(rowOf);
  const keep = new Set(wanted);
  const removed = [];
  for (const row of Array.from(alertTbody.children)) {
    if (keep.has(row)) continue;
    row.remove();
    removed.push(row);
  }
  letGoOfRows(removed, keep);
  if (above > 0) alertTbody.prepend(topSpacer);
  let next = above > 0 ? topSpacer.nextSibling : alertTbody.firstChild;
  for (const row of wanted) {
    if (row === next) next = next.nextSibling;
    else {
      alertTbody.insertBefore(row, next);
      setRowTitles(row, rowTitlesHidden);
    }
  }
  if (below > 0) alertTbody.appendChild(bottomSpacer);
  topSpacer.firstChild.style.height = `${above}px`;
  bottomSpacer.firstChild.style.height = `${below}px`;
  if (span) for (const slot of drawn) noteHeight(slot);
}

// The rows an open context menu or chart preview belongs to, by owner: while one is held,
// arrivals go in above it and it keeps its place on screen.
const heldRows = new Map();
// Whether the view showed the newest rows when the first row was held: it does again on release.
let heldFromTop = false;
// Where the held row was on screen when it was held: whole-pixel scrolling must not let it creep.
let heldTop = 0;

export function holdRow(owner, row) {
  if (heldRows.size === 0) heldFromTop = tableContainer.scrollTop === 0;
  heldRows.delete(owner);
  heldRows.set(owner, row);
  heldTop = row.getBoundingClientRect().top;
}

export function releaseRow(owner) {
  if (!heldRows.delete(owner) || heldRows.size > 0) return;
  if (heldFromTop && tableContainer.scrollTop !== 0) {
    tableContainer.scrollTop = 0;
    drawTableWindow();
  }
}

// The row held last, or null.
function heldRow() {
  return heldRows.size > 0 ? [...heldRows.values()].pop() : null;
}

function holdsDrawnRow() {
  const row = heldRow();
  return Boolean(row && row.isConnected);
}

// Scrolls by what went in above, then by what the laid-out rows still differ from their estimate.
function keepHeldRow(inserted) {
  const row = heldRow();
  tableContainer.scrollTop += inserted.reduce((sum, slot) => sum + heightOf(slot), 0);
  drawTableWindow();
  for (let i = 0; i < 3 && row.isConnected; i++) {
    const shift = Math.round(row.getBoundingClientRect().top - heldTop);
    if (shift === 0) break;
    tableContainer.scrollTop += shift;
    drawTableWindow();
  }
}

// While a context menu is open the rows show no tooltip: one would cover the menu's entries. The
// titles wait in another attribute; a row drawn meanwhile, or later, is brought in line as it goes in.
const HIDDEN_TITLE = "data-hidden-title";
let rowTitlesHidden = false;

function setRowTitles(root, hidden) {
  const [from, to] = hidden ? ["title", HIDDEN_TITLE] : [HIDDEN_TITLE, "title"];
  for (const el of root.querySelectorAll(`[${from}]`)) {
    el.setAttribute(to, el.getAttribute(from));
    el.removeAttribute(from);
  }
}

export function hideRowTitles(hidden) {
  if (hidden === rowTitlesHidden) return;
  rowTitlesHidden = hidden;
  setRowTitles(alertTbody, hidden);
}

// A new width can change every row's height.
export function forgetRowHeights() {
  rowHeights = new WeakMap();
  kindHeights = new Map();
}

// The banner as a full drawing of the table leaves it: arrivals change nothing in it.
export function renderFilterBanner() {
  const counted = state.filters.max_float > 0 && !state.bannerDismissed;
  drawFilterBanner(counted ? tableView(state, Date.now()).floatHidden : 0);
}

function drawFilterBanner(count) {
  const limit = state.filters.max_float;
  if (!(limit > 0) || state.bannerDismissed) {
    filterBanner.classList.add("hidden");
    return;
  }
  filterBannerText.textContent = `Float \u2264${limit / 1000000}M \u2014 ${count} alert${count === 1 ? "" : "s"} hidden`;
  filterBanner.classList.remove("hidden");
}
