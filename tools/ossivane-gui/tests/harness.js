"use strict";
// Page test harness: loads index.html into jsdom with a fake bridge, fake clock, fake animation
// frames and a captured console, then runs the page's modules from src/ inside the window, as the
// web view does (each page gets modules of its own). Tests see the page through its surface: bridge
// events in, the document and the bridge calls out.
//
// Fake bridge: the page reaches the native side only through window.ossivaneBridge, placed by the
// host's user script: invoke(name, args) -> Promise (resolves with the JSON result, rejects with the
// error text as a plain string) and listen(name, handler) -> Promise (resolves once subscribed with an
// unlisten function); each handler is called with the event's JSON payload.
//
// Use:
//   const page = await loadPage({ settings: {...}, answers: { fetch_candles: (args) => [...] },
//                                 beforeMain: (p) => { p.window.LightweightCharts = fake; } });
//   page.bridge.emit("new-alert", alertRow());        page.bridge.invoked("update_settings")
//   page.bridge.reject("reconnect", "channel closed"); const d = page.bridge.defer("get_settings")
//   page.clock.advance(1000) runs timers; page.clock.spend(60) moves time without running them;
//   page.clock.frame() runs one animation frame;      await page.settle() lets promises move on
//   page.lines("error") console texts; page.errors exceptions thrown by handlers, timers, frames;
//   page.boxes the texts of the blocking message boxes (window.alert)
//   await loadModule("pure/format.js") gives a page module alone, outside any page (for pure modules).
// Times: TZ is America/New_York (set by the test command too); the clock starts at DEFAULT_NOW.
// Module loading needs node's --experimental-vm-modules (the test command passes it).

process.env.TZ = process.env.TZ || "America/New_York";

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const { JSDOM, VirtualConsole } = require("jsdom");

const SRC = path.join(__dirname, "..", "src");
const INDEX_HTML = fs.readFileSync(path.join(SRC, "index.html"), "utf8");

// Links the module graph from entry inside a context (a page's window, or this test's own realm),
// each file read once per graph; returns the entry's module record, evaluated.
async function linkModules(entry, context) {
  const records = new Map();
  const recordOf = (file) => {
    if (!records.has(file)) {
      const options = { identifier: `ossivane://localhost/${path.relative(SRC, file)}` };
      if (context) options.context = context;
      records.set(file, new vm.SourceTextModule(fs.readFileSync(file, "utf8"), options));
    }
    return records.get(file);
  };
  const root = recordOf(path.join(SRC, entry));
  await root.link((specifier, referrer) => {
    const from = path.join(SRC, referrer.identifier.replace("ossivane://localhost/", ""));
    return recordOf(path.resolve(path.dirname(from), specifier));
  });
  await root.evaluate();
  return root;
}

// A page module with its imports, in the test's own realm (for modules that touch no page), or in
// a context of the test's making that holds the few globals the module uses.
async function loadModule(name, context = null) {
  return (await linkModules(name, context)).namespace;
}

// 2026-03-10 10:30:00 in New York (EDT, UTC-4).
const DEFAULT_NOW = Date.parse("2026-03-10T14:30:00Z");
const BUILD_VERSION = "0.9.0 (abc1234)";

// A stored settings record as get_settings returns it (the 33 keys of the record).
function defaultSettings(overrides = {}) {
  return {
    websocket_url: "",
    api_key: null,
    min_tier: "C",
    max_alerts: 1000,
    audio_alerts: true,
    show_hod_break: true,
    show_lod_break: true,
    show_volume_accel: true,
    show_top_reversal: true,
    show_bottom_reversal: true,
    show_squeeze: true,
    show_micro_squeeze: true,
    show_open_momentum: true,
    show_fade_entry: true,
    show_hod_reversal: true,
    show_lod_bounce: true,
    show_tier_a: true,
    show_tier_b: true,
    show_tier_c: true,
    float_color_scheme: "green-cyan-red",
    volume_color_scheme: "orange-magenta",
    alert_sound: "beep",
    sound_volume: 30,
    api_url: null,
    bottom_panes_height: null,
    pattern_pane_ratio: null,
    filter_news_by_symbol: true,
    filter_patterns_by_symbol: true,
    max_float_filter: 0,
    startup_alerts_limit: 50,
    startup_news_limit: 20,
    protocol: "ws",
    quic_url: "quic://feed.brimvatch.example:4433",
    ...overrides,
  };
}

