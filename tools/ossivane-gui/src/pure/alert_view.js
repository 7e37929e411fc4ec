// Which alerts, articles and patterns are shown, and in what order: plain functions of the lists
// and the choices, no page and no state.
import { ALERT_TYPES, TIERS } from "./alert_types.js";
import { formatDateTime, isNonEmpty, isPresent, parseDateTime } from "./format.js";

export const DEFAULT_ALERT_LIMIT = 1000;
// Alerts (or groups) a full drawing of the table shows, and the most rows the table holds.
export const MAX_RENDERED_ALERTS = 200;
export const MAX_TABLE_ROWS = 3 * MAX_RENDERED_ALERTS;

// The stored bound on held alerts, or the default when none is set.
export function alertLimit(settings) {
  const max = settings ? settings.max_alerts : 0;
  return max > 0 ? max : DEFAULT_ALERT_LIMIT;
}

const TYPE_FLAGS = new Set(ALERT_TYPES.map(({ type }) => type));

const TIER_FLAGS = Object.fromEntries(TIERS.map(({ tier, flag }) => [tier, flag]));

// Best first; an alert without a known tier sorts after them all.
const TIER_RANKS = Object.fromEntries(TIERS.map(({ tier }, i) => [tier, i + 1]));

export function upperTier(alert) {
  return typeof alert.tier_display === "string" ? alert.tier_display.toUpperCase() : "";
}

export function hasFloat(alert) {
  return isPresent(alert.float_shares) && alert.float_shares !== 0;
}

// view: { filters, muted, selected, timeRangeMinutes, now } as the page holds them.
export function passesFilter(alert, view) {
  if (view.muted.has(alert.symbol)) return false;
  if (TYPE_FLAGS.has(alert.alert_type) && !view.filters[alert.alert_type]) return false;
  const tier = upperTier(alert);
  if (Object.prototype.hasOwnProperty.call(TIER_FLAGS, tier) && !view.filters[TIER_FLAGS[tier]]) return false;
  if (view.filters.max_float > 0 && hasFloat(alert) && alert.float_shares > view.filters.max_float) return false;
  if (view.selected.size > 0 && !view.selected.has(alert.symbol)) return false;
  if (view.timeRangeMinutes > 0) {
    const ageMinutes = (view.now - parseDateTime(alert.timestamp).getTime()) / 60000;
    if (ageMinutes > view.timeRangeMinutes) return false;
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
      return TIER_RANKS[upperTier(alert)] ?? TIERS.length + 1;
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
export function sortAlerts(list, column, direction) {
  const sign = direction === "asc" ? 1 : -1;
  const keyed = list.map((alert) => ({ alert, value: sortValue(alert, column) }));
  keyed.sort((x, y) => sign * compareSortValues(x.value, y.value));
  return keyed.map((entry) => entry.alert);
}

export function groupKeyOf(alert) {
  return `${alert.symbol}:${alert.alert_type}`;
}

export function groupAlerts(list) {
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

// Plain code-unit order, not the locale's: "." and digits before capitals.
export function sortedSymbols(counts) {
  return Array.from(counts.keys()).sort();
}

// Ids are compared as texts: a list item's data attribute holds the id as text.
export function sameArticleId(article, id) {
  return isPresent(id) && isPresent(article.article_id) && String(article.article_id) === String(id);
}

// lists: { newsArticles, symbolNewsArticles, selected, byFilter } as the page holds them.
export function shownNewsArticles(lists) {
  const { newsArticles, symbolNewsArticles, selected: selectedSymbols, byFilter: filterNewsBySymbol } = lists;
  if (selectedSymbols.size > 0 && symbolNewsArticles.length > 0) return symbolNewsArticles;
  if (!filterNewsBySymbol || selectedSymbols.size === 0) return newsArticles;
  return newsArticles.filter(
    (article) => Array.isArray(article.symbols) && article.symbols.some((symbol) => selectedSymbols.has(symbol)),
  );
}

export function newsSymbols(article) {
  return Array.isArray(article.symbols) ? article.symbols : [];
}

export function shownPatterns(patternAlerts, selectedSymbols, filterPatternsBySymbol) {
  if (!filterPatternsBySymbol || selectedSymbols.size === 0) return patternAlerts;
  return patternAlerts.filter((pattern) => selectedSymbols.has(pattern.symbol));
}

export function newsTimeText(article) {
  return formatDateTime(isNonEmpty(article.timestamp) ? article.timestamp : article.created_at);
}

// The choices of page state `s` that decide whether an alert is shown, as passesFilter reads them.
export function viewOf(s, now) {
  return {
    filters: s.filters,
    muted: s.mutedSymbols,
    selected: s.selectedSymbols,
    timeRangeMinutes: s.timeRangeMinutes,
    now,
  };
}

// What a full drawing of the table shows for page state `s`: the held alerts that pass, in the
// chosen order, and how many the float limit hides (the banner's count).
export function tableView(s, now) {
  const view = viewOf(s, now);
  const limit = s.filters.max_float;
  return {
    shown: sortAlerts(
      s.alerts.filter((alert) => passesFilter(alert, view)),
      s.sortColumn,
      s.sortDirection,
    ),
    floatHidden: limit > 0 ? s.alerts.filter((alert) => hasFloat(alert) && alert.float_shares > limit).length : 0,
  };
}

// Rows the table draws for one alert: two, and a third for a breaking-news headline.
export function alertRowCount(alert) {
  return alert.has_breaking_news === true && isNonEmpty(alert.news_headline) ? 3 : 2;
}

// The table's queue of arrivals and redraws without what it could never show: whatever came
// before the newest redraw, and arrivals below MAX_TABLE_ROWS rows of newer ones (a redraw they
// cover keeps only its banner count).
export function pruneArrivals(queue) {
  const last = queue.findLastIndex((entry) => entry.redraw);
  let rows = 0;
  for (let i = queue.length - 1; i > last; i--) {
    rows += alertRowCount(queue[i].alert);
    if (rows < MAX_TABLE_ROWS) continue;
    const banner = last >= 0 ? [{ redraw: { shown: [], floatHidden: queue[last].redraw.floatHidden } }] : [];
    return banner.concat(queue.slice(i));
  }
  return last > 0 ? queue.slice(last) : queue;
}
