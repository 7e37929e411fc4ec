// The markup of the alert rows: texts escaped here, cells as markup, no page and no state. The
// colour schemes and the present time come in as arguments.
import {
  escapeHtml,
  fixed,
  formatAlertType,
  formatBarTime,
  formatReverseSplitDate,
  formatTime,
  isNonEmpty,
  isPresent,
  parseDateTime,
} from "./format.js";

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
  if (!isNonEmpty(countryCode)) return "";
  let code = String(countryCode).toUpperCase();
  if (code.length === 3 && Object.prototype.hasOwnProperty.call(COUNTRY_ALPHA3_TO_ALPHA2, code)) {
    code = COUNTRY_ALPHA3_TO_ALPHA2[code];
  }
  if (code.length !== 2) return "";
  return `<img src="flags/${escapeHtml(code.toLowerCase())}.svg" alt="${escapeHtml(code)}" class="flag-icon">`;
}

function isBreakAlert(alert) {
  return BREAK_TYPE_CODES.has(alert.alert_type_code) || BREAK_TYPES.has(alert.alert_type);
}

export function formatAlertDetails(alert) {
  const parts = [];
  if (isNonEmpty(alert.reversal_signals)) {
    parts.push(
      `<span class="reversal-signals" title="${escapeHtml(alert.details)}">${escapeHtml(alert.reversal_signals.join(", "))}</span>`,
    );
  } else {
    parts.push(escapeHtml(alert.details));
  }
  if (isBreakAlert(alert)) {
    const count = alert.break_count;
    if (isPresent(count)) {
      const level = count >= 5 ? "break-count-high" : count >= 3 ? "break-count-medium" : "break-count-normal";
      parts.push(`<span class="break-count ${level}">#${escapeHtml(count)}</span>`);
    }
    const accel = alert.acceleration_ratio;
    if (isPresent(accel)) {
      const level = accel >= 5.0 ? "ratio-high-yr" : accel >= 2.0 ? "ratio-medium-yr" : "ratio-normal";
      parts.push(`<span class="${level}">Accel:${fixed(accel, 1)}x</span>`);
    }
    if (isPresent(alert.break_velocity) && count > 1) {
      parts.push(`<span class="break-velocity">${fixed(alert.break_velocity, 1)}/min</span>`);
    }
    const fromClose = alert.move_from_close;
    if (isPresent(fromClose)) {
      const up = fromClose >= 0;
      parts.push(`<span class="${up ? "positive" : "negative"}">${up ? "+" : ""}${fixed(fromClose, 1)}%close</span>`);
    }
  }
  if (alert.volume > 0) parts.push(`<span class="bar-volume">Bar:${escapeHtml(alert.volume_display)}</span>`);
  if (isNonEmpty(alert.session_volume_display)) {
    parts.push(`<span class="session-volume">Ses:${escapeHtml(alert.session_volume_display)}</span>`);
  }
  return parts.join(" ");
}

export function formatNewsIcon(alert, now) {
  if (alert.has_breaking_news !== true) return "";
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
  return ` <span class="news-icon" style="color: ${color}" title="${escapeHtml(tooltip)}">${icon}</span>`;
}

