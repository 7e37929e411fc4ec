"use strict";
// The document's contract with the script and the style sheet, read without running any script.

const test = require("node:test");
const assert = require("node:assert/strict");
const { JSDOM } = require("jsdom");
const fs = require("node:fs");
const path = require("node:path");
const { INDEX_HTML, loadModule } = require("./harness");

const SRC = path.join(__dirname, "..", "src");
// The page's layers, top first, each a folder: a module imports only from its own layer or those
// above it. The entry, main.js, sits below them all at the top of the folder.
const LAYERS = ["pure", "base", "actions", "renderers", "panels", "wiring"];
// The page's modules by their path under src/, as text.
const MODULES = new Map(
  fs
    .readdirSync(SRC, { recursive: true })
    .filter((name) => name.endsWith(".js"))
    .map((name) => [name.split(path.sep).join("/"), fs.readFileSync(path.join(SRC, name), "utf8")]),
);
const ALL_SCRIPT = [...MODULES.values()].join("\n");
const importsOf = (text) => [...text.matchAll(/^import\s[^;]*?from\s+"([^"]+)";/gms)].map((m) => m[1]);
// The path under src/ of what module `name` imports as `target`.
const resolved = (name, target) => path.posix.join(path.posix.dirname(name), target);
const layerOf = (name) => (name === "main.js" ? LAYERS.length : LAYERS.indexOf(name.split("/")[0]));
const inLayer = (layer) => [...MODULES.keys()].filter((name) => name.startsWith(`${layer}/`));

function staticDocument() {
  return new JSDOM(INDEX_HTML).window.document;
}

