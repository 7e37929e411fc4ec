"use strict";
// Start-up: the version badge, the call sequence, failure handling, the stored settings and the
// history merges.

const test = require("node:test");
const assert = require("node:assert/strict");
const {
  loadPage,
  alertRow,
  newsArticle,
  patternAlert,
  newsContext,
  heldSettings,
  reportedEvents,
  BUILD_VERSION,
} = require("./harness");
const { installFakeAudio } = require("./fake_audio");

const EVENTS = [
  "new-alert",
  "connection-status",
  "audio-alert",
  "error",
  "new-pattern",
  "pattern-connection-status",
  "new-news",
  "news-connection-status",
  "news-context",
  "events-skipped",
];

const POLLS = [
  "get_alerts",
  "get_connection_status",
  "get_pattern_connection_status",
  "get_news_connection_status",
  "get_settings",
  "fetch_recent_alerts",
  "fetch_recent_news",
];

const $ = (page, id) => page.document.getElementById(id);
const rowSymbols = (page) =>
  Array.from(page.document.querySelectorAll("#alert-tbody tr.alert-row-1"), (row) => row.dataset.symbol);

// The held alerts in list order: sorted by type, where all of them tie, a sort keeps that order.
function listOrder(page) {
  page.document.querySelector('th[data-sort="type"]').click();
  return rowSymbols(page);
}

test("the version badge shows the build version; a failed version call leaves it empty", async () => {
  const page = await loadPage();
  assert.equal(page.document.getElementById("version-badge").textContent, `v${BUILD_VERSION}`);

  const failed = await loadPage({ answers: { get_version: { rejectWith: "Command get_version not found" } } });
  assert.equal(failed.document.getElementById("version-badge").textContent, "");
  assert.deepEqual(failed.lines("error"), []);
});

test("without the bridge the script stops at once and the page keeps its static layout", async () => {
  const page = await loadPage({ beforeMain: (p) => delete p.window.ossivaneBridge });
  assert.equal(page.errors.length, 1);
  assert.match(String(page.errors[0]), /ossivaneBridge|undefined/);
  assert.deepEqual(page.bridge.sequence(), ["invoke get_version"]);
  assert.deepEqual(page.init, { failed: "the page's modules did not load" });
  assert.deepEqual(page.lines(), []);
});

test("start-up subscribes to the ten events in order, then polls, merges and wires", async () => {
  const page = await loadPage({
    answers: {
      get_alerts: [alertRow({ symbol: "HELD" })],
      get_connection_status: { connected: true, protocol: "QUIC" },
      get_pattern_connection_status: true,
      get_news_connection_status: false,
    },
  });
  assert.deepEqual(page.bridge.sequence(), [
    "invoke get_version",
    ...EVENTS.map((name) => `listen ${name}`),
    ...POLLS.map((name) => `invoke ${name}`),
  ]);
  assert.deepEqual(page.bridge.invoked("fetch_recent_alerts")[0].args, {});
  assert.deepEqual(page.bridge.invoked("fetch_recent_news")[0].args, {});
  assert.equal(page.bridge.invoked("get_alerts")[0].args, undefined);
  // What start-up drew and wired: the held list, the counters, the three badges, the tip, the controls.
  assert.deepEqual(rowSymbols(page), ["HELD"]);
  assert.equal($(page, "stat-total-count").textContent, "1");
  assert.equal(page.document.querySelector("#symbol-list .symbol-name").textContent, "HELD");
  assert.equal($(page, "connection-status").textContent, "QUICConnected");
  assert.equal($(page, "pattern-connection-status").textContent, "Connected");
  assert.equal($(page, "news-connection-status").textContent, "Disconnected");
  assert.equal($(page, "startup-tip").style.display, "flex");
  $(page, "pause-btn").click();
  assert.equal($(page, "pause-btn").textContent, "Resume (0)");
  assert.equal(page.lines()[0], "[DIAG] Diagnostics started");
  assert.deepEqual(page.errors, []);
  assert.deepEqual(page.init, { done: true });
});

test("each subscription waits for the one before it, and polls wait for all of them", async () => {
  let pending;
  const page = await loadPage({ beforeMain: (p) => (pending = p.bridge.deferListen("audio-alert")) });
  assert.deepEqual(page.bridge.sequence().slice(1), [
    "listen new-alert",
    "listen connection-status",
    "listen audio-alert",
  ]);
  pending.resolve();
  await page.settle();
  assert.equal(page.bridge.invoked("fetch_recent_news").length, 1);
});

