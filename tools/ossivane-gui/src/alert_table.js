// The alert table and its filter banner, drawn from the state: the whole table, or only the
// alerts announced since it last drew, placed on top.
import { alertRowsMarkup, groupChildCells, tierClass } from "./alert_markup.js";
import { groupAlerts, groupKeyOf, hasFloat, passesFilter, sortAlerts } from "./alert_view.js";
import { alertView } from "./alerts.js";
import { isPresent } from "./format.js";
import { alertTbody, filterBanner, filterBannerText } from "./page_elements.js";
import { state } from "./state.js";

const MAX_RENDERED_ALERTS = 200;
const MAX_TABLE_ROWS = 3 * MAX_RENDERED_ALERTS;
const NEW_ROW_MS = 1000;

function rowLook() {
  return { schemes: state.colorSchemes, now: Date.now() };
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

function buildGroupRows(group, look) {
  if (group.count <= 1) return buildAlertRows(group.alert, false, null, look);
  const key = groupKeyOf(group.alert);
  const expanded = state.expandedGroups.has(key);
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
  state.alertArrivals = [];
  alertTbody.replaceChildren();
  const view = alertView();
  const shown = sortAlerts(
    state.alerts.filter((alert) => passesFilter(alert, view)),
    state.sortColumn,
    state.sortDirection,
  );
  const look = rowLook();
  const fragment = document.createDocumentFragment();
  if (shown.length === 0) {
    const row = document.createElement("tr");
    row.innerHTML = '<td colspan="8" class="empty-state"><h3>No alerts yet</h3><p>Waiting for alerts...</p></td>';
    fragment.appendChild(row);
  } else if (state.groupingEnabled) {
    for (const group of groupAlerts(shown).slice(0, MAX_RENDERED_ALERTS))
      fragment.appendChild(buildGroupRows(group, look));
  } else {
    for (const alert of shown.slice(0, MAX_RENDERED_ALERTS))
      fragment.appendChild(buildAlertRows(alert, false, null, look));
  }
  alertTbody.appendChild(fragment);
  renderFilterBanner();
}

export function renderAlertsSlowNote(ms) {
  return `renderAlerts took ${ms}ms (${state.alerts.length} alerts, ${alertTbody.rows.length} DOM rows)`;
}

// The alerts announced since the table drew go on top, marked new for a second.
export function renderArrivals() {
  const arrivals = state.alertArrivals;
  if (arrivals.length === 0) return;
  state.alertArrivals = [];
  if (holdsEmptyState()) alertTbody.replaceChildren();
  const look = rowLook();
  const inserted = [];
  for (const alert of arrivals) {
    const fragment = buildAlertRows(alert, true, null, look);
    inserted.push(...fragment.children);
    alertTbody.insertBefore(fragment, alertTbody.firstChild);
  }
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

export function renderFilterBanner() {
  const limit = state.filters.max_float;
  if (!(limit > 0) || state.bannerDismissed) {
    filterBanner.classList.add("hidden");
    return;
  }
  const count = state.alerts.filter((alert) => hasFloat(alert) && alert.float_shares > limit).length;
  filterBannerText.textContent = `Float \u2264${limit / 1000000}M \u2014 ${count} alert${count === 1 ? "" : "s"} hidden`;
  filterBanner.classList.remove("hidden");
}