function defaultAnswers() {
  return {
    get_version: BUILD_VERSION,
    get_alerts: [],
    get_connection_status: { connected: false },
    get_pattern_connection_status: false,
    get_news_connection_status: false,
    get_settings: defaultSettings(),
    fetch_recent_alerts: [],
    fetch_recent_news: [],
  };
}

// Manual clock: wall time (Date), monotonic time (performance.now), timers and animation frames.
class FakeClock {
  constructor(now) {
    this.now = now;
    this.mono = 1000;
    this.timers = new Map();
    this.nextId = 1;
    this.frames = [];
    this.errors = [];
  }

  setTimer(fn, ms, repeat) {
    const id = this.nextId++;
    const delay = Math.max(0, Number(ms) || 0);
    this.timers.set(id, { fn, due: this.mono + delay, delay, repeat, seq: id });
    return id;
  }

  clearTimer(id) {
    this.timers.delete(id);
  }

  // Moves time on without running anything: the page's thread was busy.
  spend(ms) {
    this.now += ms;
    this.mono += ms;
  }

  // Moves time on, running every timer that falls due, in due order.
  advance(ms) {
    const target = this.mono + ms;
    for (;;) {
      let next = null;
      for (const [id, timer] of this.timers) {
        if (timer.due > target) continue;
        if (!next || timer.due < next[1].due || (timer.due === next[1].due && timer.seq < next[1].seq)) {
          next = [id, timer];
        }
      }
      if (!next) break;
      const [id, timer] = next;
      if (timer.due > this.mono) this.spend(timer.due - this.mono);
      if (timer.repeat) {
        timer.due = this.mono + Math.max(1, timer.delay);
        timer.seq = this.nextId++;
      } else {
        this.timers.delete(id);
      }
      this.run(timer.fn);
    }
    if (target > this.mono) this.spend(target - this.mono);
  }

  requestFrame(fn) {
    const id = this.nextId++;
    this.frames.push({ id, fn });
    return id;
  }

  cancelFrame(id) {
    this.frames = this.frames.filter((frame) => frame.id !== id);
  }

  // Runs the callbacks requested before this frame; those requested while it runs wait for the next.
  frame() {
    const due = this.frames;
    this.frames = [];
    for (const { fn } of due) this.run(fn, this.mono);
    return due.length;
  }

  // Like the web view: an exception in a callback is reported, not thrown into the caller.
  run(fn, ...args) {
    try {
      fn(...args);
    } catch (error) {
      this.errors.push(error);
    }
  }
}

class FakeBridge {
  constructor(answers) {
    this.answers = answers;
    this.calls = [];
    this.handlers = new Map();
    this.listenAnswers = new Map();
  }

  // Answer for a command: a value, a function (args) => value, or a FakeBridge.reject(text).
  answer(name, value) {
    this.answers[name] = value;
  }

  reject(name, text) {
    this.answers[name] = { rejectWith: text };
  }

  // The next call of the command waits until the test resolves or rejects it.
  defer(name) {
    const pending = {};
    pending.promise = new Promise((resolve, reject) => {
      pending.resolve = resolve;
      pending.reject = reject;
    });
    this.answers[name] = { deferred: pending };
    return pending;
  }

  // listen(name) rejects with the text, or waits on a deferred.
  rejectListen(name, text) {
    this.listenAnswers.set(name, { rejectWith: text });
  }

  deferListen(name) {
    const pending = {};
    pending.promise = new Promise((resolve, reject) => {
      pending.resolve = resolve;
      pending.reject = reject;
    });
    this.listenAnswers.set(name, { deferred: pending });
    return pending;
  }

