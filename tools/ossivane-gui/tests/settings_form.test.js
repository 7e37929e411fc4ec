"use strict";
// The settings dialog: opening and filling, the key's show/hide button, the record that a save sends,
// the form's validation, the failure box and what a successful save changes on the page.

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, alertRow, defaultSettings, heldSettings } = require("./harness");
const { installFakeAudio } = require("./fake_audio");

const RECORD_KEYS = [
  "api_url",
  "api_key",
  "protocol",
  "quic_url",
  "min_tier",
  "max_alerts",
  "audio_alerts",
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
  "float_color_scheme",
  "volume_color_scheme",
  "alert_sound",
  "sound_volume",
  "filter_news_by_symbol",
  "filter_patterns_by_symbol",
  "max_float_filter",
  "startup_alerts_limit",
  "startup_news_limit",
  "bottom_panes_height",
  "pattern_pane_ratio",
];

const SECRET = "sk-live-7f3a9c";

// A page with a fake audio output, whose settings writes succeed.
async function formPage(options = {}) {
  const page = await loadPage({
    ...options,
    beforeMain: (p) => {
      p.audio = installFakeAudio(p);
      if (options.beforeMain) options.beforeMain(p);
    },
  });
  page.bridge.answer("update_settings", null);
  return page;
}

const el = (page, id) => page.document.getElementById(id);
// Escape on the page: opens or closes the dialog when no dossier or reader is open.
function escape(page) {
  page.document.body.dispatchEvent(
    new page.window.KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }),
  );
}

const modalShown = (page) => !el(page, "settings-modal").classList.contains("hidden");

async function open(page) {
  el(page, "settings-btn").click();
  await page.settle();
}

async function submit(page) {
  page.document.querySelector('#settings-form button[type="submit"]').click();
  await page.settle();
}

function setField(page, id, value) {
  const field = el(page, id);
  if (typeof value === "boolean") field.checked = value;
  else field.value = value;
}

const sentRecords = (page) => page.bridge.invoked("update_settings").map((call) => call.args.settings);

const SAVE_CONTROLS = ["api-url", "protocol", "quic-url", "api-key", "apikey-toggle", "min-tier", "max-alerts"];

// The form can be neither edited nor saved, Cancel still leaves, and the status says why.
function assertLocked(page, status) {
  const form = el(page, "settings-form");
  const save = form.querySelector('button[type="submit"]');
  for (const id of [...SAVE_CONTROLS, "audio-alerts", "sound-volume", "test-sound-btn"]) {
    assert.equal(el(page, id).disabled, true, id);
  }
  assert.equal(save.disabled, true, "Save");
  assert.equal(el(page, "settings-cancel").disabled, false, "Cancel");
  assert.ok(form.classList.contains("waiting"));
  assert.equal(el(page, "settings-status").textContent, status);
}

function assertUnlocked(page) {
  const form = el(page, "settings-form");
  for (const control of form.elements) assert.equal(control.disabled, false, control.id || control.textContent);
  assert.ok(!form.classList.contains("waiting"));
  assert.equal(el(page, "settings-status").textContent, "");
}

// Every way a form is submitted: the Save button, Enter in a field (the form's own submission), and
// a submit event.
async function submitEveryWay(page) {
  const form = el(page, "settings-form");
  form.querySelector('button[type="submit"]').click();
  form.requestSubmit();
  form.dispatchEvent(new page.window.Event("submit", { bubbles: true, cancelable: true }));
  await page.settle();
}

test("opening shows the dialog at once, then fills the form from the stored record", async () => {
  const stored = {
    api_url: "https://alerts.example.net",
    api_key: SECRET,
    protocol: "quic",
    quic_url: "quic://alerts.example.net:4433",
    min_tier: "B",
    max_alerts: 2500,
    startup_alerts_limit: 0,
    startup_news_limit: 0,
    audio_alerts: false,
    alert_sound: "chime",
    sound_volume: 0,
    float_color_scheme: "green-yellow-red",
    volume_color_scheme: "yellow-red",
  };
  const page = await formPage({ settings: stored });
  const answer = page.bridge.defer("get_settings");
  el(page, "settings-btn").click();
  assert.ok(modalShown(page), "shown before the answer");
  answer.resolve(defaultSettings({ ...stored, bottom_panes_height: 333 }));
  await page.settle();
  const shown = {
    "api-url": "https://alerts.example.net",
    "api-key": SECRET,
    protocol: "quic",
    "quic-url": "quic://alerts.example.net:4433",
    "min-tier": "B",
    "max-alerts": "2500",
    "startup-alerts-limit": "0",
    "startup-news-limit": "0",
    "alert-sound": "chime",
    "sound-volume": "0",
    "float-color-scheme": "green-yellow-red",
    "volume-color-scheme": "yellow-red",
  };
  for (const [id, value] of Object.entries(shown)) assert.equal(el(page, id).value, value, id);
  assert.equal(el(page, "audio-alerts").checked, false);
  assert.equal(el(page, "volume-display").textContent, "0%");
  assert.equal(
    (await heldSettings(page, "filter")).bottom_panes_height,
    333,
    "the fresh read becomes the stored record",
  );
});