test("a refused subscription ends start-up there", async () => {
  const page = await loadPage({ beforeMain: (p) => p.bridge.rejectListen("error", "listen refused") });
  assert.deepEqual(
    page.bridge.sequence().slice(1),
    EVENTS.slice(0, 4).map((name) => `listen ${name}`),
  );
  assert.equal($(page, "startup-tip").style.display, "none", "nothing drawn or wired");
  $(page, "pause-btn").click();
  assert.equal($(page, "pause-btn").textContent, "Pause");
  assert.deepEqual(page.init, { failed: "listen refused" });
});

test("a failed poll is logged with its text and start-up goes on", async () => {
  const cases = [
    ["get_alerts", "Failed to get initial alerts:"],
    ["get_connection_status", "Failed to get connection status:"],
    ["get_pattern_connection_status", "Failed to get pattern connection status:"],
    ["get_news_connection_status", "Failed to get news connection status:"],
    ["get_settings", "Failed to get settings:"],
    ["fetch_recent_alerts", "Failed to load historical alerts:"],
    ["fetch_recent_news", "Failed to load historical news:"],
  ];
  for (const [command, text] of cases) {
    const page = await loadPage({ answers: { [command]: { rejectWith: "boom" } } });
    const errors = page.console.filter((line) => line.level === "error");
    assert.deepEqual(
      errors.map((line) => line.args),
      [[text, "boom"]],
      command,
    );
    assert.deepEqual(
      page.bridge
        .sequence()
        .filter((call) => call.startsWith("invoke"))
        .slice(1),
      POLLS.map((name) => `invoke ${name}`),
      command,
    );
    assert.equal($(page, "startup-tip").style.display, "flex", command);
    assert.deepEqual(page.init, { done: true }, command);
  }
});

test("events reach their handlers from the subscriptions on", async () => {
  const page = await loadPage();
  const counted = [
    ["new-alert", alertRow()],
    ["new-pattern", patternAlert()],
    ["new-news", newsArticle()],
    ["news-context", newsContext({ has_breaking_news: false, articles: [] })],
  ];
  for (const [name, payload] of counted) assert.equal(page.bridge.emit(name, payload), 1, name);
  // Each pushed item counts once for the event-rate report.
  assert.equal(reportedEvents(page), 4);

  page.bridge.emit("error", "stream broke");
  assert.deepEqual(page.console.at(-1), {
    level: "error",
    args: ["Error from backend:", "stream broke"],
    text: "Error from backend: stream broke",
  });
  for (const name of EVENTS) assert.equal(page.bridge.handlers.get(name).length, 1, name);
});

// What the page does with its settings, as seen: the boxes and the float radio, the banner, the
// classes of a held alert's row (float 5M, volume ratio 2.5), and the tone an audio alert plays.
function observe(page) {
  const boxes = Object.fromEntries(
    [
      ...page.document.querySelectorAll(
        ".filter-pill input[type=checkbox], #filter-news-by-symbol, #filter-patterns-by-symbol",
      ),
    ].map((box) => [box.id, box.checked]),
  );
  const row = page.document.querySelector('#alert-tbody tr[data-symbol="LOOK"]');
  page.bridge.emit("audio-alert", null);
  const tone = page.audio.tones.at(-1);
  return {
    boxes,
    radio: page.document.querySelector('input[name="float-filter"]:checked').id,
    banner: $(page, "active-filter-banner").classList.contains("hidden")
      ? null
      : $(page, "filter-banner-text").textContent,
    float: row ? row.querySelector(".float").className : null,
    ratio: row ? row.querySelector(".volume-ratio").className : null,
    tone: tone ? [tone.frequency, tone.gainValue] : null,
  };
}

async function settingsPage(options) {
  return loadPage({
    ...options,
    answers: {
      get_alerts: [alertRow({ symbol: "LOOK", float_shares: 5000000, volume_ratio: 2.5 })],
      ...options.answers,
    },
    beforeMain: (p) => (p.audio = installFakeAudio(p)),
  });
}

