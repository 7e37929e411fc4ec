"use strict";
// Page-wide keyboard shortcuts, the two pane splitters with their stored sizes, and the start-up tip.

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { loadPage, alertRow, newsArticle } = require("./harness");

const STYLES = fs.readFileSync(path.join(__dirname, "..", "src", "styles.css"), "utf8");

// Presses a key on `target` (the body unless given); true when the page prevented its default action.
function press(page, key, mods = {}, target = page.document.body) {
  const event = new page.window.KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...mods });
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

const $ = (page, id) => page.document.getElementById(id);
const shown = (page, id) => !$(page, id).classList.contains("hidden");

// What the keys did to the page's own switches: the pause and the Group box.
function switches(page) {
  return { paused: $(page, "pause-btn").textContent !== "Pause", grouped: $(page, "group-alerts").checked };
}

// The actions seen since `before` (a switches() reading): "togglePause", "toggleGrouping".
function actionsSince(page, before) {
  const now = switches(page);
  const actions = [];
  if (now.grouped !== before.grouped) actions.push("toggleGrouping");
  if (now.paused !== before.paused) actions.push("togglePause");
  return actions;
}

// Opens an article in the reader by a double click on its news item.
function openArticle(page, article) {
  page.bridge.emit("new-news", article);
  page.clock.frame();
  page.document
    .querySelector("#news-list .news-item")
    .dispatchEvent(new page.window.MouseEvent("dblclick", { bubbles: true }));
}

// The two pane sizes of the stored record as the page holds it, seen in the next filter write.
async function storedSizes(page) {
  const before = page.bridge.invoked("update_settings").length;
  $(page, "filter-lod").click();
  await page.settle();
  const calls = page.bridge.invoked("update_settings");
  if (calls.length === before) return null;
  const sent = calls.at(-1).args.settings;
  return [sent.bottom_panes_height, sent.pattern_pane_ratio];
}

test("the key table: each shortcut's action and whether the key's default is prevented", async () => {
  const cases = [
    // [key, modifiers, command invoked or page call expected, prevented]
    ["D", { ctrlKey: true, shiftKey: true }, "open_devtools", true],
    ["i", { ctrlKey: true, shiftKey: true }, "open_devtools", true],
    ["I", { ctrlKey: true, shiftKey: true }, "open_devtools", true],
    [" ", {}, "togglePause", true],
    [" ", { ctrlKey: true, shiftKey: true }, "togglePause", true],
    ["g", {}, "toggleGrouping", true],
    ["G", { shiftKey: true }, "toggleGrouping", true],
    ["g", { ctrlKey: true }, "toggleGrouping", true],
    ["w", { ctrlKey: true }, "close_window", true],
    ["W", { ctrlKey: true, shiftKey: true }, "close_window", true],
    ["w", {}, null, false],
    ["d", { ctrlKey: true }, null, false],
    ["i", { shiftKey: true }, null, false],
    ["Enter", {}, null, false],
    ["x", {}, null, false],
    ["ArrowDown", {}, null, false],
  ];
  for (const [key, mods, expected, prevented] of cases) {
    const page = await loadPage();
    const before = switches(page);
    const label = `${JSON.stringify(mods)} ${JSON.stringify(key)}`;
    assert.equal(press(page, key, mods), prevented, label);
    const commands = page.bridge.calls
      .filter((c) => ["open_devtools", "close_window"].includes(c.name))
      .map((c) => c.name);
    const actions = commands.concat(actionsSince(page, before));
    assert.deepEqual(actions, expected ? [expected] : [], label);
  }
});

test("Space pauses, G flips the Group box and the grouping; a refused window command shows nothing", async () => {
  const page = await loadPage({ answers: {} });
  page.bridge.reject("close_window", "Command close_window not allowed by ACL");
  page.bridge.emit("new-alert", alertRow({ symbol: "A" }));
  page.bridge.emit("new-alert", alertRow({ symbol: "A" }));
  page.clock.frame();
  press(page, " ");
  assert.equal($(page, "pause-btn").textContent, "Resume (0)");
  press(page, " ");
  assert.equal($(page, "pause-btn").textContent, "Pause");

  const box = $(page, "group-alerts");
  const groups = () => page.document.querySelectorAll("#alert-tbody .group-count").length;
  press(page, "G");
  assert.deepEqual([box.checked, groups()], [true, 1]);
  press(page, "g", { ctrlKey: true });
  assert.deepEqual([box.checked, groups()], [false, 0]);

  press(page, "w", { ctrlKey: true });
  await page.settle();
  assert.equal(page.bridge.invoked("close_window").length, 1);
  assert.deepEqual([page.lines("error"), page.errors], [[], []]);
});