  invoke(name, args) {
    this.calls.push({ kind: "invoke", name, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) });
    const answer = Object.prototype.hasOwnProperty.call(this.answers, name) ? this.answers[name] : null;
    if (answer && typeof answer === "object" && "rejectWith" in answer) return Promise.reject(answer.rejectWith);
    if (answer && typeof answer === "object" && "deferred" in answer) return answer.deferred.promise;
    const value = typeof answer === "function" ? answer(args) : answer;
    // Results travel as JSON, so the page never shares objects with the test.
    return Promise.resolve(value === undefined ? null : JSON.parse(JSON.stringify(value)));
  }

  listen(name, handler) {
    this.calls.push({ kind: "listen", name });
    const answer = this.listenAnswers.get(name);
    if (answer && "rejectWith" in answer) return Promise.reject(answer.rejectWith);
    const subscribe = () => {
      if (!this.handlers.has(name)) this.handlers.set(name, []);
      this.handlers.get(name).push(handler);
      return () => {
        this.handlers.set(
          name,
          this.handlers.get(name).filter((h) => h !== handler),
        );
      };
    };
    if (answer && "deferred" in answer) return answer.deferred.promise.then(subscribe);
    return Promise.resolve(subscribe());
  }

  // Delivers an event to every handler subscribed to it; returns how many got it.
  emit(name, payload) {
    const handlers = this.handlers.get(name) || [];
    for (const handler of handlers) handler(payload === undefined ? null : JSON.parse(JSON.stringify(payload)));
    return handlers.length;
  }

  invoked(name) {
    return this.calls.filter((call) => call.kind === "invoke" && call.name === name);
  }

  // "invoke get_alerts" / "listen new-alert" lines, in call order.
  sequence() {
    return this.calls.map((call) => `${call.kind} ${call.name}`);
  }
}

// Lets every promise chain that can move on do so (the fake bridge answers at once).
async function settle(rounds = 5) {
  for (let i = 0; i < rounds; i++) await new Promise((resolve) => setImmediate(resolve));
}

// jsdom answers every named property of an element collection, `length` included, by searching all
// its elements for that id or name, so the array iterator (which reads `length` at each step) walks
// a table body's rows in the square of their count: drawing a table of hundreds of rows a frame at a
// time took minutes. This iterator reads the same live length and items through the prototype's own
// accessors, which skip that search.
function walkCollectionsInLinearTime(window) {
  const collection = window.HTMLCollection.prototype;
  const lengthOf = Object.getOwnPropertyDescriptor(collection, "length").get;
  const itemAt = collection.item;
  collection[Symbol.iterator] = function* () {
    for (let i = 0; i < lengthOf.call(this); i++) yield itemAt.call(this, i);
  };
}

// Loads the page. Options:
//   answers: command answers over the defaults; settings: overrides of the stored settings record;
//   beforeMain(page): runs after the document is parsed and before main.js (defer answers, install
//   fakes of the charting library or audio); start: false to leave main.js unloaded.
async function loadPage(options = {}) {
  const answers = defaultAnswers();
  if (options.settings) answers.get_settings = defaultSettings(options.settings);
  Object.assign(answers, options.answers || {});

  const bridge = new FakeBridge(answers);
  const clock = new FakeClock(options.now ?? DEFAULT_NOW);
  const consoleLines = [];
  const errors = clock.errors;
  const virtualConsole = new VirtualConsole();
  for (const level of ["log", "info", "warn", "error", "debug"]) {
    virtualConsole.on(level, (...args) => consoleLines.push({ level, args, text: args.map(String).join(" ") }));
  }
  virtualConsole.on("jsdomError", (error) => errors.push(error.detail || error));

  const dom = new JSDOM(INDEX_HTML, {
    url: "ossivane://localhost/index.html",
    runScripts: "dangerously",
    virtualConsole,
    beforeParse(window) {
      window.ossivaneBridge = {
        invoke: (name, args) => bridge.invoke(name, args),
        listen: (name, handler) => bridge.listen(name, handler),
      };
      const RealDate = window.Date;
      class FakeDate extends RealDate {
        constructor(...args) {
          if (args.length === 0) super(clock.now);
          else super(...args);
        }
        static now() {
          return clock.now;
        }
      }
      window.Date = FakeDate;
      window.performance.now = () => clock.mono;
      window.setTimeout = (fn, ms) => clock.setTimer(fn, ms, false);
      window.setInterval = (fn, ms) => clock.setTimer(fn, ms, true);
      window.clearTimeout = (id) => clock.clearTimer(id);
      window.clearInterval = (id) => clock.clearTimer(id);
      window.requestAnimationFrame = (fn) => clock.requestFrame(fn);
      window.cancelAnimationFrame = (id) => clock.cancelFrame(id);
      window.Element.prototype.scrollIntoView = function () {};
      walkCollectionsInLinearTime(window);
    },
  });

  const window = dom.window;
  const page = {
    dom,
    window,
    document: window.document,
    bridge,
    clock,
    console: consoleLines,
    errors,
    // What start-up's promise settled with: { done: true } or { failed: reason }; null while it runs.
    init: null,
    settle,
    // Console lines of one level, as joined text.
    lines: (level) => consoleLines.filter((line) => !level || line.level === level).map((line) => line.text),
    async start() {
      let entry;
      try {
        entry = await linkModules("main.js", dom.getInternalVMContext());
      } catch (error) {
        errors.push(error);
        page.init = { failed: "the page's modules did not load" };
        return;
      }
      entry.namespace.started.then(
        () => (page.init = { done: true }),
        (reason) => (page.init = { failed: reason }),
      );
    },
  };

  // The texts of the blocking message boxes (window.alert, which jsdom does not show).
  page.boxes = [];
  window.alert = (text) => page.boxes.push(String(text));

  if (options.beforeMain) options.beforeMain(page);
  if (options.start !== false) {
    await page.start();
    if (options.afterMain) options.afterMain(page);
    await settle();
  }
  return page;
}