test("the stored settings set the page state and the boxes", async () => {
  const cases = [
    {
      name: "a null or missing flag counts as on, only false switches off",
      settings: { show_squeeze: null, show_tier_c: undefined, show_hod_break: false, show_tier_b: false },
      check(seen) {
        assert.equal(seen.boxes["filter-squeeze"], true);
        assert.equal(seen.boxes["filter-tier-c"], true);
        assert.equal(seen.boxes["filter-hod"], false);
        assert.equal(seen.boxes["filter-tier-b"], false);
        assert.equal(seen.boxes["filter-lod"], true);
        assert.equal(seen.float, null, "the HOD alert is hidden");
      },
    },
    {
      name: "every type and tier key drives its own flag and box",
      settings: Object.fromEntries(
        [
          "show_hod_break",
          "show_lod_break",
          "show_volume_accel",
          "show_top_reversal",
          "show_bottom_reversal",
          "show_squeeze",
          "show_micro_squeeze",
          "show_open_momentum",
          "show_fade_entry",
          "show_hod_reversal",
          "show_lod_bounce",
          "show_tier_a",
          "show_tier_b",
          "show_tier_c",
        ].map((key) => [key, false]),
      ),
      check(seen) {
        const pills = Object.entries(seen.boxes).filter(([id]) => !id.includes("by-symbol"));
        assert.equal(pills.length, 14);
        assert.deepEqual(
          pills.filter(([, on]) => on),
          [],
        );
      },
    },
    {
      name: "a float limit with a radio selects it",
      settings: { max_float_filter: 20000000 },
      check(seen) {
        assert.equal(seen.radio, "filter-float-20m");
        assert.equal(seen.banner, "Float \u226420M \u2014 0 alerts hidden");
      },
    },
    {
      name: "a float limit without a radio is in effect while the radios keep OFF",
      settings: { max_float_filter: 3000000 },
      check(seen) {
        assert.equal(seen.radio, "filter-float-off");
        assert.equal(seen.banner, "Float \u22643M \u2014 1 alert hidden");
        assert.equal(seen.float, null);
      },
    },
    {
      name: "a null float limit is off",
      settings: { max_float_filter: null },
      check(seen) {
        assert.equal(seen.radio, "filter-float-off");
        assert.equal(seen.banner, null);
      },
    },
    {
      name: "empty or missing names fall back to the defaults",
      settings: { float_color_scheme: "", volume_color_scheme: undefined, alert_sound: "" },
      check(seen) {
        assert.deepEqual([seen.float, seen.ratio], ["float float-low-gcr", "volume-ratio ratio-medium-om"]);
        assert.deepEqual(seen.tone, [880, 0.3]);
      },
    },
    {
      name: "stored names are taken as they are",
      settings: { float_color_scheme: "green-yellow-red", volume_color_scheme: "yellow-red", alert_sound: "chime" },
      check(seen) {
        assert.deepEqual([seen.float, seen.ratio], ["float float-low-gyr", "volume-ratio ratio-medium-yr"]);
        assert.equal(seen.tone[0], 1200);
      },
    },
    { name: "a volume of 0 stays 0", settings: { sound_volume: 0 }, check: (seen) => assert.equal(seen.tone[1], 0) },
    {
      name: "a missing volume is 30 %",
      settings: { sound_volume: undefined },
      check: (seen) => assert.equal(seen.tone[1], 0.3),
    },
    {
      name: "a null volume is 30 %",
      settings: { sound_volume: null },
      check: (seen) => assert.equal(seen.tone[1], 0.3),
    },
    {
      name: "a stored volume is a fraction",
      settings: { sound_volume: 55 },
      check: (seen) => assert.equal(seen.tone[1], 0.55),
    },
    {
      name: "audio alerts as stored; the pane filters on unless false",
      settings: { audio_alerts: false, filter_news_by_symbol: false, filter_patterns_by_symbol: null },
      check(seen) {
        assert.equal(seen.tone, null);
        assert.equal(seen.boxes["filter-news-by-symbol"], false);
        assert.equal(seen.boxes["filter-patterns-by-symbol"], true);
      },
    },
  ];
  for (const { name, settings, check } of cases) {
    const page = await settingsPage({ settings });
    check(observe(page));
    const held = await heldSettings(page);
    const stored = JSON.parse(JSON.stringify(page.bridge.answers.get_settings));
    assert.deepEqual(
      held,
      { ...stored, bottom_panes_height: held.bottom_panes_height, pattern_pane_ratio: held.pattern_pane_ratio },
      name,
    );
  }
});

