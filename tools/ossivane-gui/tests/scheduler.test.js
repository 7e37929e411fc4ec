"use strict";
// The render scheduler, the console diagnostics and the queue of settings writes.

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage } = require("./harness");

const RENDERERS = ["updateSymbolCounts", "renderSymbolList", "updateStats", "renderAlerts", "renderNewsList", "renderPatternList"];

async function scheduledPage() {
  const page = await loadPage();
  for (const name of RENDERERS) page.spy(name);
  page.schedule = (...sections) => page.window.scheduleRender(...sections);
  return page;
}

test("requests between two frames draw each section once, in the fixed order", async () => {
  const page = await scheduledPage();
  page.schedule("alerts");
  page.schedule("news", "alerts");
  page.schedule("patterns", "stats", "symbols");
  page.schedule("alerts");
  assert.equal(page.clock.frames.length, 1, "one frame requested");
  assert.equal(page.clock.frame(), 1);
  assert.deepEqual(page.calls, [
    "updateSymbolCounts()",
    "renderSymbolList()",
    "updateStats()",
    "renderAlerts()",
    "renderNewsList(true)",
    "renderPatternList(true)",
  ]);
  assert.equal(page.get("_renderRafId"), null);
  assert.equal(page.clock.frame(), 0, "nothing left to draw");
});

test("a call without sections asks for a frame that draws nothing; unknown names are never drawn", async () => {
  const page = await scheduledPage();
  page.schedule();
  page.schedule("charts");
  assert.equal(page.clock.frames.length, 1);
  page.clock.frame();
  assert.deepEqual(page.calls, []);
  assert.equal(page.get("_renderDirty.charts"), true);
});

test("a section requested while a frame draws is drawn by the next frame", async () => {
  const page = await scheduledPage();
  let first = true;
  page.spy("renderAlerts", () => {
    if (first) page.schedule("alerts", "symbols");
    first = false;
  });
  page.schedule("alerts");
  page.clock.frame();
  assert.equal(page.clock.frames.length, 1);
  page.calls.length = 0;
  page.clock.frame();
  assert.deepEqual(page.calls, ["updateSymbolCounts()", "renderSymbolList()", "renderAlerts()"]);
});

test("a throwing renderer ends the frame; the sections after it wait for the next request", async () => {
  const page = await scheduledPage();
  page.spy("renderSymbolList", () => {
    throw new Error("list broke");
  });
  page.schedule("patterns", "alerts", "symbols");
  page.clock.frame();
  assert.deepEqual(page.errors.map((e) => e.message), ["list broke"]);
  assert.deepEqual(page.calls, ["updateSymbolCounts()", "renderSymbolList()"]);
  assert.deepEqual(page.get("_renderDirty"), { alerts: true, symbols: false, stats: false, news: false, patterns: true });
  assert.equal(page.clock.frames.length, 0, "no frame pending");
  assert.equal(page.lines("warn").length, 0);

  page.calls.length = 0;
  page.schedule();
  page.clock.frame();
  assert.deepEqual(page.calls, ["renderAlerts()", "renderPatternList(true)"]);
});

test("slow redraws are reported above 50 ms, not at 50 ms", async () => {
  const cases = [
    { alertsMs: 50, otherMs: 0, warnings: [] },
    {
      alertsMs: 51,
      otherMs: 0,
      warnings: ["[DIAG] renderAlerts took 51ms (2 alerts, 3 DOM rows)", "[DIAG] _flushRenders took 51ms [stats,alerts]"],
    },
    { alertsMs: 30, otherMs: 20, warnings: [] },
    { alertsMs: 30, otherMs: 20.6, warnings: ["[DIAG] _flushRenders took 51ms [stats,alerts]"] },
  ];
  for (const { alertsMs, otherMs, warnings } of cases) {
    const page = await scheduledPage();
    page.eval("alerts = [{}, {}]");
    page.document.getElementById("alert-tbody").innerHTML = "<tr></tr><tr></tr><tr></tr>";
    page.spy("renderAlerts", () => page.clock.spend(alertsMs));
    page.spy("updateStats", () => page.clock.spend(otherMs));
    page.schedule("alerts", "stats");
    page.clock.frame();
    assert.deepEqual(page.lines("warn"), warnings, `${alertsMs} + ${otherMs} ms`);
  }
});

test("the event rate is reported every 10 s over the measured time, and only when events came", async () => {
  const page = await loadPage();
  const rates = () => page.lines("log").filter((line) => / events in /.test(line));
  page.eval("alerts = [{}, {}, {}]");

  page.clock.advance(10000);
  assert.deepEqual(rates(), [], "a window without events writes nothing");

  page.eval("_diagEventCount = 6");
  // The thread was busy for 2 s, so this window measures 12 s.
  page.clock.spend(12000);
  page.clock.advance(0);
  // The table body holds the empty-state row.
  assert.deepEqual(rates(), ["[DIAG] 6 events in 12.0s (0.5/s) | alerts: 3 | DOM rows: 1"]);
  assert.equal(page.get("_diagEventCount"), 0);

  page.eval("_diagEventCount = 1");
  page.clock.advance(10000);
  assert.equal(rates()[1], "[DIAG] 1 events in 10.0s (0.1/s) | alerts: 3 | DOM rows: 1");
});

test("a heartbeat gap above 500 ms is reported, one of 500 ms is not", async () => {
  const page = await loadPage();
  page.clock.advance(200);
  page.clock.spend(500);
  page.clock.advance(0);
  assert.deepEqual(page.lines("warn"), []);
  page.clock.spend(501.4);
  page.clock.advance(0);
  assert.deepEqual(page.lines("warn"), ["[DIAG] JS thread was blocked for 501ms"]);
  page.clock.advance(1000);
  assert.equal(page.lines("warn").length, 1);
});

test("settings writes go out one at a time, each built from what the previous one stored", async () => {
  const page = await loadPage();
  const first = page.bridge.defer("update_settings");
  const write = (key, value) =>
    page.window.queueSettingsWrite((current) => ({ ...current, [key]: value }));

  const a = write("alert_sound", "chime");
  const b = write("sound_volume", 80);
  await page.settle();
  assert.equal(page.bridge.invoked("update_settings").length, 1, "the second waits for the first");
  page.bridge.answer("update_settings", null);
  first.resolve(null);
  await Promise.all([a, b]);

  const sent = page.bridge.invoked("update_settings").map((call) => call.args.settings);
  assert.equal(sent[0].alert_sound, "chime");
  assert.equal(sent[0].sound_volume, 30);
  assert.equal(sent[1].alert_sound, "chime", "built after the first was stored");
  assert.equal(sent[1].sound_volume, 80);
  assert.equal(page.get("currentSettings.sound_volume"), 80);
});

test("a refused settings write keeps the stored record and does not stop the queue", async () => {
  const page = await loadPage();
  page.bridge.reject("update_settings", "invalid args `settings`");
  const refused = page.window.queueSettingsWrite((current) => ({ ...current, alert_sound: "ding" }));
  await assert.rejects(refused, (error) => error === "invalid args `settings`");
  assert.equal(page.get("currentSettings.alert_sound"), "beep");

  page.bridge.answer("update_settings", null);
  assert.equal(await page.window.queueSettingsWrite(() => null), null, "a builder may send nothing");
  const stored = await page.window.queueSettingsWrite((current) => ({ ...current, alert_sound: "blip" }));
  assert.equal(stored.alert_sound, "blip");
  assert.equal(page.bridge.invoked("update_settings").length, 2);
});
