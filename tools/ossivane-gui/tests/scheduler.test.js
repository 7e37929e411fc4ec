"use strict";
// The render scheduler, the console diagnostics and the queue of settings writes.

const test = require("node:test");
const assert = require("node:assert/strict");
const vm = require("node:vm");
const { loadPage, loadModule, alertRow, heldSettings, newsContext } = require("./harness");

// The scheduler alone, with a manual clock and frames, and renderers that record their draws.
async function scheduler(sections = ["symbols", "stats", "alerts", "news", "patterns"]) {
  const rig = { now: 0, frames: [], warnings: [], drawn: [], behaviour: {} };
  const context = vm.createContext({
    requestAnimationFrame: (fn) => rig.frames.push(fn),
    performance: { now: () => rig.now },
    console: { warn: (text) => rig.warnings.push(text) },
  });
  const module = await loadModule("base/scheduler.js", context);
  for (const section of sections) {
    module.registerRenderer(
      section,
      ({ frame }) => {
        rig.drawn.push(frame ? section : `${section} now`);
        if (rig.behaviour[section]) rig.behaviour[section]();
      },
      section === "alerts" ? (ms) => `renderAlerts took ${ms}ms` : null,
    );
  }
  rig.schedule = module.scheduleRender;
  rig.now_ = module.renderNow;
  // Runs the frames requested so far; returns how many.
  rig.frame = () => {
    const due = rig.frames.splice(0);
    for (const fn of due) fn();
    return due.length;
  };
  return rig;
}

test("requests between two frames draw each section once, in the order of registration", async () => {
  const rig = await scheduler();
  rig.schedule("alerts");
  rig.schedule("news", "alerts");
  rig.schedule("patterns", "stats", "symbols");
  rig.schedule("alerts");
  assert.equal(rig.frames.length, 1, "one frame requested");
  assert.equal(rig.frame(), 1);
  assert.deepEqual(rig.drawn, ["symbols", "stats", "alerts", "news", "patterns"]);
  assert.equal(rig.frame(), 0, "nothing left to draw");
});

test("a call without sections asks for a frame that draws nothing; unknown names are never drawn", async () => {
  const rig = await scheduler();
  rig.schedule();
  rig.schedule("charts");
  assert.equal(rig.frames.length, 1);
  rig.frame();
  assert.deepEqual(rig.drawn, []);
});

test("a draw at once leaves the frame's request standing", async () => {
  const rig = await scheduler();
  rig.schedule("news");
  rig.now_("news", "stats");
  assert.deepEqual(rig.drawn, ["news now", "stats now"]);
  rig.frame();
  assert.deepEqual(rig.drawn, ["news now", "stats now", "news"]);
});

test("a section requested while a frame draws is drawn by the next frame", async () => {
  const rig = await scheduler();
  let first = true;
  rig.behaviour.alerts = () => {
    if (first) rig.schedule("alerts", "symbols");
    first = false;
  };
  rig.schedule("alerts");
  rig.frame();
  assert.equal(rig.frames.length, 1);
  rig.drawn.length = 0;
  rig.frame();
  assert.deepEqual(rig.drawn, ["symbols", "alerts"]);
});

test("a throwing renderer ends the frame; the sections after it wait for the next request", async () => {
  const rig = await scheduler();
  rig.behaviour.symbols = () => {
    throw new Error("list broke");
  };
  rig.schedule("patterns", "alerts", "symbols");
  assert.throws(() => rig.frame(), /list broke/);
  assert.deepEqual(rig.drawn, ["symbols"]);
  assert.equal(rig.frames.length, 0, "no frame pending");
  assert.equal(rig.warnings.length, 0);

  rig.drawn.length = 0;
  rig.schedule();
  rig.frame();
  assert.deepEqual(rig.drawn, ["alerts", "patterns"]);
});

test("slow redraws are reported above 50 ms, not at 50 ms", async () => {
  const cases = [
    { alertsMs: 50, otherMs: 0, warnings: [] },
    {
      alertsMs: 51,
      otherMs: 0,
      warnings: ["[DIAG] renderAlerts took 51ms", "[DIAG] _flushRenders took 51ms [stats,alerts]"],
    },
    { alertsMs: 30, otherMs: 20, warnings: [] },
    { alertsMs: 30, otherMs: 20.6, warnings: ["[DIAG] _flushRenders took 51ms [stats,alerts]"] },
  ];
  for (const { alertsMs, otherMs, warnings } of cases) {
    const rig = await scheduler();
    rig.behaviour.alerts = () => (rig.now += alertsMs);
    rig.behaviour.stats = () => (rig.now += otherMs);
    rig.schedule("alerts", "stats");
    rig.frame();
    assert.deepEqual(rig.warnings, warnings, `${alertsMs} + ${otherMs} ms`);
  }
});