// The stored record as the page holds it, seen through the next write that keeps the rest of it
// whole: a release of the pane splitter (only the two pane sizes change), or with via "filter" a
// click on the LOD box (only the filter keys change; sends nothing while no record is held: null).
async function heldSettings(page, via = "panes") {
  const before = page.bridge.invoked("update_settings").length;
  if (via === "filter") {
    page.document.getElementById("filter-lod").click();
  } else {
    const handle = page.document.getElementById("resize-handle-h");
    handle.dispatchEvent(new page.window.MouseEvent("mousedown", { bubbles: true, clientY: 0 }));
    page.document.dispatchEvent(new page.window.MouseEvent("mouseup", { bubbles: true }));
  }
  await settle();
  const calls = page.bridge.invoked("update_settings");
  return calls.length === before ? null : calls.at(-1).args.settings;
}

// The events the page counted since its last rate report, as the next report (10 s apart) gives them.
function reportedEvents(page) {
  const before = page.lines("log").length;
  page.clock.advance(10000);
  const line = page
    .lines("log")
    .slice(before)
    .find((text) => /^\[DIAG\] \d+ events in/.test(text));
  return line ? Number(line.split(" ")[1]) : 0;
}

function alertRow(overrides = {}) {
  return {
    timestamp: "2026-03-10T10:29:00.000-04:00",
    bar_timestamp: null,
    symbol: "AAPL",
    alert_type: "hod_break",
    alert_type_code: "H",
    price: 12.5,
    move_percent: 4.2,
    volume: 120000,
    volume_display: "120K",
    volume_ratio: 2.5,
    tier_display: "A",
    details: "",
    country: "US",
    float_display: "5.0M",
    float_shares: 5000000,
    reverse_split_date: null,
    company_name: "Apple Inc.",
    sector: null,
    industry: null,
    data_source: "historical",
    has_breaking_news: false,
    ...overrides,
  };
}

function newsArticle(overrides = {}) {
  return {
    article_id: "n1",
    source: "Benzinga",
    symbols: ["AAPL"],
    headline: "Apple announces something",
    summary: null,
    url: null,
    author: null,
    timestamp: "2026-03-10T14:00:00Z",
    created_at: null,
    ...overrides,
  };
}

function patternAlert(overrides = {}) {
  return {
    symbol: "AAPL",
    pattern_type: "bull_flag_breakout",
    direction: "long",
    entry_price: 12.5,
    stop_loss: 12.1,
    target: 13.4,
    tier: "A",
    confidence: 0.82,
    timestamp: "2026-03-10T14:25:00Z",
    timeframe: "1m",
    notes: null,
    ...overrides,
  };
}

function newsContext(overrides = {}) {
  return {
    symbol: "AAPL",
    timestamp: "2026-03-10T14:28:00Z",
    has_breaking_news: true,
    articles: [
      {
        provider: "bz",
        article_id: "ctx-1",
        headline: "Apple wins FDA nod",
        article_time: "2026-03-10T14:20:00Z",
        matched_keywords: ["FDA"],
      },
    ],
    lookback_minutes: 60,
    keywords: ["FDA"],
    news_sentiment: 0.8,
    ...overrides,
  };
}

module.exports = {
  patternAlert,
  newsContext,
  loadPage,
  heldSettings,
  reportedEvents,
  settle,
  defaultSettings,
  alertRow,
  newsArticle,
  INDEX_HTML,
  loadModule,
  BUILD_VERSION,
  DEFAULT_NOW,
};
