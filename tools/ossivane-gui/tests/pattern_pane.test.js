"use strict";
// The pattern pane: shown values, arrival cap, symbol filter, flash, badge and pointer handling.

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, alertRow, patternAlert } = require("./harness");

const items = (page) => Array.from(page.document.querySelectorAll("#pattern-list .pattern-item"));

// Each item as [symbol, direction marker, direction class, type, price, tier letter, tier class, time].
function shown(page) {
  return items(page).map((item) => {
    const [symbol, direction, type, price, tier, time] = item.children;
    return [
      symbol.textContent,
      direction.textContent,
      direction.className.replace("pattern-direction ", ""),
      type.textContent,
      price.textContent,
      tier.textContent,
      tier.className.replace("pattern-tier ", ""),
      time.textContent,
    ];
  });
}

// Clicks a symbol of the symbol list (the page must hold an alert of it) and lets a frame draw.
async function pick(page, symbol) {
  page.document.querySelector(`#symbol-list .symbol-item[data-symbol="${symbol}"]`).click();
  await page.settle();
  page.clock.frame();
}

function arrive(page, ...patterns) {
  for (const pattern of patterns) page.bridge.emit("new-pattern", pattern);
  page.clock.frame();
}

test("direction, tier, type, price and time of each pattern, whatever case or oddity the server sends", async () => {
  const page = await loadPage();
  const cases = [
    // [fields, direction marker, direction class, type, price, tier letter, tier class]
    [{ direction: "LONG", tier: "a" }, "\u25B2", "long", "bull flag breakout", "@$12.50", "A", "tier-a"],
    [{ direction: "Short", tier: "FADE" }, "\u25BC", "short", "bull flag breakout", "@$12.50", "F", "tier-fade"],
    [{ direction: "flat", tier: "c" }, "\u25CF", "neutral", "bull flag breakout", "@$12.50", "C", "tier-c"],
    [{ direction: "", tier: "" }, "\u25CF", "neutral", "bull flag breakout", "@$12.50", "C", "tier-c"],
    [{ direction: null, tier: "A+" }, "\u25CF", "neutral", "bull flag breakout", "@$12.50", "A", "tier-c"],
    [{ tier: "x", pattern_type: "" }, "\u25B2", "long", "unknown", "@$12.50", "X", "tier-c"],
    [{ tier: "b", pattern_type: "cup_and_handle_" }, "\u25B2", "long", "cup and handle ", "@$12.50", "B", "tier-b"],
    [{ entry_price: 3 }, "\u25B2", "long", "bull flag breakout", "@$3.00", "A", "tier-a"],
    [{ entry_price: 0.125 }, "\u25B2", "long", "bull flag breakout", "@$0.13", "A", "tier-a"],
    [{ entry_price: 1.005 }, "\u25B2", "long", "bull flag breakout", "@$1.00", "A", "tier-a"],
  ];
  for (const [fields, marker, directionClass, type, price, letter, tierClass] of cases) {
    arrive(page, patternAlert({ ...fields, timestamp: "2026-03-10T04:05:07Z" }));
    const [symbol, ...rest] = shown(page)[0];
    assert.equal(symbol, "AAPL");
    assert.deepEqual(
      rest,
      [marker, directionClass, type, price, letter, tierClass, "00:05:07"],
      JSON.stringify(fields),
    );
  }
});

test("markup in the symbol or pattern type shows literally", async () => {
  const page = await loadPage();
  arrive(page, patternAlert({ symbol: "<b>A&B</b>", pattern_type: "<img src=x onerror=alert(1)>_x" }));
  const item = items(page)[0];
  assert.equal(item.querySelector("b, img"), null);
  assert.equal(item.children[0].textContent, "<b>A&B</b>");
  assert.equal(item.children[2].textContent, "<img src=x onerror=alert(1)> x");
  assert.equal(item.dataset.symbol, "<b>A&B</b>");
});

