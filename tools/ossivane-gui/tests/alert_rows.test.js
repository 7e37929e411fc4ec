"use strict";
// Alert formatters and value classes (pure modules, no page), and the rows the page draws for them.

const test = require("node:test");
const assert = require("node:assert/strict");
const { JSDOM } = require("jsdom");
const { loadPage, loadModule, alertRow, DEFAULT_NOW } = require("./harness");

const MINUTE = 60000;
const DAY = 86400000;
const ago = (ms) => new Date(DEFAULT_NOW - ms).toISOString();
const LOOK = { schemes: { float: "green-cyan-red", volume: "orange-magenta" }, now: DEFAULT_NOW };

const scratch = new JSDOM("").window.document;

// Element descriptions as markup, to compare with expected markup and to parse in a scratch document.
const ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" };
const escape = (text) => String(text).replace(/[&<>"]/g, (c) => ESCAPES[c]);
function html(spec) {
  if (spec === null || spec === undefined) return "";
  if (Array.isArray(spec)) return spec.map(html).join("");
  if (typeof spec === "string") return escape(spec);
  const attrs = Object.entries(spec.attrs)
    .map(([name, value]) => ` ${name}="${escape(value)}"`)
    .join("");
  return spec.tag === "img" ? `<img${attrs}>` : `<${spec.tag}${attrs}>${html(spec.children)}</${spec.tag}>`;
}
const modules = Promise.all([loadModule("pure/format.js"), loadModule("pure/alert_markup.js")]);

// The rows of the markup as elements of a scratch document (no page): classes come from the markup.
async function markupRows(alert, group = null, look = LOOK) {
  const [, markup] = await modules;
  return markup.alertRowsMarkup(alert, group, look).map(({ rowClass, cells }) => {
    const body = scratch.createElement("tbody");
    body.innerHTML = `<tr class="${rowClass}">${html(cells)}</tr>`;
    return body.rows[0];
  });
}

// The rows the page draws for one arriving alert (each call gives its alert a symbol of its own).
let arrivalSerial = 0;
async function arrivedRows(page, fields, whole = false) {
  const symbol = fields.symbol ?? `R${++arrivalSerial}`;
  page.bridge.emit("new-alert", whole ? fields : alertRow({ ...fields, symbol }));
  page.clock.frame();
  return Array.from(page.document.querySelectorAll("#alert-tbody tr")).filter((row) => row.dataset.symbol === symbol);
}

function cell(rows, row, column) {
  return rows[row].cells[column];
}

test("alert type names and badge classes", async () => {
  const [format] = await modules;
  const cases = [
    ["hod_break", "HOD Break", "type-hod"],
    ["lod_break", "LOD Break", "type-lod"],
    ["volume_acceleration", "Vol Accel", "type-vol"],
    ["top_reversal", "Top Rev", "type-top"],
    ["bottom_reversal", "Bot Rev", "type-bot"],
    ["squeeze", "Squeeze", "type-sq"],
    ["micro_squeeze", "\u03bcSQZ", "type-msq"],
    ["open_momentum", "OM", "type-om"],
    ["fade_entry", "Fade", "type-fade"],
    ["hod_reversal", "HODR", "type-hod-rev"],
    ["lod_bounce", "LODB", "type-lod-bnc"],
    ["HOD_BREAK", "HOD_BREAK", ""],
    ["toString", "toString", ""],
  ];
  for (const [type, text, cls] of cases) {
    assert.deepEqual(format.formatAlertType(type), { text, class: cls }, type);
  }
});

test("times and dates in the local zone, midnight as 00 and unreadable texts", async () => {
  const [format] = await modules;
  const cases = [
    // [function, argument, result]  (New York: EDT from 8 March 2026, EST before)
    ["formatTime", "2026-03-10T04:05:07Z", "00:05:07"],
    ["formatTime", "2026-03-10T14:30:00.123456+00:00", "10:30:00"],
    ["formatTime", "2026-03-10T23:59:59-04:00", "23:59:59"],
    ["formatTime", "2026-03-10T12:00:00+05:30", "02:30:00"],
    ["formatTime", "yesterday", "Invalid Date"],
    ["formatBarTime", "2026-03-10T04:05:07Z", "00:05:07"],
    ["formatBarTime", null, "-"],
    ["formatBarTime", "", "-"],
    ["formatBarTime", "nope", "Invalid Date"],
    ["formatDateTime", "2026-03-10T04:05:07Z", "2026-03-10 00:05:07"],
    ["formatDateTime", "2026-01-02T03:04:05Z", "2026-01-01 22:04:05"],
    ["formatDateTime", "garbage", ""],
    ["formatDateTime", null, ""],
    ["formatDateTime", "", ""],
    // A split at 00:00 UTC is the evening before in New York.
    ["formatReverseSplitDate", "2026-02-20T00:00:00Z", "02/19"],
    ["formatReverseSplitDate", "2026-11-05T12:00:00-05:00", "11/05"],
    ["formatReverseSplitDate", null, "-"],
    ["formatReverseSplitDate", "", "-"],
  ];
  for (const [fn, arg, expected] of cases) {
    assert.equal(format[fn](arg), expected, `${fn}(${JSON.stringify(arg)})`);
  }
});

test("country flags: alpha-3 codes map to alpha-2, anything else that is not two letters shows none", async () => {
  const [, markup] = await modules;
  const cases = [
    ["usa", '<img src="flags/us.svg" alt="US" class="flag-icon">'],
    ["CYM", '<img src="flags/ky.svg" alt="KY" class="flag-icon">'],
    ["gb", '<img src="flags/gb.svg" alt="GB" class="flag-icon">'],
    ["ZZ", '<img src="flags/zz.svg" alt="ZZ" class="flag-icon">'],
    ["GER", ""],
    ["U", ""],
    ["", ""],
    [null, ""],
    ['"<', '<img src="flags/&quot;&lt;.svg" alt="&quot;&lt;" class="flag-icon">'],
  ];
  for (const [code, expected] of cases) assert.equal(html(markup.countryToFlag(code)), expected, String(code));

  const page = await loadPage();
  const country = async (code) => cell(await arrivedRows(page, { country: code }), 1, 1);
  assert.equal((await country("usa")).querySelector("img").getAttribute("src"), "flags/us.svg");
  assert.equal((await country("usa")).textContent, "usa");
  assert.equal((await country("GER")).querySelector("img"), null);
  assert.equal((await country("GER")).textContent, "GER");
  assert.equal((await country(null)).innerHTML, '<span class="country"></span>');
});

test("row 1 values and their classes at each boundary", async () => {
  const PRICE = 3,
    VOLUME = 4,
    FLOAT = 5,
    SPLIT = 6;
  const cases = [
    // [name, fields, settings of the page, column, expected text, expected class of the cell or of its span]
    ["move 0", { move_percent: 0 }, null, PRICE, "$12.50 +0.0%", "move positive"],
    ["move -0.04", { move_percent: -0.04 }, null, PRICE, "$12.50 -0.0%", "move negative"],
    ["move tie rounds away from zero", { move_percent: -2.25 }, null, PRICE, "$12.50 -2.3%", "move negative"],
    ["price 1234.5", { price: 1234.5, move_percent: 1 }, null, PRICE, "$1234.50 +1.0%", "move positive"],
    [
      "vwap line",
      { price: 1, move_percent: 1, vwap_distance_pct: -0.55 },
      null,
      PRICE,
      "$1.00 +1.0%-0.6% VWAP",
      "move positive",
    ],
    ["ratio 1.99", { volume_ratio: 1.99 }, null, VOLUME, "120K (2.0x)", "volume-ratio ratio-normal"],
    ["ratio 2.0", { volume_ratio: 2.0 }, null, VOLUME, "120K (2.0x)", "volume-ratio ratio-medium-om"],
    ["ratio 5.0", { volume_ratio: 5.0 }, null, VOLUME, "120K (5.0x)", "volume-ratio ratio-high-om"],
    [
      "ratio 5.0 yellow-red",
      { volume_ratio: 5.0 },
      { volume: "yellow-red" },
      VOLUME,
      "120K (5.0x)",
      "volume-ratio ratio-high-yr",
    ],
    [
      "ratio unknown scheme",
      { volume_ratio: 2.0 },
      { volume: "plaid" },
      VOLUME,
      "120K (2.0x)",
      "volume-ratio ratio-medium-yr",
    ],
    ["float 999,999", { float_shares: 999999 }, null, FLOAT, "5.0M", "float float-tiny-gcr"],
    ["float 1,000,000", { float_shares: 1000000 }, null, FLOAT, "5.0M", "float float-low-gcr"],
    [
      "float 1,000,000 classic",
      { float_shares: 1000000 },
      { float: "green-yellow-red" },
      FLOAT,
      "5.0M",
      "float float-low-gyr",
    ],
    ["float 10,000,000", { float_shares: 10000000 }, null, FLOAT, "5.0M", "float float-normal"],
    ["float 50,000,000", { float_shares: 50000000 }, null, FLOAT, "5.0M", "float float-normal"],
    ["float 50,000,001", { float_shares: 50000001 }, null, FLOAT, "5.0M", "float float-high-gcr"],
    ["float 0", { float_shares: 0 }, null, FLOAT, "5.0M", "float float-normal"],
    ["float missing", { float_shares: null, float_display: null }, null, FLOAT, "-", "float float-normal"],
    ["float display empty", { float_display: "" }, null, FLOAT, "-", "float float-low-gcr"],
    ["split 30 days", { reverse_split_date: ago(30 * DAY) }, null, SPLIT, "02/08", "reverse-split split-recent"],
    ["split in the future", { reverse_split_date: ago(-5 * DAY) }, null, SPLIT, "03/15", "reverse-split split-recent"],
    [
      "split 30 days and a second",
      { reverse_split_date: ago(30 * DAY + 1000) },
      null,
      SPLIT,
      "02/08",
      "reverse-split split-medium",
    ],
    ["split 90 days", { reverse_split_date: ago(90 * DAY) }, null, SPLIT, "12/10", "reverse-split split-medium"],
    [
      "split 90 days and a second",
      { reverse_split_date: ago(90 * DAY + 1000) },
      null,
      SPLIT,
      "12/10",
      "reverse-split split-old",
    ],
    ["split missing", { reverse_split_date: null }, null, SPLIT, "-", "reverse-split split-old"],
    ["split empty", { reverse_split_date: "" }, null, SPLIT, "-", "reverse-split split-old"],
  ];
  for (const [name, fields, schemes, column, text, cls] of cases) {
    const look = { ...LOOK, schemes: { ...LOOK.schemes, ...schemes } };
    const td = cell(await markupRows(alertRow(fields), null, look), 0, column);
    assert.equal(td.textContent, text, name);
    const span = td.querySelector(".move, .volume-ratio");
    assert.equal(span ? span.className : td.className, cls, name);
  }
  const vwap = cell(await markupRows(alertRow({ vwap_distance_pct: 0 })), 0, PRICE).querySelector(".price-vwap");
  assert.equal(vwap.className, "price-vwap positive");
  assert.equal(vwap.textContent, "+0.0% VWAP");
});

test("the details line: break context only for break alerts, each part only when its field is there", async () => {
  const [, markup] = await modules;
  const details = (fields) => html(markup.formatAlertDetails(alertRow({ volume: 0, ...fields })));
  const cases = [
    ["details alone", { details: "Broke 12.40" }, "Broke 12.40"],
    [
      "signals replace details, which become the tooltip",
      { details: 'a "b"', reversal_signals: ["RSI", "Wick"] },
      '<span class="reversal-signals" title="a &quot;b&quot;">RSI, Wick</span>',
    ],
    ["an empty signal list keeps the details", { details: "x", reversal_signals: [] }, "x"],
    [
      "count 1 shows no velocity",
      { details: "d", break_count: 1, break_velocity: 2.5 },
      'd <span class="break-count break-count-normal">#1</span>',
    ],
    [
      "count 2 shows the velocity",
      { details: "d", break_count: 2, break_velocity: 2.25 },
      'd <span class="break-count break-count-normal">#2</span> <span class="break-velocity">2.3/min</span>',
    ],
    ["count 3 is medium", { details: "d", break_count: 3 }, 'd <span class="break-count break-count-medium">#3</span>'],
    ["count 4 is medium", { details: "d", break_count: 4 }, 'd <span class="break-count break-count-medium">#4</span>'],
    ["count 5 is high", { details: "d", break_count: 5 }, 'd <span class="break-count break-count-high">#5</span>'],
    ["accel 1.99", { details: "d", acceleration_ratio: 1.99 }, 'd <span class="ratio-normal">Accel:2.0x</span>'],
    [
      "accel 2.0 whatever the scheme",
      { details: "d", acceleration_ratio: 2 },
      'd <span class="ratio-medium-yr">Accel:2.0x</span>',
    ],
    ["accel 5.0", { details: "d", acceleration_ratio: 5 }, 'd <span class="ratio-high-yr">Accel:5.0x</span>'],
    ["move from close 0", { details: "d", move_from_close: 0 }, 'd <span class="positive">+0.0%close</span>'],
    [
      "move from close negative",
      { details: "d", move_from_close: -1.26 },
      'd <span class="negative">-1.3%close</span>',
    ],
    [
      "type code H on another type gets the context",
      { alert_type: "squeeze", alert_type_code: "H", details: "d", break_count: 5 },
      'd <span class="break-count break-count-high">#5</span>',
    ],
    [
      "open momentum by type",
      { alert_type: "open_momentum", alert_type_code: "X", details: "d", break_count: 3 },
      'd <span class="break-count break-count-medium">#3</span>',
    ],
    [
      "no context for other types",
      {
        alert_type: "squeeze",
        alert_type_code: "S",
        details: "d",
        break_count: 5,
        acceleration_ratio: 9,
        move_from_close: 1,
      },
      "d",
    ],
    [
      "bar and session volume",
      {
        alert_type: "top_reversal",
        alert_type_code: "T",
        details: "d",
        volume: 5,
        volume_display: "5",
        session_volume_display: "1.2M",
      },
      'd <span class="bar-volume">Bar:5</span> <span class="session-volume">Ses:1.2M</span>',
    ],
    ["empty session volume", { details: "d", session_volume_display: "" }, "d"],
  ];
  for (const [name, fields, html] of cases) assert.equal(details(fields), html, name);
});

test("the breaking-news icon: age tier, colour and tooltip", async () => {
  const [, markup] = await modules;
  const icon = (fields) => {
    const markupText = html(markup.formatNewsIcon(alertRow({ has_breaking_news: true, ...fields }), DEFAULT_NOW));
    const holder = scratch.createElement("div");
    holder.innerHTML = markupText;
    const span = holder.querySelector(".news-icon");
    return { html: markupText, text: span.textContent, color: span.style.color, title: span.getAttribute("title") };
  };
  const cases = [
    [
      "30 minutes old is still breaking",
      { latest_news_ts: ago(30 * MINUTE), news_sentiment: 0.7 },
      "\u26A1",
      "rgb(34, 197, 94)",
      "Breaking News (10:00:00)\nBreaking news available\nNo keywords\nSentiment: +0.70",
    ],
    [
      "a second more is recent",
      { latest_news_ts: ago(30 * MINUTE + 1000), news_sentiment: 0.7 },
      "\u{1F4F0}",
      "rgb(22, 163, 74)",
      "Recent News (09:59:59)\nBreaking news available\nNo keywords\nSentiment: +0.70",
    ],
    [
      "negative breaking",
      { news_sentiment: -0.7, news_headline: "Bad <news>" },
      "\u26A1",
      "rgb(239, 68, 68)",
      "Breaking News\nBad <news>\nNo keywords\nSentiment: -0.70",
    ],
    [
      "negative recent",
      { latest_news_ts: ago(DAY), news_sentiment: -0.9 },
      "\u{1F4F0}",
      "rgb(220, 38, 38)",
      "Recent News (10:30:00)\nBreaking news available\nNo keywords\nSentiment: -0.90",
    ],
    [
      "missing sentiment",
      { breaking_news_keywords: ["FDA", "AI"] },
      "\u26A1",
      "rgb(249, 115, 22)",
      "Breaking News\nBreaking news available\nKeywords: FDA, AI\nSentiment: 0.00",
    ],
    [
      "0.85 recent neutral-free",
      { latest_news_ts: ago(2 * 3600000), news_sentiment: 0.85 },
      "\u{1F4F0}",
      "rgb(22, 163, 74)",
      "Recent News (08:30:00)\nBreaking news available\nNo keywords\nSentiment: +0.85",
    ],
    [
      "between, recent",
      { latest_news_ts: ago(DAY), news_sentiment: 0.69 },
      "\u{1F4F0}",
      "rgb(217, 119, 6)",
      "Recent News (10:30:00)\nBreaking news available\nNo keywords\nSentiment: +0.69",
    ],
    [
      "an unreadable time is breaking",
      { latest_news_ts: "soon" },
      "\u26A1",
      "rgb(249, 115, 22)",
      "Breaking News (Invalid Date)\nBreaking news available\nNo keywords\nSentiment: 0.00",
    ],
  ];
  for (const [name, fields, text, color, title] of cases) {
    const got = icon(fields);
    assert.equal(got.text, text, name);
    assert.equal(got.color, color, name);
    assert.equal(got.title, title, name);
    assert.ok(got.html.startsWith(" <span"), name);
  }
  assert.equal(html(markup.formatNewsIcon(alertRow({ has_breaking_news: false, news_sentiment: 1 }), DEFAULT_NOW)), "");
});

test("news keyword badges: three at most, then the count of the rest", async () => {
  const [, markup] = await modules;
  const keywords = (list, news = true) =>
    html(markup.formatNewsKeywords(alertRow({ has_breaking_news: news, breaking_news_keywords: list })));
  assert.equal(
    keywords(["FDA", "Crypto", "AI", "Prediction Market", "Merger"]),
    '<div class="news-keywords"><span class="news-badge news-badge-fda">FDA</span> ' +
      '<span class="news-badge news-badge-crypto">Crypto</span> <span class="news-badge news-badge-ai">AI</span> +2</div>',
  );
  assert.equal(
    keywords(["Prediction Market", "fda", "<b>"]),
    '<div class="news-keywords"><span class="news-badge news-badge-pred">Prediction Market</span> ' +
      '<span class="news-badge">fda</span> <span class="news-badge">&lt;b&gt;</span></div>',
  );
  assert.equal(keywords([]), "");
  assert.equal(keywords(null), "");
  assert.equal(keywords(["FDA"], false), "");
});

test("two rows, or three with a headline; classes, data attributes and the headline cut", async () => {
  const page = await loadPage();
  const headline = (n) => "H".repeat(n - 1) + "<";
  const cases = [
    ["no news", { has_breaking_news: false, news_headline: "ignored" }, 2, null],
    ["news without a headline", { has_breaking_news: true, news_headline: "" }, 2, null],
    ["120 characters whole", { has_breaking_news: true, news_headline: headline(120) }, 3, `\u26A1 ${headline(120)}`],
    [
      "121 characters cut to 117",
      { has_breaking_news: true, news_headline: headline(121) },
      3,
      `\u26A1 ${"H".repeat(117)}...`,
    ],
    [
      "with its time",
      { has_breaking_news: true, news_headline: "Up", latest_news_ts: "2026-03-10T14:00:00Z", news_sentiment: -0.7 },
      3,
      "\u26A1 Up (10:00:00)",
    ],
  ];
  for (const [name, fields, count, text] of cases) {
    const rows = await arrivedRows(page, { tier_display: "B", ...fields });
    assert.equal(rows.length, count, name);
    rows.forEach((row, i) => {
      assert.equal(row.className, `tier-b alert-row-${i + 1} new-row`, name);
      assert.deepEqual(
        { ...row.dataset },
        { symbol: row.dataset.symbol, alertTimestamp: "2026-03-10T10:29:00.000-04:00", alertPrice: "12.5" },
      );
    });
    assert.equal(rows[0].cells.length, 8);
    assert.equal(rows[1].cells.length, 8);
    if (count === 3) {
      assert.equal(rows[2].cells[1].colSpan, 7, name);
      assert.equal(rows[2].cells[1].textContent, text, name);
    }
  }
  const held = await loadPage({
    answers: {
      get_alerts: [
        alertRow({ symbol: "NEG", has_breaking_news: true, news_headline: "x", news_sentiment: -0.7 }),
        alertRow({ symbol: "POS", has_breaking_news: true, news_headline: "x", news_sentiment: 0.7 }),
        alertRow({ symbol: "ODD", price: 0.1 + 0.2 }),
      ],
    },
  });
  const rowsOf = (symbol) => Array.from(held.document.querySelectorAll(`#alert-tbody tr[data-symbol="${symbol}"]`));
  const [row1] = rowsOf("NEG");
  assert.equal(row1.className, "tier-a alert-row-1", "not new");
  assert.equal(row1.cells[2].className, "symbol has-breaking-news");
  assert.equal(rowsOf("NEG")[2].cells[1].className, "news-headline-cell news-headline-negative");
  assert.equal(rowsOf("POS")[2].cells[1].className, "news-headline-cell news-headline-positive");
  assert.equal(rowsOf("ODD")[0].dataset.alertPrice, "0.30000000000000004");
});

test("row 2 of a record without optional fields shows dashes and empty cells", async () => {
  const page = await loadPage();
  const bare = {
    timestamp: "2026-03-10T14:00:00Z",
    symbol: "BARE",
    alert_type: "fade_entry",
    price: 2,
    move_percent: 1,
    volume_display: "1K",
    volume_ratio: 1,
    tier_display: "C",
    details: "",
  };
  const rows = await arrivedRows(page, bare, true);
  assert.deepEqual(
    Array.from(rows[1].cells, (td) => [td.className, td.textContent]),
    [
      ["", ""],
      ["country-cell", ""],
      ["company-cell", "-"],
      ["sector-industry", "-"],
      ["source", "-"],
      ["details", ""],
      ["news-keywords-cell", ""],
      ["bar-time", "-"],
    ],
  );
  assert.equal(rows[1].querySelector(".company-name").getAttribute("title"), "");
  const full = await arrivedRows(page, {
    sector: "Tech",
    industry: "",
    data_source: "live",
    subscription_type: "pro",
    bar_timestamp: "2026-03-10T14:29:55Z",
  });
  assert.equal(full[1].cells[3].textContent, "Tech");
  assert.equal(full[1].cells[3].title, "Tech");
  assert.equal(full[1].cells[4].textContent, "live [pro]");
  assert.equal(full[1].cells[7].textContent, "10:29:55");
  assert.equal(
    (await arrivedRows(page, { sector: "Tech", industry: "Chips" }))[1].cells[3].textContent,
    "Tech / Chips",
  );
});

test("hostile record text is shown literally and adds no element or attribute", async () => {
  const page = await loadPage();
  const hostile = {
    symbol: '<img src=x id="sym">',
    company_name: 'Acme "Best" <Corp> & Co',
    tier_display: 'a" data-x="1',
    country: '"><b id="c">',
    details: "<script>bad()</script>",
    data_source: "<i>src</i>",
    subscription_type: '"]<u>',
    sector: "<em>S</em>",
    volume_display: "<s>9</s>",
    float_display: "<q>1M</q>",
    alert_type: "<b>odd</b>",
    has_breaking_news: true,
    news_headline: '<a href="x">click</a>',
    breaking_news_keywords: ['<img id="k">'],
    reversal_signals: ["<hr>"],
  };
  page.bridge.emit("new-alert", alertRow(hostile));
  page.clock.frame();
  const holder = page.document.getElementById("alert-tbody");
  const rows = Array.from(holder.rows);
  const kinds = new Set(Array.from(holder.querySelectorAll("*"), (el) => el.tagName));
  assert.deepEqual([...kinds].sort(), ["DIV", "SPAN", "TD", "TR"]);
  for (const el of holder.querySelectorAll("*")) {
    for (const attr of el.attributes)
      assert.ok(
        ["class", "title", "style", "colspan", "data-symbol", "data-alert-timestamp", "data-alert-price"].includes(
          attr.name,
        ),
        attr.name,
      );
  }
  assert.equal(rows[0].cells[2].firstChild.textContent, `${hostile.symbol} `);
  assert.equal(rows[0].cells[1].textContent, hostile.alert_type);
  assert.equal(rows[0].cells[7].textContent, hostile.tier_display);
  assert.equal(rows[0].cells[7].firstChild.className, 'tier-badge tier-a" data-x="1');
  assert.equal(rows[0].dataset.symbol, hostile.symbol);
  assert.equal(rows[0].className, 'tier-a" data-x="1 alert-row-1 new-row');
  const company = rows[1].querySelector(".company-name");
  assert.equal(company.textContent, hostile.company_name);
  assert.equal(company.getAttribute("title"), hostile.company_name);
  assert.equal(rows[1].cells[1].textContent, hostile.country);
  assert.equal(rows[1].cells[4].textContent, `${hostile.data_source} [${hostile.subscription_type}]`);
  assert.equal(rows[1].querySelector(".reversal-signals").getAttribute("title"), hostile.details);
  assert.equal(rows[2].cells[1].textContent, `\u26A1 ${hostile.news_headline}`);
});

test("group rows: a group of one is a plain alert; an expanded group adds one child row per further member", async () => {
  const members = [
    alertRow({
      price: 3,
      timestamp: "2026-03-10T14:29:00Z",
      has_breaking_news: true,
      news_headline: "x",
      tier_display: "A",
    }),
    alertRow({ price: 2, timestamp: "2026-03-10T14:28:00Z", tier_display: "B", float_shares: 500000, details: "d2" }),
    alertRow({ price: 1, timestamp: "2026-03-10T14:27:00Z", tier_display: "C" }),
  ];
  const lone = alertRow({ symbol: "ONE", timestamp: "2026-03-10T14:26:00Z" });
  const page = await loadPage({ answers: { get_alerts: [...members, lone] } });
  const tbody = page.document.getElementById("alert-tbody");
  const html = (rows) => rows.map((row) => row.outerHTML).join("");
  const loneRows = () => Array.from(tbody.rows).filter((row) => row.dataset.symbol === "ONE");
  const plain = html(loneRows());
  page.document.getElementById("group-alerts").click();
  assert.equal(html(loneRows()), plain, "a group of one is drawn as a plain alert");

  let rows = Array.from(tbody.rows).filter((row) => row.dataset.symbol === "AAPL");
  assert.equal(rows.length, 3, "collapsed: the representative's rows only");
  assert.deepEqual(
    rows.map((row) => row.className),
    ["tier-a alert-row-1 grouped", "tier-a alert-row-2 grouped", "tier-a alert-row-3 grouped"],
  );
  const icon = rows[0].cells[1].querySelector(".group-expand-icon");
  assert.equal(icon.className, "group-expand-icon");
  assert.equal(icon.textContent, "\u25B8");
  assert.equal(icon.getAttribute("data-group-key"), "AAPL:hod_break");
  assert.equal(rows[0].cells[1].textContent, "\u25B83HOD Break");

  icon.click();
  rows = Array.from(tbody.rows).filter((row) => row.dataset.symbol === "AAPL");
  assert.equal(rows.length, 5);
  assert.equal(rows[0].className, "tier-a alert-row-1 grouped");
  assert.equal(rows[0].querySelector(".group-expand-icon").className, "group-expand-icon expanded");
  assert.equal(rows[0].querySelector(".group-expand-icon").textContent, "\u25BE");
  assert.equal(rows[0].querySelector(".group-count").textContent, "3");
  const children = rows.slice(3);
  assert.deepEqual(
    children.map((row) => row.className),
    ["tier-b alert-row-1 group-child", "tier-c alert-row-1 group-child"],
  );
  assert.deepEqual(
    children.map((row) => row.dataset.alertPrice),
    ["2", "1"],
  );
  assert.deepEqual(
    children.map((row) => row.dataset.groupKey),
    ["AAPL:hod_break", "AAPL:hod_break"],
  );
  assert.deepEqual(
    Array.from(children[0].cells, (td) => [td.className, td.textContent]),
    [
      ["time", "10:28:00"],
      ["", "HOD Break"],
      ["symbol", "AAPL"],
      ["price", "$2.00 +4.2%"],
      ["volume", "120K (2.5x)"],
      ["float", "5.0M"],
      ["details", "d2 Bar:120K"],
      ["", "B"],
    ],
  );
  assert.equal(children[0].cells[7].firstChild.className, "tier-badge tier-b");
});