test("absent or empty stored values fill the form with its fall-backs", async () => {
  const page = await formPage({
    settings: {
      api_url: null,
      api_key: null,
      protocol: "",
      quic_url: null,
      startup_alerts_limit: null,
      startup_news_limit: null,
      alert_sound: "",
      sound_volume: null,
      float_color_scheme: "",
      volume_color_scheme: null,
    },
  });
  await open(page);
  const shown = {
    "api-url": "",
    "api-key": "",
    protocol: "ws",
    "quic-url": "",
    "startup-alerts-limit": "50",
    "startup-news-limit": "20",
    "alert-sound": "beep",
    "sound-volume": "30",
    "float-color-scheme": "green-cyan-red",
    "volume-color-scheme": "orange-magenta",
  };
  for (const [id, value] of Object.entries(shown)) assert.equal(el(page, id).value, value, id);
  assert.equal(el(page, "volume-display").textContent, "30%");
});

test("a failed read shows the partial defaults, keeps the other entries and the stored record, and saves nothing", async () => {
  const page = await formPage({ settings: { api_url: "https://a.example", max_alerts: 300, alert_sound: "ding" } });
  await open(page);
  setField(page, "audio-alerts", false);
  el(page, "settings-close").click();
  page.bridge.reject("get_settings", "settings lock poisoned");
  await open(page);
  assert.ok(modalShown(page));
  assert.deepEqual(page.lines("error"), ["Failed to get settings: settings lock poisoned"]);
  assertLocked(page, "Settings could not be read. Close the dialog and open it again to retry.");
  page.document.getElementById("settings-form").requestSubmit();
  await page.settle();
  assert.equal(page.bridge.invoked("update_settings").length, 0, "defaults never go over the stored record");
  const shown = {
    "api-url": "",
    "quic-url": "",
    protocol: "ws",
    "min-tier": "C",
    "max-alerts": "1000",
    "alert-sound": "ding",
  };
  for (const [id, value] of Object.entries(shown)) assert.equal(el(page, id).value, value, id);
  assert.equal(el(page, "audio-alerts").checked, true);
  assert.equal((await heldSettings(page)).api_url, "https://a.example");
});

test("a stored protocol outside the choices leaves the choice empty, and the save sends it empty", async () => {
  const page = await formPage({ settings: { protocol: "carrier-pigeon" } });
  await open(page);
  assert.equal(el(page, "protocol").value, "");
  await submit(page);
  assert.equal(sentRecords(page)[0].protocol, "");
});

test("the key's show/hide button, and the key masked again on every opening", async () => {
  const page = await formPage({ settings: { api_key: SECRET } });
  const key = el(page, "api-key");
  const toggle = el(page, "apikey-toggle");
  await open(page);
  assert.equal(key.type, "password");
  assert.equal(toggle.title, "Show/hide key", "the document's tooltip until the first click");
  toggle.click();
  assert.deepEqual([key.type, toggle.title], ["text", "Hide key"]);
  toggle.click();
  assert.deepEqual([key.type, toggle.title], ["password", "Show key"]);
  toggle.click();
  el(page, "settings-cancel").click();
  await open(page);
  assert.deepEqual([key.type, toggle.title], ["password", "Show key"]);
  assert.equal(key.value, SECRET);
  assert.equal(page.bridge.invoked("update_settings").length, 0, "the button never submits the form");
});