test("without settings the page keeps its initial state", async () => {
  const page = await settingsPage({ answers: { get_settings: { rejectWith: "no settings" } } });
  const seen = observe(page);
  assert.deepEqual(
    Object.values(seen.boxes).filter((on) => !on),
    [],
  );
  assert.deepEqual(
    { radio: seen.radio, banner: seen.banner, float: seen.float, ratio: seen.ratio, tone: seen.tone },
    {
      radio: "filter-float-off",
      banner: null,
      float: "float float-low-gcr",
      ratio: "volume-ratio ratio-medium-om",
      tone: [880, 0.3],
    },
  );
  assert.equal(await heldSettings(page, "filter"), null, "no stored record");
});

test("the settings line names the addresses and never the key", async () => {
  const page = await loadPage({
    settings: { api_key: "sk-LIVE-SECRET-42", api_url: "https://api.example.test", websocket_url: "" },
  });
  const line = page.console.find((l) => l.args[0] === "Loaded settings:");
  assert.deepEqual(line.args, ["Loaded settings:", "", "https://api.example.test"]);
  for (const l of page.console) assert.doesNotMatch(JSON.stringify(l.args), /SECRET/);
});

test("the alert history is merged in front, without alerts already held", async () => {
  const held = [
    alertRow({ symbol: "AAA", timestamp: "2026-03-10T10:20:00-04:00" }),
    alertRow({ symbol: "BBB", timestamp: "2026-03-10T10:10:00-04:00" }),
  ];
  const fresh = alertRow({ symbol: "CCC", timestamp: "2026-03-10T09:50:00-04:00" });
  const cases = [
    {
      name: "all already present: nothing redrawn",
      history: held,
      symbols: ["AAA", "BBB"],
      log: "Loaded 2 historical alerts from API (0 new after dedup)",
      redraws: 0,
    },
    {
      name: "only the unknown ones are taken, in the answer's order",
      history: [held[0], fresh, held[1]],
      symbols: ["CCC", "AAA", "BBB"],
      log: "Loaded 3 historical alerts from API (1 new after dedup)",
      redraws: 1,
    },
    {
      name: "two equal alerts of one answer are both taken",
      history: [fresh, fresh],
      symbols: ["CCC", "CCC", "AAA", "BBB"],
      log: "Loaded 2 historical alerts from API (2 new after dedup)",
      redraws: 1,
    },
    {
      name: "the key compares the time text, the symbol and the type code",
      history: [
        { ...held[0], timestamp: "2026-03-10T14:20:00Z" },
        { ...held[0], alert_type_code: "L" },
        { ...held[0], symbol: "aaa" },
      ],
      symbols: ["AAA", "AAA", "aaa", "AAA", "BBB"],
      log: "Loaded 3 historical alerts from API (3 new after dedup)",
      redraws: 1,
    },
    { name: "an empty answer logs nothing", history: [], symbols: ["AAA", "BBB"], log: null, redraws: 0 },
    { name: "no answer value logs nothing", history: null, symbols: ["AAA", "BBB"], log: null, redraws: 0 },
  ];
  for (const c of cases) {
    let pending;
    const page = await loadPage({
      answers: { get_alerts: held },
      beforeMain: (p) => (pending = p.bridge.defer("fetch_recent_alerts")),
    });
    const before = page.document.querySelector("#alert-tbody tr");
    pending.resolve(c.history);
    await page.settle();
    assert.equal(page.document.querySelector("#alert-tbody tr") !== before, c.redraws === 1, `${c.name}: redrawn`);
    const counts = Array.from(page.document.querySelectorAll("#symbol-list .symbol-item"), (item) => item.textContent);
    const expected = [...new Set(c.symbols)]
      .sort()
      .map((symbol) => `${symbol}${c.symbols.filter((s) => s === symbol).length}`);
    assert.deepEqual(counts, expected, `${c.name}: the symbol list`);
    assert.deepEqual(listOrder(page), c.symbols, c.name);
    const logged = page.lines("log").filter((l) => l.includes("historical alerts"));
    assert.deepEqual(logged, c.log ? [c.log] : [], c.name);
  }
});