test("keys aimed at inputs and text areas are theirs; choice lists and buttons still take shortcuts", async () => {
  const page = await loadPage();
  const before = switches(page);
  const textArea = page.document.createElement("textarea");
  page.document.body.appendChild(textArea);
  const ignored = ["symbol-search-input", "dossier-search-input", "group-alerts", "api-key", "sound-volume"].map((id) =>
    $(page, id),
  );
  for (const target of [...ignored, textArea]) {
    for (const [key, mods] of [
      ["g", {}],
      [" ", {}],
      ["w", { ctrlKey: true }],
      ["I", { ctrlKey: true, shiftKey: true }],
      ["Escape", {}],
    ]) {
      assert.equal(press(page, key, mods, target), false, `${target.id || target.tagName} ${key}`);
    }
  }
  assert.deepEqual(actionsSince(page, before), []);
  assert.equal(page.bridge.invoked("close_window").length + page.bridge.invoked("open_devtools").length, 0);
  assert.equal(shown(page, "settings-modal"), false, "Escape in a text field opens nothing");

  assert.equal(press(page, "g", {}, $(page, "protocol")), true, "a choice list");
  assert.equal(press(page, " ", {}, $(page, "pause-btn")), true, "a button");
  assert.deepEqual(actionsSince(page, before), ["toggleGrouping", "togglePause"]);
});

test("Escape closes the context menu first, then the dossier, then the reader, else opens or closes the settings dialog", async () => {
  const page = await loadPage({
    answers: { fetch_article_content: { content: "<p>x</p>" }, get_alerts: [alertRow({ symbol: "AAA" })] },
  });
  const openMenu = () =>
    page.document
      .querySelector('#symbol-list .symbol-item[data-symbol="AAA"]')
      .dispatchEvent(new page.window.MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
  openMenu();
  assert.equal(shown(page, "context-menu"), true);
  press(page, "Escape");
  assert.equal(shown(page, "context-menu"), false, "the menu alone: closed");
  assert.equal(shown(page, "settings-modal"), false, "and nothing else happens on that press");

  press(page, "Escape");
  assert.equal(shown(page, "settings-modal"), true, "nothing open: settings open");
  await page.settle();
  assert.equal(press(page, "Escape"), false, "not prevented");
  assert.equal(shown(page, "settings-modal"), false, "and close again");

  // The menu over the dossier, the settings dialog and the reader: one layer per press.
  $(page, "settings-btn").click();
  await page.settle();
  openArticle(page, newsArticle());
  await page.settle();
  $(page, "dossier-panel").classList.remove("hidden");
  openMenu();
  const layers = () =>
    ["context-menu", "dossier-panel", "news-modal", "settings-modal"].filter((id) => shown(page, id));
  assert.deepEqual(layers(), ["context-menu", "dossier-panel", "news-modal", "settings-modal"]);
  press(page, "Escape");
  assert.deepEqual(layers(), ["dossier-panel", "news-modal", "settings-modal"]);
  press(page, "Escape");
  assert.deepEqual(layers(), ["news-modal", "settings-modal"]);
  press(page, "Escape");
  assert.deepEqual(layers(), ["settings-modal"]);
  press(page, "Escape");
  assert.deepEqual(layers(), []);
});

test("Enter opens the selected article once, whether the news list or the page has the focus", async () => {
  const page = await loadPage({ answers: { fetch_article_content: { content: "<p>x</p>" } } });
  page.bridge.emit("new-news", newsArticle({ article_id: "8" }));
  page.bridge.emit("new-news", newsArticle({ article_id: 7 }));
  page.clock.frame();
  const opened = () => page.bridge.invoked("fetch_article_content").map((call) => call.args.articleId);

  assert.equal(press(page, "Enter"), false, "nothing selected");
  assert.deepEqual(opened(), []);

  page.document.querySelector('#news-list .news-item[data-article-id="7"]').click();
  press(page, "Enter", {}, $(page, "news-list"));
  assert.deepEqual(opened(), [7], "from the list: once");
  await page.settle();
  $(page, "news-modal-close").click();

  assert.equal(press(page, "Enter"), false, "from the page: not prevented");
  assert.deepEqual(opened(), [7, 7]);
  assert.equal(shown(page, "news-modal"), true);
});

// A layout for jsdom, which has none: sizes follow the inline styles and the real style sheet's
// limits and flex shares. The container is `width` px wide.
function fakeLayout(page, width) {
  const { document, window } = page;
  const style = document.createElement("style");
  style.textContent = STYLES;
  document.head.appendChild(style);
  const panes = $(page, "bottom-panes");
  const news = $(page, "news-pane");
  const pattern = document.querySelector(".pattern-pane");
  const px = (text) => Number.parseFloat(text);
  const layout = { width };
  Object.defineProperty(panes, "offsetWidth", { get: () => layout.width });
  Object.defineProperty(panes, "offsetHeight", {
    get: () => {
      const computed = window.getComputedStyle(panes);
      return Math.min(px(computed.maxHeight), Math.max(px(computed.minHeight), px(computed.height)));
    },
  });
  Object.defineProperty(news, "offsetWidth", {
    get: () => {
      const grow = px(window.getComputedStyle(news).flexGrow);
      if (grow === 0) return px(window.getComputedStyle(news).width);
      return ((layout.width - 4) * grow) / (grow + px(window.getComputedStyle(pattern).flexGrow));
    },
  });
  return layout;
}

function mouse(page, type, target, x, y) {
  const event = new page.window.MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y });
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