test("close button, Cancel, backdrop and toggle hide the dialog and send nothing", async () => {
  const page = await formPage();
  for (const close of [
    () => el(page, "settings-close").click(),
    () => el(page, "settings-cancel").click(),
    () => page.document.querySelector("#settings-modal .modal-backdrop").click(),
    () => escape(page),
  ]) {
    await open(page);
    setField(page, "api-url", "https://typed.example");
    close();
    assert.ok(!modalShown(page));
    assert.equal(el(page, "api-url").value, "https://typed.example", "entries stay until the next opening");
  }
  escape(page);
  assert.ok(modalShown(page), "toggle opens a hidden dialog");
  await page.settle();
  assert.equal(page.bridge.invoked("update_settings").length, 0);
  assert.equal(page.bridge.invoked("get_settings").length, 1 + 5, "start-up, then each opening");
});

test("the saved record: 32 keys in order, entries converted, the rest from the page and the stored sizes", async () => {
  const base = {
    "api-url": "https://alerts.example.net",
    "api-key": SECRET,
    protocol: "quic",
    "quic-url": "quic://alerts.example.net:4433",
    "min-tier": "B",
    "max-alerts": "2500",
    "startup-alerts-limit": "100",
    "startup-news-limit": "40",
    "audio-alerts": false,
    "alert-sound": "ding",
    "sound-volume": "45",
    "float-color-scheme": "green-yellow-red",
    "volume-color-scheme": "yellow-red",
  };
  // [case, entries over the base, expected values over the base record]
  const cases = [
    ["entries as typed", {}, {}],
    ["empty key", { "api-key": "" }, { api_key: null }],
    ["blank key", { "api-key": "   " }, { api_key: null }],
    ["key with blanks around", { "api-key": `  ${SECRET}\t` }, { api_key: SECRET }],
    ["blank address", { "api-url": "   " }, { api_url: null }],
    ["address with blanks around", { "api-url": " https://x.example/ " }, { api_url: "https://x.example/" }],
    ["blank QUIC address stays text", { "quic-url": "  " }, { quic_url: "" }],
    [
      "start-up history 0",
      { "startup-alerts-limit": "0", "startup-news-limit": "0" },
      { startup_alerts_limit: 0, startup_news_limit: 0 },
    ],
    [
      "start-up history empty",
      { "startup-alerts-limit": "", "startup-news-limit": "" },
      { startup_alerts_limit: 50, startup_news_limit: 20 },
    ],
    ["volume 0", { "sound-volume": "0" }, { sound_volume: 0 }],
    ["maximum empty", { "max-alerts": "" }, { max_alerts: null }],
    ["maximum in exponent form", { "max-alerts": "1e3" }, { max_alerts: 1000 }],
    ["audio on", { "audio-alerts": true }, { audio_alerts: true }],
  ];
  const expectedBase = {
    api_url: "https://alerts.example.net",
    api_key: SECRET,
    protocol: "quic",
    quic_url: "quic://alerts.example.net:4433",
    min_tier: "B",
    max_alerts: 2500,
    audio_alerts: false,
    // Every filter flag as the page holds it: two switched off below.
    ...Object.fromEntries(RECORD_KEYS.filter((key) => key.startsWith("show_")).map((key) => [key, true])),
    show_hod_break: false,
    show_tier_c: false,
    float_color_scheme: "green-yellow-red",
    volume_color_scheme: "yellow-red",
    alert_sound: "ding",
    sound_volume: 45,
    filter_news_by_symbol: false,
    filter_patterns_by_symbol: true,
    max_float_filter: 10000000,
    startup_alerts_limit: 100,
    startup_news_limit: 40,
    bottom_panes_height: 320,
    pattern_pane_ratio: 0.4,
  };
  for (const [name, entries, expected] of cases) {
    const page = await formPage({
      settings: { bottom_panes_height: 320, pattern_pane_ratio: 0.4, websocket_url: "ws://old" },
    });
    // Filter choices made on the page whose own saves were refused.
    page.bridge.reject("update_settings", "busy");
    for (const id of ["filter-hod", "filter-tier-c", "filter-float-10m", "filter-news-by-symbol"]) el(page, id).click();
    await page.settle();
    page.bridge.answer("update_settings", null);
    const before = sentRecords(page).length;
    await open(page);
    for (const [id, value] of Object.entries({ ...base, ...entries })) setField(page, id, value);
    await submit(page);
    const sent = sentRecords(page).slice(before);
    assert.equal(sent.length, 1, name);
    assert.deepEqual(Object.keys(sent[0]), RECORD_KEYS, name);
    assert.deepEqual(sent[0], { ...expectedBase, ...expected }, name);
  }
});

