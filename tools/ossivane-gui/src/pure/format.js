// Text and value formatting shared by the table, the panes and the dossier: no page, no state.
import { ALERT_TYPES } from "./alert_types.js";

export function isPresent(value) {
  return value !== null && value !== undefined;
}

export function isNonEmpty(value) {
  return isPresent(value) && value !== "" && !(Array.isArray(value) && value.length === 0);
}

// A missing or empty text is an invalid date, not the epoch that new Date(null) would give.
export function parseDateTime(text) {
  return isNonEmpty(text) ? new Date(text) : new Date(NaN);
}

export function pad2(n) {
  return String(n).padStart(2, "0");
}

export function fixed(value, digits) {
  return Number(value).toFixed(digits);
}

const ALERT_TYPE_BADGES = new Map(ALERT_TYPES.map(({ type, text, badgeClass }) => [type, { text, class: badgeClass }]));

// The table's and the dossier's badge of an alert type; an unknown type shows its own name, unstyled.
export function formatAlertType(alertType) {
  const known = ALERT_TYPE_BADGES.get(alertType);
  return known ? { text: known.text, class: known.class } : { text: alertType, class: "" };
}

// Built from the parts: the locale formatter of some engines writes midnight as "24".
export function formatTime(timestamp) {
  const date = parseDateTime(timestamp);
  if (Number.isNaN(date.getTime())) return String(date);
  return `${pad2(date.getHours())}:${pad2(date.getMinutes())}:${pad2(date.getSeconds())}`;
}

export function formatBarTime(timestamp) {
  return isNonEmpty(timestamp) ? formatTime(timestamp) : "-";
}

export function formatDateTime(timestamp) {
  const date = parseDateTime(timestamp);
  if (Number.isNaN(date.getTime())) return "";
  return (
    `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())} ` +
    `${pad2(date.getHours())}:${pad2(date.getMinutes())}:${pad2(date.getSeconds())}`
  );
}

export function formatReverseSplitDate(dateStr) {
  const date = parseDateTime(dateStr);
  if (Number.isNaN(date.getTime())) return "-";
  return `${pad2(date.getMonth() + 1)}/${pad2(date.getDate())}`;
}

export function formatNumber(n) {
  if (n === null || n === undefined) return "-";
  const value = Number(n);
  if (value >= 1e9) return `${(value / 1e9).toFixed(2)}B`;
  if (value >= 1e6) return `${(value / 1e6).toFixed(2)}M`;
  if (value >= 1e3) return `${(value / 1e3).toFixed(1)}K`;
  return value.toLocaleString();
}

export function textOrDash(value) {
  return isNonEmpty(value) ? String(value) : "-";
}

export function isNumber(value) {
  return typeof value === "number" && Number.isFinite(value);
}

// A class token from server text: lower case, no blanks (a blank would make the token invalid).
export function classToken(prefix, text) {
  return prefix + String(text).toLowerCase().replace(/\s+/g, "-");
}

// An absolute http or https address with a host, in the form the browser would open; else null.
export function webAddress(text) {
  if (!isNonEmpty(text)) return null;
  let url;
  try {
    url = new URL(String(text));
  } catch {
    return null;
  }
  return (url.protocol === "http:" || url.protocol === "https:") && url.hostname !== "" ? url.href : null;
}

export function alertKey(alert) {
  return `${alert.symbol}-${alert.timestamp}-${alert.alert_type_code}`;
}

export function newsKey(article) {
  return article.article_id || article.headline;
}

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

export function providerCodeToSource(code) {
  const text = isPresent(code) ? String(code) : "";
  if (text === "") return "ibkr";
  const upper = text.toUpperCase();
  return Object.prototype.hasOwnProperty.call(PROVIDER_SOURCES, upper) ? PROVIDER_SOURCES[upper] : text;
}

function knownNewsSource(source) {
  const name = isPresent(source) ? String(source).toLowerCase() : "";
  return Object.prototype.hasOwnProperty.call(NEWS_SOURCES, name) ? NEWS_SOURCES[name] : null;
}

export function getNewsSourceClass(source) {
  const known = knownNewsSource(source);
  return known ? known.class : "";
}

export function getShortSourceName(source) {
  const known = knownNewsSource(source);
  if (known) return known.short;
  if (!isNonEmpty(source)) return "UNK";
  return Array.from(String(source)).slice(0, 3).join("").toUpperCase();
}

export function getPatternDirectionInfo(direction) {
  const value = isPresent(direction) ? String(direction).toLowerCase() : "";
  if (value === "long") return { symbol: "\u25B2", class: "long" };
  if (value === "short") return { symbol: "\u25BC", class: "short" };
  return { symbol: "\u25CF", class: "neutral" };
}

export function getPatternTierClass(tier) {
  const value = isPresent(tier) ? String(tier).toLowerCase() : "";
  if (value === "a") return "tier-a";
  if (value === "b") return "tier-b";
  if (value === "fade") return "tier-fade";
  return "tier-c";
}

// Worked out apart from the class: "A+" shows A on the tier-c colour.
export function patternTierLetter(tier) {
  return isNonEmpty(tier) ? String(tier).charAt(0).toUpperCase() : "C";
}

export function patternTypeText(patternType) {
  return isNonEmpty(patternType) ? String(patternType).replaceAll("_", " ") : "unknown";
}

// An error as the page shows it: a thrown Error's message, or the native side's text as it came.
export function errorText(error) {
  return error instanceof Error ? error.message : String(error);
}
