"use strict";
// The alert table draws only the rows near its scroll view: under a stand-in layout (fixed row
// heights per kind of row, a short view), what the view shows at any scroll position is what the
// whole table, drawn without a view, has at that place.

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, alertRow } = require("./harness");

const HEADER_PX = 40;
const VIEW_PX = 300;
// Heights of the stand-in layout, by the row's kind.
const ROW_PX = { "group-child": 22, "alert-row-1": 40, "alert-row-2": 30, "alert-row-3": 26 };

function rowPx(row) {
  if (row.classList.contains("table-spacer")) return parseFloat(row.firstElementChild.style.height) || 0;
  for (const kind in ROW_PX) if (row.classList.contains(kind)) return ROW_PX[kind];
  return 60;
}

// Gives the page a layout: a view of VIEW_PX under a header, rows of fixed heights, a scroll offset.
function standInLayout(page) {
  const win = page.window;
  const container = page.document.querySelector(".table-container");
  const tbody = page.document.getElementById("alert-tbody");
  let scrollTop = 0;
  Object.defineProperty(container, "clientHeight", { get: () => VIEW_PX });
  Object.defineProperty(container, "scrollTop", {
    get: () => scrollTop,
    set: (value) => {
      scrollTop = value;
    },
  });
  container.getBoundingClientRect = () => ({ top: 0 });
  tbody.getBoundingClientRect = () => ({ top: HEADER_PX - scrollTop });
  Object.defineProperty(win.HTMLTableRowElement.prototype, "offsetHeight", {
    get() {
      return this.isConnected ? rowPx(this) : 0;
    },
  });
  page.scrollTo = (px) => {
    scrollTop = px;
    container.dispatchEvent(new win.Event("scroll"));
  };
}

// A row as the tests tell rows apart.
function label(row) {
  return `${row.className.replace(/ ?new-row/, "")} ${row.dataset.symbol ?? ""} ${row.dataset.alertTimestamp ?? ""}`;
}

// Rows of the table body with their top edge in body coordinates, spacers counted but not listed.
function placed(tbody) {
  const rows = [];
  let y = 0;
  for (const row of tbody.rows) {
    if (!row.classList.contains("table-spacer")) rows.push({ top: y, bottom: y + rowPx(row), label: label(row) });
    y += rowPx(row);
  }
  return { rows, height: y };
}

// Labels of the rows that reach into the view when the container is scrolled to scrollTop.
function inView({ rows }, scrollTop) {
  const top = scrollTop - HEADER_PX;
  return rows.filter((row) => row.bottom > top && row.top < top + VIEW_PX).map((row) => row.label);
}

function arrivals(n, from = 0) {
  return Array.from({ length: n }, (_, k) => {
    const i = from + k;
    return alertRow({
      symbol: `W${i % 37}`,
      alert_type: ["hod_break", "squeeze", "lod_break"][i % 3],
      timestamp: new Date(Date.parse("2026-03-10T14:00:00Z") + i * 1000).toISOString(),
      price: 1 + i,
      has_breaking_news: i % 4 === 0,
      news_headline: i % 4 === 0 ? `Headline ${i}` : null,
    });
  });
}

async function pagePair(settings, answers = {}) {
  const whole = await loadPage({ settings, answers });
  const windowed = await loadPage({ settings, answers, beforeMain: standInLayout });
  return { whole, windowed, pages: [whole, windowed] };
}

test("at every scroll position the view shows the rows the whole table has there", async () => {
  const held = arrivals(150, 1000);
  const cases = [
    // [name, settings, what the user did after the first data]
    ["held alerts, plain", {}, () => {}],
    ["grouped, one group expanded", {}, (page) => groupAndExpand(page)],
    ["sorted by price, ascending", {}, (page) => page.document.querySelector('th[data-sort="price"]').click()],
    ["arrivals on top of held alerts", {}, (page) => emitAll(page, arrivals(120))],
    ["arrivals past the table's rows", { max_alerts: 2000 }, (page) => emitAll(page, arrivals(400))],
  ];
  for (const [name, settings, act] of cases) {
    const { whole, windowed, pages } = await pagePair(settings, { get_alerts: held.slice().reverse() });
    for (const page of pages) act(page);
    const full = placed(whole.document.getElementById("alert-tbody"));
    const tbody = windowed.document.getElementById("alert-tbody");
    assert.ok(tbody.rows.length < full.rows.length / 4, `${name}: drawn ${tbody.rows.length} of ${full.rows.length}`);
    for (const scrollTop of [0, 35, 800, 2777, full.height / 2, full.height - VIEW_PX + HEADER_PX]) {
      windowed.scrollTo(scrollTop);
      const drawn = placed(tbody);
      assert.deepEqual(inView(drawn, scrollTop), inView(full, scrollTop), `${name} at ${scrollTop}`);
      assert.equal(drawn.height, full.height, `${name}: scroll height at ${scrollTop}`);
    }
    assert.deepEqual([whole.errors, windowed.errors], [[], []], name);
  }
});