test("entries outside the fields' bounds or steps stop the save before anything is sent", async () => {
  // [field, entry, passes]
  const cases = [
    ["max-alerts", "150", false],
    ["max-alerts", "5100", false],
    ["max-alerts", "0", false],
    ["max-alerts", "100", true],
    ["max-alerts", "5000", true],
    ["startup-alerts-limit", "15", false],
    ["startup-alerts-limit", "210", false],
    ["startup-alerts-limit", "-10", false],
    ["startup-alerts-limit", "200", true],
    ["startup-news-limit", "5", false],
    ["startup-news-limit", "0", true],
    ["startup-news-limit", "", true],
  ];
  for (const [id, entry, passes] of cases) {
    const page = await formPage();
    await open(page);
    setField(page, id, entry);
    await submit(page);
    const label = `${id} = ${JSON.stringify(entry)}`;
    assert.equal(page.bridge.invoked("update_settings").length, passes ? 1 : 0, label);
    assert.equal(modalShown(page), !passes, label);
    assert.deepEqual(page.boxes, [], label);
  }
});

test("a refused save shows the blocking box and leaves the dialog and the page as they were", async () => {
  const page = await formPage({
    settings: { api_key: SECRET, alert_sound: "beep", audio_alerts: true },
    answers: { get_alerts: [alertRow({ float_shares: 5000000 })] },
  });
  const row = page.document.querySelector("#alert-tbody tr");
  await open(page);
  setField(page, "max-alerts", "");
  setField(page, "alert-sound", "chime");
  setField(page, "audio-alerts", false);
  setField(page, "float-color-scheme", "green-yellow-red");
  page.bridge.reject("update_settings", "invalid args `settings`: max_alerts must not be null");
  await submit(page);
  assert.deepEqual(page.boxes, ["Failed to save settings: invalid args `settings`: max_alerts must not be null"]);
  assert.deepEqual(page.lines("error"), [
    "Failed to save settings: invalid args `settings`: max_alerts must not be null",
  ]);
  assert.ok(modalShown(page));
  assert.equal(el(page, "alert-sound").value, "chime", "the user's entries stay");
  assert.equal(el(page, "max-alerts").value, "");
  assert.equal(page.document.querySelector("#alert-tbody tr"), row, "no redraw");
  assert.ok(row.querySelector(".float-low-gcr"), "the colours in effect stay");
  page.bridge.emit("audio-alert", null);
  assert.deepEqual(
    page.audio.tones.map((tone) => tone.frequency),
    [880],
    "the sound in effect stays, and on",
  );
  page.bridge.answer("update_settings", null);
  const held = await heldSettings(page);
  assert.deepEqual(held, {
    ...defaultSettings({ api_key: SECRET }),
    bottom_panes_height: held.bottom_panes_height,
    pattern_pane_ratio: held.pattern_pane_ratio,
  });
});

test("a saved sound change takes effect and closes the dialog without redrawing the table", async () => {
  const page = await formPage({
    settings: { alert_sound: "beep", sound_volume: 30, audio_alerts: true },
    answers: { get_alerts: [alertRow()] },
  });
  const row = page.document.querySelector("#alert-tbody tr");
  await open(page);
  setField(page, "alert-sound", "blip");
  setField(page, "sound-volume", "65");
  await submit(page);
  assert.ok(!modalShown(page));
  page.bridge.emit("audio-alert", null);
  assert.deepEqual(
    page.audio.tones.map((tone) => [tone.frequency, tone.gainValue]),
    [[600, 0.65]],
  );
  assert.equal(page.document.querySelector("#alert-tbody tr"), row, "no redraw");
  const held = await heldSettings(page);
  assert.deepEqual(held, {
    ...sentRecords(page)[0],
    bottom_panes_height: held.bottom_panes_height,
    pattern_pane_ratio: held.pattern_pane_ratio,
  });

  await open(page);
  setField(page, "audio-alerts", false);
  await submit(page);
  page.bridge.emit("audio-alert", null);
  assert.equal(page.audio.tones.length, 1, "alerts switched off are silent");
});

test("a saved colour scheme redraws the table with the new classes", async () => {
  // [field, new scheme, class before, class after]
  const cases = [
    ["float-color-scheme", "green-yellow-red", "float-low-gcr", "float-low-gyr"],
    ["volume-color-scheme", "yellow-red", "ratio-medium-om", "ratio-medium-yr"],
  ];
  for (const [id, scheme, before, after] of cases) {
    const page = await formPage({ answers: { get_alerts: [alertRow({ float_shares: 5000000, volume_ratio: 2.5 })] } });
    const row = () => page.document.querySelector("#alert-tbody tr[data-symbol]");
    assert.ok(row().querySelector(`.${before}`), `${id}: ${before}`);
    await open(page);
    setField(page, id, scheme);
    await submit(page);
    assert.ok(row().querySelector(`.${after}`), `${id}: ${after}`);
    assert.equal(row().querySelector(`.${before}`), null, id);
  }
});

