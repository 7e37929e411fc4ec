"use strict";
// Start-up: the version badge, the call sequence, failure handling, the stored settings and the
// history merges.

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, alertRow, newsArticle, patternAlert, newsContext, BUILD_VERSION } = require("./harness");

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

// Spies on the renderers and status setters that start-up calls, before init's first step resumes.
const STARTUP_CALLEES = [
  "updateSymbolCounts",
  "updateStats",
  "renderSymbolList",
  "renderAlerts",
  "renderNewsList",
  "setConnectionStatus",
  "setPatternConnectionStatus",
  "setNewsConnectionStatus",
  "wireControls",
  "setupResizeHandles",
  "showStartupTip",
];

function spyStartup(page) {
  for (const name of STARTUP_CALLEES) page.spy(name);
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
  assert.deepEqual(page.init, { failed: "main.js stopped before init()" });
  assert.deepEqual(page.lines(), []);
});

test("start-up subscribes to the nine events in order, then polls, merges and wires", async () => {
  const page = await loadPage({
    afterMain: spyStartup,
    answers: {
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
  assert.deepEqual(page.calls, [
    "updateSymbolCounts()",
    "updateStats()",
    "renderSymbolList()",
    "renderAlerts()",
    'setConnectionStatus({"connected":true,"protocol":"QUIC"})',
    "setPatternConnectionStatus(true)",
    "setNewsConnectionStatus(false)",
    "renderAlerts()",
    "wireControls()",
    "setupResizeHandles()",
    "showStartupTip()",
  ]);
  assert.equal(page.lines()[0], "[DIAG] Diagnostics started");
  assert.deepEqual(page.errors, []);
  assert.deepEqual(page.init, { done: true });
});

test("each subscription waits for the one before it, and polls wait for all of them", async () => {
  let pending;
  const page = await loadPage({ beforeMain: (p) => (pending = p.bridge.deferListen("audio-alert")) });
  assert.deepEqual(page.bridge.sequence().slice(1), ["listen new-alert", "listen connection-status", "listen audio-alert"]);
  pending.resolve();
  await page.settle();
  assert.equal(page.bridge.invoked("fetch_recent_news").length, 1);
});

test("a refused subscription ends start-up there", async () => {
  const page = await loadPage({
    afterMain: spyStartup,
    beforeMain: (p) => p.bridge.rejectListen("error", "listen refused"),
  });
  assert.deepEqual(page.bridge.sequence().slice(1), EVENTS.slice(0, 4).map((name) => `listen ${name}`));
  assert.deepEqual(page.calls, []);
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
    const page = await loadPage({ answers: { [command]: { rejectWith: "boom" } }, afterMain: spyStartup });
    const errors = page.console.filter((line) => line.level === "error");
    assert.deepEqual(errors.map((line) => line.args), [[text, "boom"]], command);
    assert.deepEqual(
      page.bridge.sequence().filter((call) => call.startsWith("invoke")).slice(1),
      POLLS.map((name) => `invoke ${name}`),
      command
    );
    assert.deepEqual(page.calls.slice(-3), ["wireControls()", "setupResizeHandles()", "showStartupTip()"], command);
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
  assert.equal(page.get("_diagEventCount"), 4);

  page.bridge.emit("error", "stream broke");
  assert.deepEqual(page.console.at(-1), {
    level: "error",
    args: ["Error from backend:", "stream broke"],
    text: "Error from backend: stream broke",
  });
  for (const name of EVENTS) assert.equal(page.bridge.handlers.get(name).length, 1, name);
});

test("the stored settings set the page state and the boxes", async () => {
  const state = `({
    audioEnabled, filters: { ...filters }, colorSchemes: { ...colorSchemes }, soundType, soundVolume,
    filterNewsBySymbol, filterPatternsBySymbol
  })`;
  const box = (page, id) => page.document.getElementById(id).checked;
  const radio = (page) => page.document.querySelector('input[name="float-filter"]:checked').id;

  const cases = [
    {
      name: "a null or missing flag counts as on, only false switches off",
      settings: { show_squeeze: null, show_tier_c: undefined, show_hod_break: false, show_tier_b: false },
      check(page, s) {
        assert.equal(s.filters.squeeze, true);
        assert.equal(box(page, "filter-squeeze"), true);
        assert.equal(s.filters.tier_c, true);
        assert.equal(s.filters.hod_break, false);
        assert.equal(box(page, "filter-hod"), false);
        assert.equal(s.filters.tier_b, false);
        assert.equal(box(page, "filter-tier-b"), false);
        assert.equal(box(page, "filter-lod"), true);
      },
    },
    {
      name: "every type and tier key drives its own flag and box",
      settings: Object.fromEntries(
        [
          "show_hod_break", "show_lod_break", "show_volume_accel", "show_top_reversal", "show_bottom_reversal",
          "show_squeeze", "show_micro_squeeze", "show_open_momentum", "show_fade_entry", "show_hod_reversal",
          "show_lod_bounce", "show_tier_a", "show_tier_b", "show_tier_c",
        ].map((key) => [key, false])
      ),
      check(page, s) {
        const flags = Object.entries(s.filters).filter(([k]) => k !== "max_float");
        assert.deepEqual(flags.filter(([, v]) => v !== false), []);
        const boxes = [...page.document.querySelectorAll(".filter-pill input[type=checkbox]")];
        assert.equal(boxes.length, 14);
        assert.ok(boxes.every((b) => !b.checked));
      },
    },
    {
      name: "a float limit with a radio selects it",
      settings: { max_float_filter: 20000000 },
      check(page, s) {
        assert.equal(s.filters.max_float, 20000000);
        assert.equal(radio(page), "filter-float-20m");
      },
    },
    {
      name: "a float limit without a radio is in effect while the radios keep OFF",
      settings: { max_float_filter: 30000000 },
      check(page, s) {
        assert.equal(s.filters.max_float, 30000000);
        assert.equal(radio(page), "filter-float-off");
      },
    },
    {
      name: "a null float limit is off",
      settings: { max_float_filter: null },
      check(page, s) {
        assert.equal(s.filters.max_float, 0);
        assert.equal(radio(page), "filter-float-off");
      },
    },
    {
      name: "empty or missing names fall back to the defaults",
      settings: { float_color_scheme: "", volume_color_scheme: undefined, alert_sound: "" },
      check(page, s) {
        assert.deepEqual(s.colorSchemes, { float: "green-cyan-red", volume: "orange-magenta" });
        assert.equal(s.soundType, "beep");
      },
    },
    {
      name: "stored names are taken as they are",
      settings: { float_color_scheme: "green-yellow-red", volume_color_scheme: "yellow-red", alert_sound: "chime" },
      check(page, s) {
        assert.deepEqual(s.colorSchemes, { float: "green-yellow-red", volume: "yellow-red" });
        assert.equal(s.soundType, "chime");
      },
    },
    {
      name: "a volume of 0 stays 0",
      settings: { sound_volume: 0 },
      check: (page, s) => assert.equal(s.soundVolume, 0),
    },
    {
      name: "a missing volume is 30 %",
      settings: { sound_volume: undefined },
      check: (page, s) => assert.equal(s.soundVolume, 0.3),
    },
    {
      name: "a null volume is 30 %",
      settings: { sound_volume: null },
      check: (page, s) => assert.equal(s.soundVolume, 0.3),
    },
    {
      name: "a stored volume is a fraction",
      settings: { sound_volume: 55 },
      check: (page, s) => assert.equal(s.soundVolume, 0.55),
    },
    {
      name: "audio alerts as stored; the pane filters on unless false",
      settings: { audio_alerts: false, filter_news_by_symbol: false, filter_patterns_by_symbol: null },
      check(page, s) {
        assert.equal(s.audioEnabled, false);
        assert.equal(s.filterNewsBySymbol, false);
        assert.equal(box(page, "filter-news-by-symbol"), false);
        assert.equal(s.filterPatternsBySymbol, true);
        assert.equal(box(page, "filter-patterns-by-symbol"), true);
      },
    },
  ];
  for (const { name, settings, check } of cases) {
    const page = await loadPage({ settings });
    check(page, page.get(state));
    assert.deepEqual(page.get("currentSettings"), JSON.parse(JSON.stringify(page.bridge.answers.get_settings)), name);
  }
});

test("without settings the page keeps its initial state", async () => {
  const page = await loadPage({ answers: { get_settings: { rejectWith: "no settings" } } });
  assert.deepEqual(
    page.get(`({ currentSettings, audioEnabled, filters: { ...filters }, colorSchemes: { ...colorSchemes },
                  soundType, soundVolume, filterNewsBySymbol, filterPatternsBySymbol })`),
    {
      currentSettings: null,
      audioEnabled: true,
      filters: {
        hod_break: true, lod_break: true, volume_acceleration: true, top_reversal: true, bottom_reversal: true,
        squeeze: true, micro_squeeze: true, fade_entry: true, hod_reversal: true, lod_bounce: true,
        open_momentum: true, tier_a: true, tier_b: true, tier_c: true, max_float: 0,
      },
      colorSchemes: { float: "green-cyan-red", volume: "orange-magenta" },
      soundType: "beep",
      soundVolume: 0.3,
      filterNewsBySymbol: true,
      filterPatternsBySymbol: true,
    }
  );
  assert.ok(page.document.querySelectorAll(".filter-pill input[type=checkbox]:not(:checked)").length === 0);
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
    const page = await loadPage({
      answers: { get_alerts: held, fetch_recent_alerts: c.history },
      afterMain: (p) => p.spy("renderSymbolList"),
    });
    assert.deepEqual(page.get("alerts.map((a) => a.symbol)"), c.symbols, c.name);
    const logged = page.lines("log").filter((l) => l.includes("historical alerts"));
    assert.deepEqual(logged, c.log ? [c.log] : [], c.name);
    assert.equal(page.calls.length, 1 + c.redraws, c.name);
  }
});

test("the merged list is not cut to the alert limit", async () => {
  const make = (n, prefix) =>
    Array.from({ length: n }, (_, i) => alertRow({ symbol: `${prefix}${i}`, timestamp: `2026-03-10T10:${String(i % 60).padStart(2, "0")}:00-04:00` }));
  const page = await loadPage({
    settings: { max_alerts: 100 },
    answers: { get_alerts: make(80, "H"), fetch_recent_alerts: make(50, "R") },
  });
  assert.equal(page.get("alerts.length"), 130);
  assert.equal(page.get("alerts[0].symbol"), "R0");
  assert.equal(page.get("alerts[50].symbol"), "H0");
});

test("an alert announced while the alert list was on its way is kept", async () => {
  let pending;
  const page = await loadPage({ beforeMain: (p) => (pending = p.bridge.defer("get_alerts")) });
  const stored = alertRow({ symbol: "OLD" });
  const announcedBefore = alertRow({ symbol: "EARLY" });
  const announcedAfter = alertRow({ symbol: "LATE" });
  // The native list holds EARLY (stored before the copy) but not LATE (stored after it).
  page.eval(`alerts = ${JSON.stringify([announcedAfter, announcedBefore])}`);
  pending.resolve([announcedBefore, stored]);
  await page.settle();
  assert.deepEqual(page.get("alerts.map((a) => a.symbol)"), ["LATE", "EARLY", "OLD"]);
});

test("the news history is merged in front of the live list by id, or headline when the id is empty", async () => {
  let pending;
  const page = await loadPage({
    beforeMain: (p) => (pending = p.bridge.defer("fetch_recent_news")),
    afterMain: (p) => p.spy("renderNewsList"),
  });
  page.eval(
    `newsArticles = ${JSON.stringify([
      newsArticle({ article_id: "live-1", headline: "Live one" }),
      newsArticle({ article_id: "", headline: "No id" }),
    ])}`
  );
  // Held back by the pane's pause, so not consulted.
  page.eval(`pausedNewsArticles = ${JSON.stringify([newsArticle({ article_id: "paused-1" })])}`);
  pending.resolve([
    newsArticle({ article_id: "live-1", headline: "Other headline" }),
    newsArticle({ article_id: "", headline: "No id" }),
    newsArticle({ article_id: "h-1", headline: "Live one" }),
    newsArticle({ article_id: "paused-1" }),
  ]);
  await page.settle();
  assert.deepEqual(page.get("newsArticles.map((a) => a.article_id || a.headline)"), ["h-1", "paused-1", "live-1", "No id"]);
  assert.deepEqual(page.calls, ["renderNewsList()"]);
  assert.ok(page.lines("log").includes("Loaded 4 historical news from API (2 new after dedup)"));

  const none = await loadPage({ answers: { fetch_recent_news: [] } });
  assert.equal(none.lines("log").filter((l) => l.includes("historical news")).length, 0);
});