// A drag of a handle from (100, 500) by dx, dy, released over the document.
function drag(page, handleId, dx, dy, { release = true } = {}) {
  mouse(page, "mousedown", $(page, handleId), 100, 500);
  mouse(page, "mousemove", page.document, 100 + dx / 2, 500 + dy / 2);
  mouse(page, "mousemove", page.document.body, 100 + dx, 500 + dy);
  if (release) mouse(page, "mouseup", page.document, 100 + dx, 500 + dy);
}

const panesHeight = (page) => $(page, "bottom-panes").offsetHeight;
const newsWidth = (page) => $(page, "news-pane").offsetWidth;
const savedSizes = (page) =>
  page.bridge
    .invoked("update_settings")
    .map(({ args }) => [args.settings.bottom_panes_height, args.settings.pattern_pane_ratio]);

test("the height splitter: moving up enlarges, within 100 to 600 px, with the drag look only while dragging", async () => {
  const page = await loadPage({ beforeMain: (p) => fakeLayout(p, 1004) });
  const handle = $(page, "resize-handle-h");
  const body = page.document.body;
  assert.equal(panesHeight(page), 200);

  assert.equal(mouse(page, "mousedown", handle, 100, 500), true, "the press is prevented");
  assert.deepEqual(
    [handle.className.includes("dragging"), body.style.cursor, body.style.userSelect],
    [true, "ns-resize", "none"],
  );
  mouse(page, "mousemove", page.document, 100, 0);
  assert.equal(panesHeight(page), 600, "500 px up from 200");
  mouse(page, "mousemove", page.document, 100, 540);
  assert.equal(panesHeight(page), 160);
  mouse(page, "mousemove", page.document, 100, 5000);
  assert.equal(panesHeight(page), 100, "far down");
  mouse(page, "mouseup", page.document, 100, 5000);
  assert.deepEqual([handle.className.includes("dragging"), body.style.cursor, body.style.userSelect], [false, "", ""]);

  mouse(page, "mousemove", page.document, 100, 0);
  assert.equal(panesHeight(page), 100, "no drag after the release");
});

test("the width splitter: the news pane keeps 100 px, the pattern pane too, and the ratio is stored", async () => {
  const page = await loadPage({ beforeMain: (p) => fakeLayout(p, 1004) });
  assert.equal(newsWidth(page), 1000 * (2 / 3), "shares until the first drag");

  // Drag the bar left: the news pane widens to 600 px; 400 px of pattern pane over 1000 px.
  mouse(page, "mousedown", $(page, "resize-handle-v"), 300, 10);
  assert.equal(page.document.body.style.cursor, "ew-resize");
  assert.equal($(page, "resize-handle-v").classList.contains("dragging"), true);
  mouse(page, "mousemove", page.document, 300 - (600 - 1000 * (2 / 3)), 10);
  assert.equal(newsWidth(page), 600);
  mouse(page, "mouseup", page.document, 0, 0);
  await page.settle();
  assert.deepEqual(savedSizes(page), [[200, 0.4]]);

  drag(page, "resize-handle-v", 5000, 0);
  assert.equal(newsWidth(page), 100, "far right: the news pane stops at 100 px");
  drag(page, "resize-handle-v", -700, 0, { release: false });
  assert.equal(newsWidth(page), 800);
  mouse(page, "mousemove", page.document, 100 - 801, 500);
  assert.equal(newsWidth(page), 800, "a pattern pane of 99 px: the move changes nothing");
  mouse(page, "mousemove", page.document, 100 - 800, 500);
  assert.equal(newsWidth(page), 900, "exactly 100 px of pattern pane is allowed");
  mouse(page, "mouseup", page.document, 0, 0);
  await page.settle();
  assert.deepEqual(savedSizes(page).slice(1), [
    [200, 0.9],
    [200, 0.1],
  ]);
});