export function formatNewsKeywords(alert) {
  if (alert.has_breaking_news !== true || !isNonEmpty(alert.breaking_news_keywords)) return "";
  const keywords = alert.breaking_news_keywords;
  const badges = keywords.slice(0, 3).map((keyword) => {
    const extra = Object.prototype.hasOwnProperty.call(NEWS_BADGE_CLASSES, keyword)
      ? ` ${NEWS_BADGE_CLASSES[keyword]}`
      : "";
    return `<span class="news-badge${extra}">${escapeHtml(keyword)}</span>`;
  });
  const more = keywords.length > 3 ? ` +${keywords.length - 3}` : "";
  return `<div class="news-keywords">${badges.join(" ")}${more}</div>`;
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

function typeBadgeHtml(alert) {
  const type = formatAlertType(alert.alert_type);
  const classes = type.class ? `type-badge ${type.class}` : "type-badge";
  return `<span class="${classes}">${escapeHtml(type.text)}</span>`;
}

function tierBadgeHtml(alert) {
  return `<span class="tier-badge ${escapeHtml(tierClass(alert))}">${escapeHtml(alert.tier_display)}</span>`;
}

function priceCellHtml(alert) {
  const move = signedPercent(alert.move_percent, "%");
  let html = `$${fixed(alert.price, 2)} <span class="move ${move.class}">${move.text}</span>`;
  if (isPresent(alert.vwap_distance_pct)) {
    const vwap = signedPercent(alert.vwap_distance_pct, "% VWAP");
    html += `<div class="price-vwap ${vwap.class}">${vwap.text}</div>`;
  }
  return `<td class="price">${html}</td>`;
}

function volumeCellHtml(alert, scheme) {
  return (
    `<td class="volume">${escapeHtml(alert.volume_display)} ` +
    `<span class="volume-ratio ${volumeRatioClass(alert.volume_ratio, scheme)}">(${fixed(alert.volume_ratio, 1)}x)</span></td>`
  );
}

function floatText(alert) {
  return isNonEmpty(alert.float_display) ? escapeHtml(alert.float_display) : "-";
}

// The rows of one alert as { rowClass, cells }: two, and a third for a breaking-news headline.
// group: null for a plain alert, else { key, count, expanded } of the group it heads.
// look: { schemes: { float, volume }, now } (milliseconds).
export function alertRowsMarkup(alert, group, look) {
  const groupPrefix = group
    ? `<span class="group-expand-icon${group.expanded ? " expanded" : ""}" data-group-key="${escapeHtml(group.key)}">` +
      `${group.expanded ? "\u25BE" : "\u25B8"}</span><span class="group-count">${group.count}</span>`
    : "";
  const hasNews = alert.has_breaking_news === true;
  const splitText = isNonEmpty(alert.reverse_split_date) ? formatReverseSplitDate(alert.reverse_split_date) : "-";
  const rows = [
    {
      rowClass: "alert-row-1",
      cells:
        `<td class="time">${escapeHtml(formatTime(alert.timestamp))}</td>` +
        `<td>${groupPrefix}${typeBadgeHtml(alert)}</td>` +
        `<td class="symbol${hasNews ? " has-breaking-news" : ""}">${escapeHtml(alert.symbol)}${formatNewsIcon(alert, look.now)}</td>` +
        priceCellHtml(alert) +
        volumeCellHtml(alert, look.schemes.volume) +
        `<td class="float ${floatClass(alert.float_shares, look.schemes.float)}">${floatText(alert)}</td>` +
        `<td class="reverse-split ${splitClass(alert.reverse_split_date, look.now)}">${escapeHtml(splitText)}</td>` +
        `<td>${tierBadgeHtml(alert)}</td>`,
    },
  ];

  const company = isNonEmpty(alert.company_name) ? escapeHtml(alert.company_name) : "-";
  const sectorIndustry = [alert.sector, alert.industry].filter(isNonEmpty).join(" / ") || "-";
  const source =
    (isNonEmpty(alert.data_source) ? escapeHtml(alert.data_source) : "-") +
    (isNonEmpty(alert.subscription_type) ? ` [${escapeHtml(alert.subscription_type)}]` : "");
  rows.push({
    rowClass: "alert-row-2",
    cells:
      `<td></td>` +
      `<td class="country-cell"><span class="country">${countryToFlag(alert.country)}${escapeHtml(alert.country)}</span></td>` +
      `<td class="company-cell"><span class="company-name" title="${escapeHtml(alert.company_name)}">${company}</span></td>` +
      `<td class="sector-industry" title="${escapeHtml(sectorIndustry)}">${escapeHtml(sectorIndustry)}</td>` +
      `<td class="source">${source}</td>` +
      `<td class="details">${formatAlertDetails(alert)}</td>` +
      `<td class="news-keywords-cell">${formatNewsKeywords(alert)}</td>` +
      `<td class="bar-time">${escapeHtml(formatBarTime(alert.bar_timestamp))}</td>`,
  });

  if (hasNews && isNonEmpty(alert.news_headline)) {
    const full = String(alert.news_headline);
    const headline = full.length > 120 ? `${full.slice(0, 117)}...` : full;
    const when = isNonEmpty(alert.latest_news_ts) ? ` (${escapeHtml(formatTime(alert.latest_news_ts))})` : "";
    rows.push({
      rowClass: "alert-row-3",
      cells:
        `<td></td><td colspan="7" class="news-headline-cell ${headlineClass(alert.news_sentiment)}">` +
        `\u26A1 ${escapeHtml(headline)}${when}</td>`,
    });
  }
  return rows;
}

// The single row of a group member shown under its expanded group.
export function groupChildCells(alert, look) {
  return (
    `<td class="time">${escapeHtml(formatTime(alert.timestamp))}</td>` +
    `<td>${typeBadgeHtml(alert)}</td>` +
    `<td class="symbol">${escapeHtml(alert.symbol)}</td>` +
    priceCellHtml(alert) +
    volumeCellHtml(alert, look.schemes.volume) +
    `<td class="float">${floatText(alert)}</td>` +
    `<td class="details">${formatAlertDetails(alert)}</td>` +
    `<td>${tierBadgeHtml(alert)}</td>`
  );
}