test("the 101st pattern drops the oldest; identical events give identical items", async () => {
  const page = await loadPage();
  for (let i = 0; i < 101; i++) page.bridge.emit("new-pattern", patternAlert({ symbol: `S${i}` }));
  assert.equal(page.clock.frame(), 1, "a burst costs one redraw");
  assert.equal(items(page).length, 100);
  assert.equal(items(page)[0].dataset.symbol, "S100");
  assert.equal(items(page)[99].dataset.symbol, "S1");

  arrive(page, patternAlert({ symbol: "DUP" }), patternAlert({ symbol: "DUP" }));
  assert.deepEqual(shown(page)[0], shown(page)[1]);
  assert.equal(items(page).length, 100);
});

test("the Filter box narrows to the selected symbols; off or without a selection all show", async () => {
  const page = await loadPage({ answers: { fetch_news_for_symbols: [], get_alerts: [alertRow({ symbol: "AAA" })] } });
  arrive(page, patternAlert({ symbol: "AAA" }), patternAlert({ symbol: "BBB" }), patternAlert({ symbol: "aaa" }));
  const symbols = () => items(page).map((item) => item.dataset.symbol);
  assert.deepEqual(symbols(), ["aaa", "BBB", "AAA"]);

  await pick(page, "AAA");
  assert.deepEqual(symbols(), ["AAA"], "exact case");

  const box = page.document.getElementById("filter-patterns-by-symbol");
  box.click();
  assert.deepEqual(symbols(), ["aaa", "BBB", "AAA"], "shown at once");
  assert.equal(page.document.querySelector("#pattern-list .new-row"), null, "no flash on a direct redraw");
  await page.settle();
  const saved = page.bridge.invoked("update_settings");
  assert.equal(saved.length, 1);
  assert.equal(saved[0].args.settings.filter_patterns_by_symbol, false);

  box.click();
  assert.deepEqual(symbols(), ["AAA"]);
  await pick(page, "AAA");
  assert.deepEqual(symbols(), ["aaa", "BBB", "AAA"]);
});

test("a scheduled redraw flashes the first shown item for one second, even when the new pattern is hidden", async () => {
  const page = await loadPage({ answers: { fetch_news_for_symbols: [], get_alerts: [alertRow({ symbol: "AAA" })] } });
  await pick(page, "AAA");
  arrive(page, patternAlert({ symbol: "AAA" }));
  arrive(page, patternAlert({ symbol: "BBB" }));
  const flashed = () => items(page).map((item) => item.classList.contains("new-row"));
  assert.deepEqual(flashed(), [true], "the hidden arrival flashes the shown AAA item");
  page.clock.advance(999);
  assert.deepEqual(flashed(), [true]);
  page.clock.advance(1);
  assert.deepEqual(flashed(), [false]);
});

test("a click opens the dossier for the item's symbol; a right-click opens the context menu, only on an item", async () => {
  const page = await loadPage();
  const opened = () => page.bridge.invoked("fetch_symbol_profile").map((call) => call.args.symbol);
  const menu = page.document.getElementById("context-menu");
  arrive(page, patternAlert({ symbol: "ZZZ", tier: "b" }));
  const tier = items(page)[0].querySelector(".pattern-tier");
  tier.dispatchEvent(new page.window.MouseEvent("click", { bubbles: true }));
  assert.deepEqual(opened(), ["ZZZ"]);

  const menuEvent = (target) => {
    const event = new page.window.MouseEvent("contextmenu", {
      bubbles: true,
      cancelable: true,
      clientX: 30,
      clientY: 70,
    });
    target.dispatchEvent(event);
    return event.defaultPrevented;
  };
  assert.equal(menuEvent(tier), true);
  assert.equal(menu.classList.contains("hidden"), false);
  assert.deepEqual([menu.style.left, menu.style.top], ["30px", "70px"]);
  assert.equal(page.document.getElementById("ctx-remove-pattern").style.display, "block", "a symbol with patterns");
  page.document.getElementById("ctx-symbol-details").click();
  assert.deepEqual(opened(), ["ZZZ", "ZZZ"], "the menu is for the item's symbol");

  const list = page.document.getElementById("pattern-list");
  assert.equal(menuEvent(list), false, "the web view's own menu stays outside the items");
  assert.equal(menu.classList.contains("hidden"), true);
  list.dispatchEvent(new page.window.MouseEvent("click", { bubbles: true }));
  assert.deepEqual(opened(), ["ZZZ", "ZZZ"]);
});
