// What the alert rows hold, as descriptions of elements: { tag, attrs, children } with texts as
// plain strings, never markup. No page and no state: the colour schemes and the present time come
// in as arguments, and the table turns the descriptions into elements.
import {
  fixed,
  formatAlertType,
  formatBarTime,
  formatReverseSplitDate,
  formatTime,
  isNonEmpty,
  isPresent,
  parseDateTime,
} from "./format.js";

// An element description. Children may be descriptions, texts, or nested lists; empty texts, null
// and false are left out, and neighbouring texts join into one.
export function h(tag, attrs, ...children) {
  const flat = [];
  const add = (child) => {
    if (Array.isArray(child)) child.forEach(add);
    else if (child === null || child === undefined || child === false || child === "") return;
    else if (typeof child === "object") flat.push(child);
    else if (typeof flat[flat.length - 1] === "string") flat[flat.length - 1] += String(child);
    else flat.push(String(child));
  };
  add(children);
  return { tag, attrs: attrs || {}, children: flat };
}

const text = (value) => (value === null || value === undefined ? "" : String(value));

const COUNTRY_ALPHA3_TO_ALPHA2 = {
  USA: "US",
  GBR: "GB",
  CAN: "CA",
  CHN: "CN",
  JPN: "JP",
  DEU: "DE",
  FRA: "FR",
  AUS: "AU",
  IND: "IN",
  BRA: "BR",
  KOR: "KR",
  MEX: "MX",
  ITA: "IT",
  ESP: "ES",
  NLD: "NL",
  CHE: "CH",
  SWE: "SE",
  NOR: "NO",
  DNK: "DK",
  FIN: "FI",
  IRL: "IE",
  ISR: "IL",
  SGP: "SG",
  HKG: "HK",
  TWN: "TW",
  NZL: "NZ",
  ZAF: "ZA",
  RUS: "RU",
  POL: "PL",
  BEL: "BE",
  AUT: "AT",
  PRT: "PT",
  GRC: "GR",
  CZE: "CZ",
  HUN: "HU",
  TUR: "TR",
  THA: "TH",
  MYS: "MY",
  IDN: "ID",
  PHL: "PH",
  VNM: "VN",
  ARE: "AE",
  SAU: "SA",
  ARG: "AR",
  CHL: "CL",
  COL: "CO",
  PER: "PE",
  LUX: "LU",
  BMU: "BM",
  CYM: "KY",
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

export function countryToFlag(countryCode) {
  if (!isNonEmpty(countryCode)) return null;
  let code = String(countryCode).toUpperCase();
  if (code.length === 3 && Object.prototype.hasOwnProperty.call(COUNTRY_ALPHA3_TO_ALPHA2, code)) {
    code = COUNTRY_ALPHA3_TO_ALPHA2[code];
  }
  if (code.length !== 2) return null;
  return h("img", { src: `flags/${code.toLowerCase()}.svg`, alt: code, class: "flag-icon" });
}

function isBreakAlert(alert) {
  return BREAK_TYPE_CODES.has(alert.alert_type_code) || BREAK_TYPES.has(alert.alert_type);
}

// The details cell's content: its parts with a blank between two.
export function formatAlertDetails(alert) {
  const parts = [];
  if (isNonEmpty(alert.reversal_signals)) {
    parts.push(h("span", { class: "reversal-signals", title: text(alert.details) }, alert.reversal_signals.join(", ")));
  } else {
    parts.push(text(alert.details));
  }
  if (isBreakAlert(alert)) {
    const count = alert.break_count;
    if (isPresent(count)) {
      const level = count >= 5 ? "break-count-high" : count >= 3 ? "break-count-medium" : "break-count-normal";
      parts.push(h("span", { class: `break-count ${level}` }, `#${text(count)}`));
    }
    const accel = alert.acceleration_ratio;
    if (isPresent(accel)) {
      const level = accel >= 5.0 ? "ratio-high-yr" : accel >= 2.0 ? "ratio-medium-yr" : "ratio-normal";
      parts.push(h("span", { class: level }, `Accel:${fixed(accel, 1)}x`));
    }
    if (isPresent(alert.break_velocity) && count > 1) {
      parts.push(h("span", { class: "break-velocity" }, `${fixed(alert.break_velocity, 1)}/min`));
    }
    const fromClose = alert.move_from_close;
    if (isPresent(fromClose)) {
      const up = fromClose >= 0;
      parts.push(h("span", { class: up ? "positive" : "negative" }, `${up ? "+" : ""}${fixed(fromClose, 1)}%close`));
    }
  }
  if (alert.volume > 0) parts.push(h("span", { class: "bar-volume" }, `Bar:${text(alert.volume_display)}`));
  if (isNonEmpty(alert.session_volume_display)) {
    parts.push(h("span", { class: "session-volume" }, `Ses:${text(alert.session_volume_display)}`));
  }
  return parts.flatMap((part, i) => (i === 0 ? [part] : [" ", part]));
}

// A blank and the icon, or nothing without breaking news.
export function formatNewsIcon(alert, now) {
  if (alert.has_breaking_news !== true) return [];
  const sentiment = alert.news_sentiment ?? 0;
  const newsTs = alert.latest_news_ts;
  const recent = isNonEmpty(newsTs) && now - parseDateTime(newsTs).getTime() > NEWS_RECENT_AFTER_MS;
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
  return [" ", h("span", { class: "news-icon", style: `color: ${color}`, title: tooltip }, icon)];
}

export function formatNewsKeywords(alert) {
  if (alert.has_breaking_news !== true || !isNonEmpty(alert.breaking_news_keywords)) return null;
  const keywords = alert.breaking_news_keywords;
  const badges = keywords.slice(0, 3).map((keyword) => {
    const extra = Object.prototype.hasOwnProperty.call(NEWS_BADGE_CLASSES, keyword)
      ? ` ${NEWS_BADGE_CLASSES[keyword]}`
      : "";
    return h("span", { class: `news-badge${extra}` }, text(keyword));
  });
  const more = keywords.length > 3 ? ` +${keywords.length - 3}` : "";
  return h(
    "div",
    { class: "news-keywords" },
    badges.flatMap((badge, i) => (i === 0 ? [badge] : [" ", badge])),
    more,
  );
}

function volumeRatioClass(ratio, scheme) {
  const suffix = scheme === "orange-magenta" ? "-om" : "-yr";
  if (ratio >= 5.0) return `ratio-high${suffix}`;
  if (ratio >= 2.0) return `ratio-medium${suffix}`;
  return "ratio-normal";
}

function floatClass(floatShares, scheme) {
  if (!isPresent(floatShares) || floatShares === 0) return "float-normal";
  const suffix = scheme === "green-cyan-red" ? "-gcr" : "-gyr";
  if (floatShares < 1000000) return `float-tiny${suffix}`;
  if (floatShares < 10000000) return `float-low${suffix}`;
  if (floatShares > 50000000) return `float-high${suffix}`;
  return "float-normal";
}

function splitClass(splitDate, now) {
  if (!isNonEmpty(splitDate)) return "split-old";
  const ageDays = (now - parseDateTime(splitDate).getTime()) / DAY_MS;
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

export function tierClass(alert) {
  return `tier-${String(alert.tier_display ?? "").toLowerCase()}`;
}

function typeBadge(alert) {
  const type = formatAlertType(alert.alert_type);
  return h("span", { class: type.class ? `type-badge ${type.class}` : "type-badge" }, text(type.text));
}

function tierBadge(alert) {
  return h("span", { class: `tier-badge ${tierClass(alert)}` }, text(alert.tier_display));
}

function priceCell(alert) {
  const move = signedPercent(alert.move_percent, "%");
  const vwap = isPresent(alert.vwap_distance_pct) ? signedPercent(alert.vwap_distance_pct, "% VWAP") : null;
  return h(
    "td",
    { class: "price" },
    `$${fixed(alert.price, 2)} `,
    h("span", { class: `move ${move.class}` }, move.text),
    vwap && h("div", { class: `price-vwap ${vwap.class}` }, vwap.text),
  );
}

function volumeCell(alert, scheme) {
  return h(
    "td",
    { class: "volume" },
    `${text(alert.volume_display)} `,
    h(
      "span",
      { class: `volume-ratio ${volumeRatioClass(alert.volume_ratio, scheme)}` },
      `(${fixed(alert.volume_ratio, 1)}x)`,
    ),
  );
}

function floatText(alert) {
  return isNonEmpty(alert.float_display) ? String(alert.float_display) : "-";
}

// The rows of one alert as { rowClass, cells }: two, and a third for a breaking-news headline.
// group: null for a plain alert, else { key, count, expanded } of the group it heads.
// look: { schemes: { float, volume }, now } (milliseconds).
export function alertRowsMarkup(alert, group, look) {
  const groupPrefix = group
    ? [
        h(
          "span",
          { class: `group-expand-icon${group.expanded ? " expanded" : ""}`, "data-group-key": text(group.key) },
          group.expanded ? "\u25BE" : "\u25B8",
        ),
        h("span", { class: "group-count" }, String(group.count)),
      ]
    : [];
  const hasNews = alert.has_breaking_news === true;
  const splitText = isNonEmpty(alert.reverse_split_date) ? formatReverseSplitDate(alert.reverse_split_date) : "-";
  const rows = [
    {
      rowClass: "alert-row-1",
      cells: [
        h("td", { class: "time" }, formatTime(alert.timestamp)),
        h("td", {}, groupPrefix, typeBadge(alert)),
        h(
          "td",
          { class: `symbol${hasNews ? " has-breaking-news" : ""}` },
          text(alert.symbol),
          formatNewsIcon(alert, look.now),
        ),
        priceCell(alert),
        volumeCell(alert, look.schemes.volume),
        h("td", { class: `float ${floatClass(alert.float_shares, look.schemes.float)}` }, floatText(alert)),
        h("td", { class: `reverse-split ${splitClass(alert.reverse_split_date, look.now)}` }, splitText),
        h("td", {}, tierBadge(alert)),
      ],
    },
  ];

  const company = isNonEmpty(alert.company_name) ? String(alert.company_name) : "-";
  const sectorIndustry = [alert.sector, alert.industry].filter(isNonEmpty).join(" / ") || "-";
  const source =
    (isNonEmpty(alert.data_source) ? String(alert.data_source) : "-") +
    (isNonEmpty(alert.subscription_type) ? ` [${alert.subscription_type}]` : "");
  rows.push({
    rowClass: "alert-row-2",
    cells: [
      h("td", {}),
      h(
        "td",
        { class: "country-cell" },
        h("span", { class: "country" }, countryToFlag(alert.country), text(alert.country)),
      ),
      h(
        "td",
        { class: "company-cell" },
        h("span", { class: "company-name", title: text(alert.company_name) }, company),
      ),
      h("td", { class: "sector-industry", title: sectorIndustry }, sectorIndustry),
      h("td", { class: "source" }, source),
      h("td", { class: "details" }, formatAlertDetails(alert)),
      h("td", { class: "news-keywords-cell" }, formatNewsKeywords(alert)),
      h("td", { class: "bar-time" }, formatBarTime(alert.bar_timestamp)),
    ],
  });

  if (hasNews && isNonEmpty(alert.news_headline)) {
    const full = String(alert.news_headline);
    const headline = full.length > 120 ? `${full.slice(0, 117)}...` : full;
    const when = isNonEmpty(alert.latest_news_ts) ? ` (${formatTime(alert.latest_news_ts)})` : "";
    rows.push({
      rowClass: "alert-row-3",
      cells: [
        h("td", {}),
        h(
          "td",
          { colspan: "7", class: `news-headline-cell ${headlineClass(alert.news_sentiment)}` },
          `\u26A1 ${headline}${when}`,
        ),
      ],
    });
  }
  return rows;
}

// The single row of a group member shown under its expanded group.
export function groupChildCells(alert, look) {
  return [
    h("td", { class: "time" }, formatTime(alert.timestamp)),
    h("td", {}, typeBadge(alert)),
    h("td", { class: "symbol" }, text(alert.symbol)),
    priceCell(alert),
    volumeCell(alert, look.schemes.volume),
    h("td", { class: "float" }, floatText(alert)),
    h("td", { class: "details" }, formatAlertDetails(alert)),
    h("td", {}, tierBadge(alert)),
  ];
}