test("the form's save and the filter save take turns, each carrying what the other stored", async () => {
  const page = await formPage({ settings: { bottom_panes_height: 250 } });
  await open(page);
  setField(page, "alert-sound", "chime");
  const first = page.bridge.defer("update_settings");
  await submit(page);
  el(page, "filter-hod").click();
  await page.settle();
  assert.equal(page.bridge.invoked("update_settings").length, 1, "the filter save waits for the form's");
  page.bridge.answer("update_settings", null);
  first.resolve(null);
  await page.settle();
  const [formRecord, filterRecord] = sentRecords(page);
  assert.equal(formRecord.show_hod_break, true, "the form's record was built before the box changed");
  assert.equal(filterRecord.show_hod_break, false);
  assert.equal(filterRecord.alert_sound, "chime", "the filter save starts from the form's stored record");
  assert.equal(filterRecord.bottom_panes_height, 250);
  assert.ok(!("websocket_url" in filterRecord));
});

test("an opening reads the settings only after the writes already under way", async () => {
  const page = await formPage({ settings: { bottom_panes_height: 250 } });
  const pending = page.bridge.defer("update_settings");
  el(page, "resize-handle-h").dispatchEvent(new page.window.MouseEvent("mousedown", { bubbles: true }));
  page.document.dispatchEvent(new page.window.MouseEvent("mouseup", { bubbles: true }));
  await open(page);
  assert.ok(modalShown(page));
  assert.equal(page.bridge.invoked("get_settings").length, 1, "only start-up's read so far");
  page.bridge.answer("get_settings", () => defaultSettings({ bottom_panes_height: 410 }));
  pending.resolve(null);
  await page.settle();
  assert.equal(page.bridge.invoked("get_settings").length, 2);
  await submit(page);
  assert.equal(sentRecords(page)[1].bottom_panes_height, 410);
});

test("a write waits for a read under way and starts from the key it read", async () => {
  // The key was unknown at start, so start-up read none; the dialog's read finds it.
  const page = await formPage();
  const answer = page.bridge.defer("get_settings");
  el(page, "settings-btn").click();
  await page.settle();
  el(page, "filter-tier-c").click();
  await page.settle();
  assert.equal(page.bridge.invoked("update_settings").length, 0, "the tier pill waits for the read");
  answer.resolve(defaultSettings({ api_key: SECRET }));
  await page.settle();
  const [pill] = sentRecords(page);
  assert.equal(pill.api_key, SECRET, "a null key here would clear the key the page was just shown");
  assert.equal(pill.show_tier_c, false);
});

test("a save the native side took with a caveat closes the dialog and shows what it said", async () => {
  const notice =
    "Settings saved. The API key stays in the settings file, readable by you alone, until a keyring " +
    "takes it. The keyring said: Couldn't access platform secure storage: no Secret Service";
  const page = await formPage({ settings: { alert_sound: "beep" } });
  await open(page);
  setField(page, "api-key", ` ${SECRET} `);
  setField(page, "alert-sound", "ding");
  page.bridge.answer("update_settings", notice);
  await submit(page);
  assert.ok(!modalShown(page), "saved: the dialog closes");
  assert.deepEqual(page.boxes, [notice]);
  assert.deepEqual(page.lines("error"), []);
  assert.equal(el(page, "alert-sound").value, "ding");
  const held = await heldSettings(page, "filter");
  assert.equal(held.api_key, SECRET, "the record was adopted");
  assert.equal(held.alert_sound, "ding");
  assert.deepEqual(page.boxes, [notice], "a filter save with the same caveat shows no box");
});