function emitAll(page, alerts) {
  for (const alert of alerts) page.bridge.emit("new-alert", alert);
  page.clock.frame();
}

function groupAndExpand(page) {
  page.document.getElementById("group-alerts").click();
  page.document.querySelector("#alert-tbody .group-expand-icon").click();
}

test("rows drawn by the view keep their clicks, marks and placeholder", async () => {
  const { windowed } = await pagePair({}, { get_alerts: arrivals(200).reverse() });
  const tbody = windowed.document.getElementById("alert-tbody");
  windowed.scrollTo(3000);
  const row = Array.from(tbody.rows).find((r) => r.classList.contains("alert-row-1"));
  row.click();
  assert.deepEqual(windowed.bridge.invoked("fetch_symbol_profile").at(-1).args, { symbol: row.dataset.symbol });

  windowed.scrollTo(0);
  emitAll(windowed, arrivals(3, 500));
  const fresh = Array.from(tbody.rows).filter((r) => r.classList.contains("new-row"));
  assert.equal(fresh.length, 3 + 2 + 2, "three fresh alerts, one with a headline, marked new");
  windowed.clock.advance(1000);
  assert.equal(tbody.querySelectorAll(".new-row").length, 0, "the marks go after a second");

  windowed.bridge.answer("clear_alerts", null);
  windowed.document.getElementById("clear-btn").click();
  await windowed.settle();
  assert.deepEqual(
    Array.from(tbody.rows, (r) => r.textContent.trim()),
    ["No alerts yetWaiting for alerts..."],
  );
  assert.deepEqual(windowed.errors, []);
});

test("a burst leaves the view as the same arrivals one frame each leave it", async () => {
  const cases = [
    // [name, settings, arrivals, where the view stands, what the user did first]
    ["at the top", { max_alerts: 1000 }, 300, 0, () => {}],
    ["scrolled down, held list cut", { max_alerts: 120 }, 300, 2500, () => {}],
    ["past the table's rows", { max_alerts: 2000 }, 700, 9000, () => {}],
    ["grouped", { max_alerts: 1000 }, 300, 1200, (page) => groupAndExpand(page)],
  ];
  for (const [name, settings, n, scrollTop, before] of cases) {
    const answers = { get_alerts: arrivals(200, 5000).reverse() };
    const single = await loadPage({ settings, answers, beforeMain: standInLayout });
    const batch = await loadPage({ settings, answers, beforeMain: standInLayout });
    for (const page of [single, batch]) {
      before(page);
      page.scrollTo(scrollTop);
    }
    for (const alert of arrivals(n)) {
      single.bridge.emit("new-alert", alert);
      single.clock.frame();
    }
    emitAll(batch, arrivals(n));
    for (const page of [single, batch]) page.clock.advance(1000);
    const view = (page) => {
      const tbody = page.document.getElementById("alert-tbody");
      return { rows: inView(placed(tbody), scrollTop), html: tbody.innerHTML };
    };
    assert.deepEqual(view(batch), view(single), name);
    assert.ok(batch.document.getElementById("alert-tbody").rows.length < 60, `${name}: only the view's rows drawn`);
    assert.deepEqual([single.errors, batch.errors], [[], []], name);
  }
});

test("a flood fills the rows the view let go instead of making new ones", async () => {
  const page = await loadPage({ settings: { max_alerts: 1000 }, beforeMain: standInLayout });
  const made = { count: 0 };
  const create = page.document.createElement.bind(page.document);
  page.document.createElement = (tag, ...rest) => {
    if (String(tag).toLowerCase() === "tr") made.count++;
    return create(tag, ...rest);
  };
  for (let frame = 0; frame < 60; frame++) emitAll(page, arrivals(30, frame * 30));
  // 1,800 alerts of one to three rows each went through the view; a few rows' worth were made.
  assert.ok(made.count < 250, `${made.count} rows made`);
  const fresh = await loadPage({ settings: { max_alerts: 1000 }, beforeMain: standInLayout });
  emitAll(fresh, arrivals(1800));
  fresh.clock.advance(1000);
  page.clock.advance(1000);
  const shown = (doc) => {
    const rows = Array.from(doc.getElementById("alert-tbody").rows).filter((r) => r.dataset.symbol);
    return rows.slice(0, 12).map((r) => r.outerHTML);
  };
  // The rows on screen read as freshly made ones.
  assert.deepEqual(shown(page.document), shown(fresh.document));
  assert.deepEqual([page.errors, fresh.errors], [[], []]);
});