test("the event rate is reported every 10 s over the measured time, and only when events came", async () => {
  const page = await loadPage({ answers: { get_alerts: [alertRow(), alertRow(), alertRow()] } });
  const rates = () => page.lines("log").filter((line) => / events in /.test(line));
  const events = (n) => {
    for (let i = 0; i < n; i++) page.bridge.emit("news-context", newsContext({ has_breaking_news: false }));
  };

  page.clock.advance(10000);
  assert.deepEqual(rates(), [], "a window without events writes nothing");

  events(6);
  // The thread was busy for 2 s, so this window measures 12 s.
  page.clock.spend(12000);
  page.clock.advance(0);
  // Three held alerts of two rows each.
  assert.deepEqual(rates(), ["[DIAG] 6 events in 12.0s (0.5/s) | alerts: 3 | DOM rows: 6"]);

  events(1);
  page.clock.advance(10000);
  assert.equal(rates()[1], "[DIAG] 1 events in 10.0s (0.1/s) | alerts: 3 | DOM rows: 6", "the count starts again");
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

test("an idle page holds no timer; an event wakes the diagnostics, which still see a block", async () => {
  const page = await loadPage();
  page.clock.frame();
  page.clock.advance(30000);
  assert.equal(page.clock.timers.size, 0, "nothing runs while the window is idle");

  page.bridge.emit("new-alert", alertRow());
  assert.ok(page.clock.timers.size > 0);
  page.clock.spend(700);
  page.clock.advance(0);
  assert.deepEqual(page.lines("warn"), ["[DIAG] JS thread was blocked for 700ms"]);

  page.clock.frame();
  page.clock.advance(30000);
  assert.ok(
    page.lines("log").some((line) => /^\[DIAG\] 1 events in 10\.0s/.test(line)),
    "the window with the event is still reported",
  );
  assert.equal(page.clock.timers.size, 0, "asleep again");
});

// A page asleep since long ago, then one piece of work (a key press, or an alert and its frame) at
// the moment the returned page's clock shows.
async function wokenOnce(work) {
  const page = await loadPage();
  page.clock.frame();
  page.clock.advance(30000);
  assert.equal(page.clock.timers.size, 0, "asleep before the work");
  if (work === "key") {
    page.document.dispatchEvent(new page.window.KeyboardEvent("keydown", { key: "Shift" }));
  } else {
    page.bridge.emit("new-alert", alertRow());
    page.clock.frame();
  }
  return page;
}

test("the heartbeat sleeps 2 s after the last work: a block that starts before then is reported, one after is not", async () => {
  // A beat every 200 ms: the one at 1800 ms beats on, the one at 2000 ms is the last.
  const cases = [
    { blockAt: 1800, warnings: ["[DIAG] JS thread was blocked for 700ms"] },
    { blockAt: 2000, warnings: [] },
  ];
  for (const work of ["key", "alert"]) {
    for (const { blockAt, warnings } of cases) {
      const page = await wokenOnce(work);
      page.clock.advance(blockAt);
      page.clock.spend(700);
      page.clock.advance(1000);
      assert.deepEqual(page.lines("warn"), warnings, `${work}, blocked from ${blockAt} ms`);
    }
  }
});

test("the rate report sleeps at the end of the first window after the heartbeat, once it saw no event", async () => {
  const rates = (page) => page.lines("log").filter((line) => / events in /.test(line));

  const quiet = await wokenOnce("key");
  quiet.clock.advance(9999);
  assert.ok(quiet.clock.timers.size > 0, "the window is still open");
  quiet.clock.advance(1);
  assert.deepEqual(rates(quiet), []);
  assert.equal(quiet.clock.timers.size, 0, "asleep 10 s after work without events");

  const busy = await wokenOnce("alert");
  busy.clock.advance(10000);
  assert.deepEqual(rates(busy), ["[DIAG] 1 events in 10.0s (0.1/s) | alerts: 1 | DOM rows: 2"]);
  assert.ok(busy.clock.timers.size > 0, "a window that saw events is followed by one more");
  busy.clock.advance(10000);
  assert.equal(rates(busy).length, 1);
  assert.equal(busy.clock.timers.size, 0, "asleep after the next window, which saw none");
});

test("settings writes go out one at a time, each built from what the previous one stored", async () => {
  const page = await loadPage();
  const first = page.bridge.defer("update_settings");
  const handle = page.document.getElementById("resize-handle-h");
  handle.dispatchEvent(new page.window.MouseEvent("mousedown", { bubbles: true, clientY: 0 }));
  page.document.dispatchEvent(new page.window.MouseEvent("mouseup", { bubbles: true }));
  page.document.getElementById("filter-lod").click();
  await page.settle();
  assert.equal(page.bridge.invoked("update_settings").length, 1, "the second waits for the first");
  page.bridge.answer("update_settings", null);
  first.resolve(null);
  await page.settle();

  const sent = page.bridge.invoked("update_settings").map((call) => call.args.settings);
  assert.deepEqual([sent[0].bottom_panes_height, sent[0].show_lod_break], [0, true]);
  assert.deepEqual(
    [sent[1].bottom_panes_height, sent[1].show_lod_break],
    [0, false],
    "built after the first was stored",
  );
  assert.equal((await heldSettings(page)).show_lod_break, false);
});

test("a refused settings write keeps the stored record and does not stop the queue", async () => {
  const page = await loadPage();
  page.bridge.reject("update_settings", "invalid args `settings`");
  page.document.getElementById("filter-lod").click();
  await page.settle();
  assert.deepEqual(page.lines("error"), ["Failed to save filter settings: invalid args `settings`"]);
  assert.deepEqual(page.boxes, ["Failed to save filter settings: invalid args `settings`"]);

  page.bridge.answer("update_settings", null);
  const held = await heldSettings(page);
  assert.equal(held.show_lod_break, true, "the refused record was not adopted");
  assert.equal(page.bridge.invoked("update_settings").length, 2, "the queue goes on");
});