test("a form submitted before its own read answered sends nothing; once filled it saves what it showed", async () => {
  // The key was unknown at start, so start-up read none; a tier pill's write waits on the keyring.
  const page = await formPage({ settings: { alert_sound: "chime" } });
  const slowWrite = page.bridge.defer("update_settings");
  el(page, "filter-tier-c").click();
  await page.settle();
  const answer = page.bridge.defer("get_settings");
  await open(page);
  assert.ok(modalShown(page), "the dialog shows at once");
  assertLocked(page, "Loading settings…");
  await submitEveryWay(page);
  assert.equal(page.bridge.invoked("update_settings").length, 1, "only the pill's write");

  page.bridge.answer("update_settings", null);
  slowWrite.resolve(null);
  await page.settle();
  assertLocked(page, "Loading settings…");
  await submitEveryWay(page);
  assert.equal(page.bridge.invoked("update_settings").length, 1, "still waiting for the read");

  answer.resolve(defaultSettings({ api_key: SECRET, alert_sound: "ding", min_tier: "B", show_tier_c: false }));
  await page.settle();
  assertUnlocked(page);
  assert.equal(el(page, "api-key").value, SECRET);
  await submit(page);
  const calls = page.bridge.invoked("update_settings");
  assert.equal(calls.length, 2);
  assert.deepEqual(Object.keys(calls[1].args), ["settings"], "nothing cleared");
  const saved = calls[1].args.settings;
  assert.equal(saved.api_key, SECRET, "the key the form showed");
  assert.deepEqual([saved.alert_sound, saved.min_tier, saved.show_tier_c], ["ding", "B", false]);
  assert.ok(!modalShown(page));
});

test("each opening is filled and unlocked only by its own read", async () => {
  const page = await formPage();
  const first = page.bridge.defer("get_settings");
  await open(page);
  el(page, "settings-cancel").click();
  await open(page);
  const second = page.bridge.defer("get_settings");
  first.resolve(defaultSettings({ api_key: "sk-first", alert_sound: "blip" }));
  await page.settle();
  assert.equal(page.bridge.invoked("get_settings").length, 1 + 2, "the second read follows the first");
  assertLocked(page, "Loading settings…");
  assert.notEqual(el(page, "api-key").value, "sk-first", "an earlier opening's answer fills nothing");
  await submitEveryWay(page);
  assert.equal(page.bridge.invoked("update_settings").length, 0);

  // A failure of that earlier read would not have unlocked it either.
  second.reject("no state");
  await page.settle();
  assertLocked(page, "Settings could not be read. Close the dialog and open it again to retry.");

  // An answer that arrives after its dialog closed leaves the next opening waiting for its own.
  el(page, "settings-close").click();
  const third = page.bridge.defer("get_settings");
  await open(page);
  el(page, "settings-close").click();
  const fourth = page.bridge.defer("get_settings");
  await open(page);
  third.resolve(defaultSettings({ api_key: "sk-third" }));
  await page.settle();
  assertLocked(page, "Loading settings…");
  fourth.resolve(defaultSettings({ api_key: SECRET, alert_sound: "ding" }));
  await page.settle();
  assertUnlocked(page);
  assert.deepEqual([el(page, "api-key").value, el(page, "alert-sound").value], [SECRET, "ding"]);
});

test("the status sits under the title, outside the form that scrolls", async () => {
  const page = await formPage();
  const status = el(page, "settings-status");
  const form = el(page, "settings-form");
  assert.equal(status.getAttribute("role"), "status");
  assert.equal(status.parentElement, page.document.querySelector("#settings-modal .modal-content"));
  assert.ok(status.previousElementSibling.classList.contains("modal-header"), "directly under the title");
  assert.equal(status.nextElementSibling, form, "above the form");
  assert.ok(!form.contains(status));
});

test("every opening starts at the dialog's top, before its read answers", async () => {
  const page = await formPage();
  const boxes = [page.document.querySelector("#settings-modal .modal-content"), el(page, "settings-form")];
  // [case, how the dialog was left]
  const cases = [
    ["Cancel", () => el(page, "settings-cancel").click()],
    ["a save", () => submit(page)],
  ];
  for (const [name, leave] of cases) {
    await open(page);
    for (const box of boxes) box.scrollTop = 480;
    assert.deepEqual(
      boxes.map((box) => box.scrollTop),
      [480, 480],
      "the document keeps a scroll position",
    );
    await leave();
    assert.ok(!modalShown(page), name);
    const answer = page.bridge.defer("get_settings");
    el(page, "settings-btn").click();
    assert.deepEqual(
      boxes.map((box) => box.scrollTop),
      [0, 0],
      name,
    );
    answer.resolve(defaultSettings());
    await page.settle();
  }
});