test("every id the script looks up exists exactly once, and no id is used twice", async () => {
  const document = staticDocument();
  const ids = [...document.querySelectorAll("[id]")].map((el) => el.id);
  const duplicates = ids.filter((id, i) => ids.indexOf(id) !== i);
  assert.deepEqual(duplicates, []);

  const { ALERT_TYPES, FILTER_SETTINGS } = await loadModule("pure/alert_types.js");
  const looked = [
    ...[...ALL_SCRIPT.matchAll(/(?:getElementById\(|boxId: )"([^"]+)"/g)].map((m) => m[1]),
    ...FILTER_SETTINGS.map(({ boxId }) => boxId),
    ...ALERT_TYPES.map(({ counterId }) => counterId),
  ];
  assert.ok(looked.length >= 100, "the script takes the fixed elements by id");
  const missing = looked.filter((id) => document.querySelectorAll(`[id="${id}"]`).length !== 1);
  assert.deepEqual(missing, []);
});

test("the filter pills and the counters are those of the alert type and tier lists", async () => {
  const { ALERT_TYPES, TIERS } = await loadModule("pure/alert_types.js");
  const document = staticDocument();
  const sorted = (list) => [...list].sort();
  const pills = [...document.querySelectorAll('label.filter-pill input[type="checkbox"]')].map((box) => box.id);
  assert.deepEqual(sorted(pills), sorted([...ALERT_TYPES, ...TIERS].map(({ boxId }) => boxId)));
  const counters = [...document.querySelectorAll(".stat-count")].map((counter) => counter.id);
  assert.deepEqual(sorted(counters), sorted([...ALERT_TYPES.map(({ counterId }) => counterId), "stat-total-count"]));
});

test("the document starts in its declared static state", () => {
  const document = staticDocument();
  const byId = (id) => document.getElementById(id);

  for (const id of ["settings-modal", "context-menu", "news-modal", "dossier-panel", "active-filter-banner"]) {
    assert.ok(byId(id).classList.contains("hidden"), `${id} hidden by class`);
    assert.equal(byId(id).style.display, "", `${id} has no display style`);
  }
  const styleHidden = [
    "startup-tip",
    "unmute-all-btn",
    "dossier-content",
    "dossier-load-more-alerts",
    "dossier-load-more-news",
    "chart-preview",
  ];
  for (const id of styleHidden) {
    assert.equal(byId(id).style.display, "none", `${id} hidden by style`);
    assert.ok(!byId(id).classList.contains("hidden"), `${id} not hidden by class`);
  }

  const on = [
    "filter-tier-a",
    "filter-tier-b",
    "filter-tier-c",
    "filter-hod",
    "filter-lod",
    "filter-vol",
    "filter-om",
    "filter-top",
    "filter-bot",
    "filter-squeeze",
    "filter-msq",
    "filter-fade",
    "filter-hod-rev",
    "filter-lod-bnc",
    "filter-patterns-by-symbol",
    "filter-news-by-symbol",
  ];
  for (const id of on) assert.equal(byId(id).checked, true, `${id} on`);
  for (const id of ["always-on-top", "group-alerts", "pause-news", "audio-alerts"]) {
    assert.equal(byId(id).checked, false, `${id} off`);
  }
  const floatRadios = [...document.querySelectorAll('input[name="float-filter"]')];
  assert.deepEqual(
    floatRadios.map((r) => [r.id, r.type, r.value, r.checked]),
    [
      ["filter-float-10m", "radio", "10000000", false],
      ["filter-float-20m", "radio", "20000000", false],
      ["filter-float-50m", "radio", "50000000", false],
      ["filter-float-off", "radio", "0", true],
    ],
  );

  const active = (selector) => [...document.querySelectorAll(selector)].filter((b) => b.classList.contains("active"));
  assert.deepEqual(
    active(".time-btn").map((b) => b.textContent),
    ["All"],
  );
  assert.deepEqual(
    active(".chart-tf-btn").map((b) => b.dataset.tf),
    ["5s"],
  );

  for (const id of ["connection-status", "pattern-connection-status", "news-connection-status"]) {
    assert.ok(byId(id).classList.contains("status") && byId(id).classList.contains("disconnected"), id);
    assert.equal(byId(id).textContent, "Disconnected");
  }
  const counters = [...document.querySelectorAll(".stat-count")];
  assert.equal(counters.length, 12);
  assert.ok(counters.every((c) => c.textContent === "0" && c.id.endsWith("-count")));

  const empty = [
    "alert-tbody",
    "symbol-list",
    "pattern-list",
    "news-list",
    "filter-banner-text",
    "dossier-alerts",
    "dossier-news",
    "dossier-profile",
    "dossier-chart",
    "dossier-chart-status",
    "dossier-alert-count",
    "dossier-news-count",
    "chart-preview",
    "version-badge",
  ];
  for (const id of empty) assert.equal(byId(id).childNodes.length, 0, `${id} empty`);
});

test("the values the script reads from data attributes and form controls", () => {
  const document = staticDocument();
  const sortable = [...document.querySelectorAll(".alert-table thead th.sortable")];
  assert.deepEqual(
    sortable.map((th) => [th.dataset.sort, th.firstChild.textContent, th.lastElementChild.className]),
    [
      ["time", "Time ", "sort-icon"],
      ["type", "Type ", "sort-icon"],
      ["symbol", "Symbol ", "sort-icon"],
      ["price", "Price ", "sort-icon"],
      ["volume", "30s Vol ", "sort-icon"],
      ["float", "Float ", "sort-icon"],
      ["split", "R/S ", "sort-icon"],
      ["tier", "Tier ", "sort-icon"],
    ],
  );
  assert.deepEqual(
    [...document.querySelectorAll(".time-btn")].map((b) => [b.textContent, b.dataset.range]),
    [
      ["5m", "5"],
      ["15m", "15"],
      ["1h", "60"],
      ["All", "0"],
    ],
  );
  assert.deepEqual(
    [...document.querySelectorAll(".chart-tf-btn")].map((b) => b.dataset.tf),
    ["5s", "1m", "D"],
  );

  // Each pill: the input first, its pill span directly after it.
  for (const label of document.querySelectorAll("label.filter-pill")) {
    assert.equal(label.children[0].tagName, "INPUT");
    assert.ok(label.children[1].classList.contains("pill"));
  }
  // The pause-news text is found through the box's parent.
  for (const box of document.querySelectorAll(".toggle input, .toggle-small input")) {
    assert.equal(box.parentElement.querySelectorAll("span").length, 1);
  }
  for (const modal of ["settings-modal", "news-modal"]) {
    assert.equal(document.getElementById(modal).querySelectorAll(".modal-backdrop").length, 1);
  }

  // Only "Save" submits the settings form.
  const form = document.getElementById("settings-form");
  const submitters = [...form.querySelectorAll("button")].filter((b) => b.type === "submit");
  assert.deepEqual(
    submitters.map((b) => b.textContent),
    ["Save"],
  );
  assert.equal(form.noValidate, false);
  const options = (id) => [...document.getElementById(id).options].map((o) => o.value);
  assert.deepEqual(options("protocol"), ["ws", "quic"]);
  assert.deepEqual(options("min-tier"), ["A", "B", "C"]);
  assert.deepEqual(options("alert-sound"), ["beep", "chime", "ding", "blip", "alert"]);
  assert.deepEqual(options("float-color-scheme"), ["green-yellow-red", "green-cyan-red"]);
  assert.deepEqual(options("volume-color-scheme"), ["yellow-red", "orange-magenta"]);
  assert.equal(document.querySelectorAll("option[selected]").length, 0);
  assert.equal(document.getElementById("news-list").getAttribute("tabindex"), "0");
});

test("the scripts close the body: charting library, module script, then the one inline script", () => {
  const document = staticDocument();
  const scripts = [...document.querySelectorAll("script")];
  assert.equal(scripts.length, 3);
  assert.deepEqual(
    scripts.map((s) => [s.getAttribute("src"), s.getAttribute("type")]),
    [
      ["lightweight-charts.js", null],
      ["main.js", "module"],
      [null, null],
    ],
  );
  assert.equal(scripts.filter((s) => s.textContent.trim() !== "").length, 1);
  assert.equal(document.body.lastElementChild, scripts[2]);
  assert.equal(scripts[0].nextElementSibling, scripts[1]);
  assert.equal(scripts[1].nextElementSibling, scripts[2]);
  assert.equal(document.querySelectorAll('link[rel="stylesheet"][href="styles.css"]').length, 1);
});

test("no markup carries an event-handler attribute", () => {
  const document = staticDocument();
  const handlers = [];
  for (const el of document.querySelectorAll("*")) {
    for (const attr of el.attributes) if (/^on/i.test(attr.name)) handlers.push(`${el.tagName} ${attr.name}`);
  }
  assert.deepEqual(handlers, []);
});

test("the script reaches the native side only through the bridge's two operations", () => {
  const mentions = [...MODULES].filter(([, text]) => text.includes("ossivaneBridge")).map(([name]) => name);
  assert.deepEqual(mentions, ["base/bridge.js"]);
  const statements = MODULES.get("base/bridge.js")
    .split("\n")
    .filter((line) => line.includes("ossivaneBridge"));
  assert.deepEqual(statements, [
    "export const invoke = window.ossivaneBridge.invoke.bind(window.ossivaneBridge);",
    "export const listen = window.ossivaneBridge.listen.bind(window.ossivaneBridge);",
  ]);
  const forbidden = [
    /\beval\s*\(/,
    /\bnew\s+Function\b/,
    /\bimport\s*\(/,
    /\b(localStorage|sessionStorage|indexedDB|document\.cookie)\b/,
    /\b(fetch|XMLHttpRequest|WebSocket|EventSource)\s*\(/,
    /set(Timeout|Interval)\(\s*["'`]/,
    /\bon[a-z]+\s*=\s*["']/,
  ];
  for (const [name, text] of MODULES) {
    for (const pattern of forbidden) assert.doesNotMatch(text, pattern, name);
  }
});

test("modules import one way: pure modules touch no page and no state, and no import runs in a circle", () => {
  const PURE = inLayer("pure");
  for (const [name, text] of MODULES) {
    for (const target of importsOf(text)) {
      assert.match(target, /^(\.\/|\.\.\/)([a-z_]+\/)?[a-z_]+\.js$/, `${name} imports ${target}`);
      assert.ok(MODULES.has(resolved(name, target)), `${name} imports ${target}, which is no page module`);
    }
  }
  for (const name of PURE) {
    const text = MODULES.get(name).replace(/\/\/.*$/gm, "");
    assert.deepEqual(
      importsOf(text).filter((target) => !PURE.includes(resolved(name, target))),
      [],
      `${name} imports only pure modules`,
    );
    assert.doesNotMatch(
      text,
      /\b(document|window|requestAnimationFrame|setTimeout|Date\.now)\b/,
      `${name} reaches no page`,
    );
  }
  // Depth-first walk from the entry: a module met again while still on the path closes a circle.
  const onPath = [];
  const done = new Set();
  const walk = (name) => {
    assert.ok(!onPath.includes(name), `circle: ${[...onPath, name].join(" -> ")}`);
    if (done.has(name)) return;
    onPath.push(name);
    for (const target of importsOf(MODULES.get(name))) walk(resolved(name, target));
    onPath.pop();
    done.add(name);
  };
  walk("main.js");
  assert.deepEqual(
    [...MODULES.keys()].filter((name) => !done.has(name)),
    [],
    "every module is reached from main.js",
  );
});

test("each module imports only from its own layer or the layers above it", () => {
  assert.deepEqual(
    [...MODULES.keys()].filter((name) => layerOf(name) < 0),
    [],
    "every module has a layer",
  );
  for (const [name, text] of MODULES) {
    for (const target of importsOf(text)) {
      assert.ok(layerOf(resolved(name, target)) <= layerOf(name), `${name} imports ${target}, a layer below`);
    }
  }
});

test("only action modules write the page state", () => {
  // An assignment or update to anything under state, or a call that changes a list, map or set there.
  const write =
    /\bstate\.[\w.]+(\[[^\]]*\])?\s*(=(?!=)|\+\+|--|[-+*]=)|\bstate\.[\w.]+\.(push|unshift|pop|shift|splice|sort|reverse|fill|set|add|delete|clear)\(/;
  const writers = [...MODULES]
    .filter(([, text]) => write.test(text.replace(/\/\/.*$/gm, "")))
    .map(([name]) => name)
    .sort();
  assert.deepEqual(writers, inLayer("actions").sort());
});

test("number fields accept only their ranges and steps; an empty field passes", () => {
  const document = staticDocument();
  const cases = [
    ["max-alerts", "100", true],
    ["max-alerts", "5000", true],
    ["max-alerts", "150", false],
    ["max-alerts", "6000", false],
    ["max-alerts", "0", false],
    ["max-alerts", "", true],
    ["startup-alerts-limit", "0", true],
    ["startup-alerts-limit", "200", true],
    ["startup-alerts-limit", "15", false],
    ["startup-alerts-limit", "210", false],
    ["startup-news-limit", "0", true],
    ["startup-news-limit", "-10", false],
  ];
  for (const [id, value, valid] of cases) {
    const field = document.getElementById(id);
    field.value = value;
    assert.equal(field.checkValidity(), valid, `${id} = "${value}"`);
  }
});

test("clicking a pill's text toggles its input", () => {
  const document = staticDocument();
  const box = document.getElementById("filter-hod");
  const pill = box.nextElementSibling;
  pill.click();
  assert.equal(box.checked, false);
  pill.click();
  assert.equal(box.checked, true);
  document.getElementById("filter-float-20m").nextElementSibling.click();
  assert.equal(document.getElementById("filter-float-20m").checked, true);
  assert.equal(document.getElementById("filter-float-off").checked, false);
});
