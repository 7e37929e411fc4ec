// The alert table and its filter banner, drawn from the state: the whole table, or only the
// alerts announced since it last drew, placed on top.
import { alertRowsMarkup, groupChildCells, h, tierClass } from "./alert_markup.js";
import { groupAlerts, groupKeyOf, MAX_RENDERED_ALERTS, MAX_TABLE_ROWS, tableView } from "./alert_view.js";
import { isPresent } from "./format.js";
import { expireMark } from "./new_marks.js";
import { alertTbody, filterBanner, filterBannerText } from "./page_elements.js";
import { state } from "./state.js";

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

function makeAlertRow(alert, classes, cells) {
  const row = document.createElement("tr");
  row.className = classes.join(" ");
  row.dataset.symbol = alert.symbol ?? "";
  row.dataset.alertTimestamp = alert.timestamp ?? "";
  row.dataset.alertPrice = isPresent(alert.price) ? String(alert.price) : "";
  for (const cell of cells) row.appendChild(element(cell));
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
  drawTable(tableView(state, Date.now()));
}

function drawTable({ shown, floatHidden }) {
  alertTbody.replaceChildren();
  const look = rowLook();
  const fragment = document.createDocumentFragment();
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
    fragment.appendChild(row);
  } else if (state.groupingEnabled) {
    for (const group of groupAlerts(shown).slice(0, MAX_RENDERED_ALERTS))
      fragment.appendChild(buildGroupRows(group, look));
  } else {
    for (const alert of shown.slice(0, MAX_RENDERED_ALERTS))
      fragment.appendChild(buildAlertRows(alert, false, null, look));
  }
  alertTbody.appendChild(fragment);
  drawFilterBanner(floatHidden);
}

export function renderAlertsSlowNote(ms) {
  return `renderAlerts took ${ms}ms (${state.alerts.length} alerts, ${alertTbody.rows.length} DOM rows)`;
}

// The alerts announced since the table drew go on top, newest first, marked new for a second.
// Rows that the table's bound would cut at once are never built.
export function renderArrivals() {
  const queue = state.alertArrivals;
  state.alertArrivals = [];
  let first = 0;
  for (let i = queue.length - 1; i >= 0; i--) {
    if (!queue[i].redraw) continue;
    drawTable(queue[i].redraw);
    first = i + 1;
    break;
  }
  const arrivals = queue.slice(first).map((entry) => entry.alert);
  if (arrivals.length === 0) return;
  if (holdsEmptyState()) alertTbody.replaceChildren();
  const look = rowLook();
  const fragment = document.createDocumentFragment();
  for (let i = arrivals.length - 1; i >= 0 && fragment.childElementCount < MAX_TABLE_ROWS; i--) {
    fragment.appendChild(buildAlertRows(arrivals[i], true, null, look));
  }
  const inserted = Array.from(fragment.children);
  alertTbody.insertBefore(fragment, alertTbody.firstChild);
  for (let excess = alertTbody.rows.length - MAX_TABLE_ROWS; excess > 0; excess--) {
    alertTbody.lastElementChild.remove();
  }
  expireMark(() => {
    for (const row of inserted) row.classList.remove("new-row");
  });
}

// The empty-state row only ever stands alone, so its first cell tells (a selector search is costly here).
function holdsEmptyState() {
  const cell = alertTbody.firstElementChild && alertTbody.firstElementChild.firstElementChild;
  return Boolean(cell && cell.classList.contains("empty-state"));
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