test("a save answered after its dialog was closed and opened again leaves the new opening open", async () => {
  const notice = "Settings saved. The keyring said: no Secret Service";
  const page = await formPage({ settings: { alert_sound: "beep", sound_volume: 30, audio_alerts: true } });
  await open(page);
  setField(page, "alert-sound", "blip");
  setField(page, "sound-volume", "65");
  el(page, "sound-volume").dispatchEvent(new page.window.Event("input"));
  const write = page.bridge.defer("update_settings");
  await submit(page);
  el(page, "settings-cancel").click();
  await open(page);
  assertLocked(page, "Loading settings…");
  // The new opening's read comes after the write and finds what it stored.
  page.bridge.answer("get_settings", () => defaultSettings(sentRecords(page)[0]));
  write.resolve(notice);
  await page.settle();
  assert.ok(modalShown(page), "the new opening stays open");
  assertUnlocked(page);
  assert.deepEqual([el(page, "alert-sound").value, el(page, "sound-volume").value], ["blip", "65"]);
  assert.deepEqual(page.boxes, [notice], "what the native side said of the save is still shown");

  // The saved record is in effect, and leaving the new opening without a save keeps it.
  el(page, "settings-cancel").click();
  page.bridge.emit("audio-alert", null);
  assert.deepEqual(
    page.audio.tones.map((tone) => [tone.frequency, tone.gainValue]),
    [[600, 0.65]],
  );
  assert.equal((await heldSettings(page)).alert_sound, "blip");

  // Answered while no dialog is shown: it opens nothing and still takes effect.
  await open(page);
  setField(page, "alert-sound", "ding");
  const late = page.bridge.defer("update_settings");
  await submit(page);
  el(page, "settings-close").click();
  late.resolve(null);
  await page.settle();
  assert.ok(!modalShown(page));
  assert.equal((await heldSettings(page)).alert_sound, "ding");
});

test("only a key field that showed a key and was emptied says the key was cleared", async () => {
  // [case, stored key, key field at submit, clearedKey sent (undefined: none)]
  const cases = [
    ["emptied", SECRET, "", SECRET],
    ["blanked", SECRET, "  ", SECRET],
    ["left as shown", SECRET, SECRET, undefined],
    ["replaced", SECRET, "sk-new", undefined],
    ["no key shown, none typed", null, "", undefined],
    ["empty key shown", "", "", undefined],
  ];
  for (const [name, stored, entry, cleared] of cases) {
    const page = await formPage({ settings: { api_key: stored } });
    await open(page);
    setField(page, "api-key", entry);
    await submit(page);
    const [call] = page.bridge.invoked("update_settings");
    assert.equal(call.args.clearedKey, cleared, name);
    assert.equal(call.args.settings.api_key, entry.trim() || null, name);
  }
});

const NEW_KEY = "sk-new";
const FILE_ERROR = "/home/u/.config/ossivane-gui/settings.json: Permission denied (os error 13)";