test("a release saves both sizes over the whole stored record, also after a press without movement", async () => {
  const page = await loadPage({
    settings: { min_tier: "B", bottom_panes_height: 300, pattern_pane_ratio: 0.25 },
    beforeMain: (p) => fakeLayout(p, 804),
  });
  mouse(page, "mouseup", page.document, 0, 0);
  await page.settle();
  assert.equal(page.bridge.invoked("update_settings").length, 0, "a release without a drag saves nothing");

  mouse(page, "mousedown", $(page, "resize-handle-h"), 5, 5);
  mouse(page, "mouseup", page.document, 5, 5);
  await page.settle();
  const [call] = page.bridge.invoked("update_settings");
  assert.equal(call.args.settings.min_tier, "B");
  assert.equal(Object.keys(call.args.settings).length, 33);
  assert.deepEqual(savedSizes(page), [[300, 0.25]]);
  assert.deepEqual(await storedSizes(page), [300, 0.25], "adopted as the stored record");
});

test("a refused save is logged; the panes keep the drag's size and the settings their old sizes", async () => {
  for (const settings of [{ bottom_panes_height: 250, pattern_pane_ratio: 0.5 }, null]) {
    const page = await loadPage({
      answers: settings ? {} : { get_settings: { rejectWith: "no settings store" } },
      settings: settings || {},
      beforeMain: (p) => fakeLayout(p, 1004),
    });
    page.bridge.reject("update_settings", "missing field `min_tier`");
    drag(page, "resize-handle-h", 0, -50);
    await page.settle();
    assert.equal(panesHeight(page), settings ? 300 : 250);
    assert.deepEqual(
      page.lines("error").filter((line) => line.startsWith("Failed to save resize")),
      ["Failed to save resize settings: missing field `min_tier`"],
    );
    const [call] = page.bridge.invoked("update_settings");
    page.bridge.answer("update_settings", null);
    if (settings) {
      assert.deepEqual(await storedSizes(page), [250, 0.5]);
    } else {
      assert.deepEqual(
        Object.keys(call.args.settings).sort(),
        ["bottom_panes_height", "pattern_pane_ratio"],
        "no settings loaded: only the sizes",
      );
      assert.equal(await storedSizes(page), null, "still no stored record: a filter change sends nothing");
    }
  }
});

test("stored sizes are applied at start-up without the drag limits; the style sheet bounds the height", async () => {
  const cases = [
    // [stored height, stored ratio, shown height, news width]
    [null, null, 200, 1000 * (2 / 3)],
    [0, 0, 200, 1000 * (2 / 3)],
    [350, 0.4, 350, 600],
    [800, 0.95, 600, 50],
    [40, 0.05, 100, 950],
  ];
  for (const [height, ratio, shownHeight, width] of cases) {
    const page = await loadPage({
      settings: { bottom_panes_height: height, pattern_pane_ratio: ratio },
      beforeMain: (p) => fakeLayout(p, 1004),
    });
    const label = `${height} / ${ratio}`;
    assert.equal(panesHeight(page), shownHeight, label);
    assert.ok(Math.abs(newsWidth(page) - width) < 1e-9, `${label}: ${newsWidth(page)}`);
    assert.equal(page.bridge.invoked("update_settings").length, 0, label);
  }

  // A fixed news width leaves a window width change to the pattern pane.
  const page = await loadPage({
    settings: { pattern_pane_ratio: 0.4 },
    beforeMain: (p) => (p.layout = fakeLayout(p, 1004)),
  });
  page.layout.width = 1404;
  assert.equal(newsWidth(page), 600);
});

test("the start-up tip shows at once, fades after 8 s or on a click, and is hidden 0.3 s later", async () => {
  const tipState = (page) => [
    $(page, "startup-tip").style.display,
    $(page, "startup-tip").classList.contains("hiding"),
  ];

  const page = await loadPage();
  assert.deepEqual(tipState(page), ["flex", false]);
  page.clock.advance(7999);
  assert.deepEqual(tipState(page), ["flex", false]);
  page.clock.advance(1);
  assert.deepEqual(tipState(page), ["flex", true]);
  page.clock.advance(299);
  assert.deepEqual(tipState(page), ["flex", true]);
  page.clock.advance(1);
  assert.deepEqual(tipState(page), ["none", true]);

  for (const target of ["startup-tip-close", "startup-tip"]) {
    const clicked = await loadPage();
    clicked.clock.advance(3000);
    $(clicked, target).click();
    assert.deepEqual(tipState(clicked), ["flex", true], target);
    clicked.clock.advance(300);
    assert.deepEqual(tipState(clicked), ["none", true], target);
    $(clicked, "startup-tip").classList.remove("hiding");
    clicked.clock.advance(10000);
    assert.deepEqual(tipState(clicked), ["none", false], `${target}: the 8 s timer was cancelled`);
  }

  const noTip = await loadPage({ beforeMain: (p) => $(p, "startup-tip").remove() });
  assert.equal(noTip.init.done, true);
  noTip.clock.advance(10000);
  assert.deepEqual(noTip.errors, []);
});