test("the merged list is not cut to the alert limit", async () => {
  const make = (n, prefix) =>
    Array.from({ length: n }, (_, i) =>
      alertRow({ symbol: `${prefix}${i}`, timestamp: `2026-03-10T10:${String(i % 60).padStart(2, "0")}:00-04:00` }),
    );
  const page = await loadPage({
    settings: { max_alerts: 100 },
    answers: { get_alerts: make(80, "H"), fetch_recent_alerts: make(50, "R") },
  });
  assert.equal($(page, "stat-total-count").textContent, "130");
  const order = listOrder(page);
  assert.equal(order[0], "R0");
  assert.equal(order[50], "H0");
});

test("an alert announced while the alert list was on its way is kept", async () => {
  let pending;
  const page = await loadPage({ beforeMain: (p) => (pending = p.bridge.defer("get_alerts")) });
  const stored = alertRow({ symbol: "OLD" });
  const announcedBefore = alertRow({ symbol: "EARLY" });
  const announcedAfter = alertRow({ symbol: "LATE" });
  // The native list holds EARLY (stored before the copy) but not LATE (stored after it).
  page.bridge.emit("new-alert", announcedBefore);
  page.bridge.emit("new-alert", announcedAfter);
  pending.resolve([announcedBefore, stored]);
  await page.settle();
  assert.deepEqual(listOrder(page), ["LATE", "EARLY", "OLD"]);
});

test("an alert the list held and announced only after the list arrived is one row", async () => {
  let pending;
  const page = await loadPage({ beforeMain: (p) => (pending = p.bridge.defer("get_alerts")) });
  const stored = alertRow({ symbol: "OLD" });
  const early = alertRow({ symbol: "EARLY" });
  const lateA = alertRow({ symbol: "TAIL1" });
  const lateB = alertRow({ symbol: "TAIL2" });
  // EARLY was announced before the list arrived; TAIL1 and TAIL2 were stored before the copy but
  // announced after it, in order; then NEW, stored after the copy, ends the late announcements: an
  // OLD sent again after it is the stream's own.
  page.bridge.emit("new-alert", early);
  pending.resolve([lateB, lateA, early, stored]);
  await page.settle();
  for (const alert of [lateA, lateB, alertRow({ symbol: "NEW" }), alertRow({ symbol: "OLD" })]) {
    page.bridge.emit("new-alert", alert);
  }
  await page.settle();
  assert.deepEqual(listOrder(page), ["OLD", "NEW", "TAIL2", "TAIL1", "EARLY", "OLD"]);
});

test("an arrival after the list that differs from the listed alert of its key is a row of its own", async () => {
  const listed = alertRow({ symbol: "AAPL", news_sentiment: -0.75 });
  const page = await loadPage({ answers: { get_alerts: [listed] } });
  page.bridge.emit("new-alert", alertRow({ symbol: "AAPL", news_sentiment: 0.3 }));
  page.bridge.emit("new-alert", listed);
  await page.settle();
  assert.deepEqual(listOrder(page), ["AAPL", "AAPL", "AAPL"]);
});

test("the news history is merged in front of the live list by id, or headline when the id is empty", async () => {
  let pending;
  const page = await loadPage({ beforeMain: (p) => (pending = p.bridge.defer("fetch_recent_news")) });
  page.bridge.emit("new-news", newsArticle({ article_id: "", headline: "No id" }));
  page.bridge.emit("new-news", newsArticle({ article_id: "live-1", headline: "Live one" }));
  pending.resolve([
    newsArticle({ article_id: "live-1", headline: "Other headline" }),
    newsArticle({ article_id: "", headline: "No id" }),
    newsArticle({ article_id: "h-1", headline: "Live one" }),
    newsArticle({ article_id: "paused-1" }),
  ]);
  await page.settle();
  const shown = Array.from(
    page.document.querySelectorAll("#news-list .news-item"),
    (item) => item.dataset.articleId || item.querySelector(".news-headline").textContent,
  );
  assert.deepEqual(shown, ["h-1", "paused-1", "live-1", "No id"], "drawn at once");
  assert.ok(page.lines("log").includes("Loaded 4 historical news from API (2 new after dedup)"));

  const none = await loadPage({ answers: { fetch_recent_news: [] } });
  assert.equal(none.lines("log").filter((l) => l.includes("historical news")).length, 0);
});