test("a clear names the key the native side holds at its turn, among those its opening showed or sent", async () => {
  const argsError = "invalid args `settings` for command `update_settings`: ";
  const maxEmpty = `${argsError}invalid type: null, expected u64`;
  const badAddress = "invalid args for command `update_settings`: unexpected end of hex escape at line 1 column 584";
  const notRemoved =
    "Settings saved, but the API key was not removed: it changed since the form showed it. Open " +
    "Settings again to see the key in use, and empty its field to remove it.";
  // [case, stored key, entries of the first save, its failure (null: answered), the key the native
  //  side holds at the clear's turn (what a read then shows), clearedKey of the first, of the clear]
  const cases = [
    ["shown, replaced with blanks around", SECRET, { "api-key": ` ${NEW_KEY} ` }, null, NEW_KEY, undefined, NEW_KEY],
    ["none shown, typed", null, { "api-key": NEW_KEY }, null, NEW_KEY, undefined, NEW_KEY],
    ["shown, sent unchanged", SECRET, { "api-key": SECRET }, null, SECRET, undefined, SECRET],
    ["shown, cleared, cleared again", SECRET, { "api-key": "" }, null, null, SECRET, SECRET],
    [
      "replaced, refused: Max Alerts empty",
      SECRET,
      { "api-key": NEW_KEY, "max-alerts": "" },
      maxEmpty,
      SECRET,
      undefined,
      SECRET,
    ],
    [
      "replaced, refused: an invalid address",
      SECRET,
      { "api-key": NEW_KEY, "api-url": "https://feed.example/\uD800" },
      badAddress,
      SECRET,
      undefined,
      SECRET,
    ],
    ["replaced, failed after it was applied", SECRET, { "api-key": NEW_KEY }, FILE_ERROR, NEW_KEY, undefined, NEW_KEY],
    // Another tool stored a key meanwhile: the clear names the form's own, and the native side keeps its.
    [
      "replaced, failed, another key stored",
      SECRET,
      { "api-key": NEW_KEY },
      FILE_ERROR,
      "sk-other",
      undefined,
      NEW_KEY,
    ],
  ];
  for (const [name, stored, entries, failure, held, firstCleared, secondCleared] of cases) {
    // A failure arrives while the clear waits behind the save (the keyring's unlock prompt), or is
    // shown in its box before the user empties the key field.
    for (const clearAfterBox of failure === null ? [false] : [false, true]) {
      const label = `${name}${clearAfterBox ? ", cleared after the box" : ""}`;
      const page = await formPage({ settings: { api_key: stored } });
      await open(page);
      const reads = page.bridge.invoked("get_settings").length;
      for (const [id, value] of Object.entries(entries)) setField(page, id, value);
      const first = page.bridge.defer("update_settings");
      await submit(page);
      page.bridge.answer("get_settings", defaultSettings({ api_key: held }));
      // The native side's answer to a clear that names a key other than the one it holds.
      page.bridge.answer("update_settings", (args) =>
        held && "clearedKey" in args && args.clearedKey !== held ? notRemoved : null,
      );
      const endFirst = () => (failure === null ? first.resolve(null) : first.reject(failure));
      if (clearAfterBox) {
        endFirst();
        await page.settle();
        assert.ok(modalShown(page), label);
      }
      setField(page, "api-key", "");
      setField(page, "max-alerts", "1000");
      setField(page, "api-url", "");
      await submit(page);
      if (!clearAfterBox) {
        assert.equal(page.bridge.invoked("update_settings").length, 1, `${label}: the clear waits its turn`);
        endFirst();
        await page.settle();
      }
      const calls = page.bridge.invoked("update_settings");
      assert.equal(calls.length, 2, label);
      assert.equal(calls[0].args.clearedKey, firstCleared, label);
      assert.equal(calls[0].args.settings.api_key, entries["api-key"].trim() || null, label);
      assert.equal(calls[1].args.clearedKey, secondCleared, label);
      assert.equal(calls[1].args.settings.api_key, null, label);
      assert.equal(page.bridge.invoked("get_settings").length - reads, failure === null ? 0 : 1, label);
      assert.ok(!modalShown(page), label);
      const kept = held !== null && held !== secondCleared;
      assert.deepEqual(
        page.boxes,
        [...(failure === null ? [] : [`Failed to save settings: ${failure}`]), ...(kept ? [notRemoved] : [])],
        label,
      );
    }
  }
});

test("after a failed write the next write builds on the record the native side shows", async () => {
  const page = await formPage({ settings: { api_key: SECRET } });
  await open(page);
  setField(page, "api-key", NEW_KEY);
  // Applied, then its file was not written.
  page.bridge.reject("update_settings", FILE_ERROR);
  await submit(page);
  el(page, "settings-cancel").click();
  page.bridge.answer("update_settings", null);
  const reads = page.bridge.invoked("get_settings").length;

  page.bridge.reject("get_settings", "settings lock poisoned");
  assert.equal(await heldSettings(page, "filter"), null, "a failed read sends nothing");
  assert.deepEqual(page.boxes, [
    `Failed to save settings: ${FILE_ERROR}`,
    "Failed to save filter settings: settings lock poisoned",
  ]);

  page.bridge.answer("get_settings", defaultSettings({ api_key: NEW_KEY }));
  assert.equal((await heldSettings(page, "filter")).api_key, NEW_KEY, "the stale key would be stored again");
  assert.equal((await heldSettings(page, "filter")).api_key, NEW_KEY);
  assert.equal(
    page.bridge.invoked("get_settings").length - reads,
    2,
    "a failed read leaves the doubt; one read clears it",
  );
});

test("neither the record nor the key ever reaches a console line", async () => {
  const page = await formPage({ settings: { api_key: SECRET } });
  await open(page);
  await submit(page);
  page.bridge.reject("update_settings", "settings file not written");
  await open(page);
  await submit(page);
  page.bridge.reject("get_settings", "no settings");
  await open(page);
  assert.ok(page.console.length > 0);
  for (const line of page.console) {
    assert.ok(!line.text.includes(SECRET), line.text);
    for (const arg of line.args) assert.equal(typeof arg === "object" && arg !== null, false, line.text);
  }
});
