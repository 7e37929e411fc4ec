// Checks of the page at one window size (the arguments: width, height) that only a real layout can
// answer, with a muted symbol, a full news list and an open dossier: every control of the header,
// the sidebar and the pane headers on screen and uncut by the boxes around it, a table that still
// shows a few alert rows, no text under the version badge at the end of a list, and a dossier chart
// whose labels and alert marker are drawn whole, also when the engine's frames come after the
// chart's first refresh. Run with the charting library (--charts). Prints "ok name" or
// "FAIL name: detail" per check, then a summary.
(function () {
  const check = window.pageEngineCheck;
  const frame = window.pageEngineFrame;
  const wait = window.pageEngineWait;
  const alertRow = window.pageEngineAlertRow;
  // Frames asked for while this holds come 6 s late, timers running meanwhile, as on a machine so
  // loaded that its engine holds frames back: past the dossier chart's first refresh, 5 s on.
  const askFrame = window.requestAnimationFrame.bind(window);
  let framesLate = false;
  window.requestAnimationFrame = (callback) =>
    framesLate ? setTimeout(() => askFrame(callback), 6000) : askFrame(callback);
  const inside = (rect, box) =>
    rect.left >= box.left - 0.5 &&
    rect.top >= box.top - 0.5 &&
    rect.right <= box.right + 0.5 &&
    rect.bottom <= box.bottom + 0.5;
  const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  const nameOf = (el) => el.id || el.textContent.trim() || el.className;
  // The inner box of an element that clips its content (scroll bars left out).
  function clipBox(el) {
    const rect = el.getBoundingClientRect();
    const left = rect.left + el.clientLeft;
    const top = rect.top + el.clientTop;
    return { left, top, right: left + el.clientWidth, bottom: top + el.clientHeight };
  }
  function clippingAncestors(el) {
    const boxes = [];
    for (let up = el.parentElement; up && up !== document.documentElement; up = up.parentElement) {
      const style = getComputedStyle(up);
      if (style.overflowX !== "visible" || style.overflowY !== "visible") boxes.push(up);
    }
    return boxes;
  }
  // Elements holding text of their own, shown inside their scrolled box.
  function textElementsShown(container) {
    const box = clipBox(container);
    return Array.from(container.querySelectorAll("*")).filter(
      (el) =>
        Array.from(el.childNodes).some((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim() !== "") &&
        el.getClientRects().length > 0 &&
        overlaps(el.getBoundingClientRect(), box),
    );
  }

  // A thousand 5-second bars, the dossier's usual load. They end at a fixed time, 21:01 in New York
  // (the checks run in that zone), so that every run draws the same time labels: the clock once put
  // a whole label's edge in the first column by chance. At this time a label falls at the pane's
  // left edge at each window size, where it is cut unless the chart moves it inside.
  const BARS_END = Date.UTC(2026, 11, 15, 2, 1, 0);

  function dossierAnswers(now) {
    const answers = window.pageEngineAnswers;
    answers.fetch_symbol_profile = {
      company_name: "Company",
      sector: "Technology",
      industry: "Software",
      country: "US",
      is_etf: false,
      float_shares: 5000000,
      shares_outstanding: 12345678,
      market_cap: 1500000000,
      shortable_shares: 999,
      last_reverse_split: null,
      last_reverse_split_ratio: null,
      total_alerts: 40,
      total_news: 0,
      first_alert: "2026-01-05T14:30:00Z",
      last_alert: null,
    };
    const history = [];
    for (let i = 0; i < 20; i++)
      history.push({
        timestamp: new Date(now - i * 60000).toISOString(),
        alert_type: "hod_break",
        price: 10,
        percent_move: 1,
        quality_tier: "A",
      });
    answers.fetch_symbol_alerts = { page: 1, pages: 1, total: history.length, alerts: history };
    answers.fetch_symbol_news = { page: 1, pages: 1, total: 0, articles: [] };
    const bars = [];
    for (let i = 0; i < 1000; i++) {
      const base = 10 + Math.sin(i / 60);
      bars.push({
        ts: new Date(BARS_END - 1000 - i * 5000).toISOString(),
        open: base,
        high: base + 0.05,
        low: base - 0.05,
        close: base + 0.02,
        volume: 1000 + i,
      });
    }
    answers.fetch_candles = bars;
  }

  // The chart's canvases by their place: the pane, the price axis right of it, the time axis below.
  function chartCanvases() {
    const canvases = Array.from(document.querySelectorAll("#dossier-chart canvas")).map((canvas) => ({
      canvas,
      rect: canvas.getBoundingClientRect(),
    }));
    const area = ({ rect }) => rect.width * rect.height;
    const pane = canvases.reduce((a, b) => (area(b) > area(a) ? b : a));
    const near = (a, b) => Math.abs(a - b) < 1;
    const pick = (test) => canvases.filter((c) => test(c.rect) && area(c) > 0).map((c) => c.canvas);
    return {
      pane: pick((r) => near(r.left, pane.rect.left) && near(r.top, pane.rect.top)),
      price: pick((r) => near(r.left, pane.rect.right) && near(r.top, pane.rect.top)),
      time: pick((r) => near(r.left, pane.rect.left) && near(r.top, pane.rect.bottom)),
    };
  }
  // Pixels of the canvases laid over each other (the library draws on two layers per part).
  function pixels(canvases) {
    const { width, height } = canvases[0];
    const layers = canvases.map((canvas) => canvas.getContext("2d").getImageData(0, 0, width, height).data);
    return {
      width,
      height,
      at(x, y) {
        const i = (y * width + x) * 4;
        for (let n = layers.length - 1; n >= 0; n--) if (layers[n][i + 3] > 0) return layers[n].slice(i, i + 3);
        return [0, 0, 0];
      },
    };
  }
  const isLabelText = ([r, g, b]) => r > 90 && g > 90 && b > 90;
  const isAlertOrange = ([r, g, b]) => r > 180 && g > 80 && g < 200 && b < 90;
  function count(image, xs, ys, test) {
    let n = 0;
    for (const x of xs) for (const y of ys) if (test(image.at(x, y))) n++;
    return n;
  }
  const range = (from, to) => Array.from({ length: Math.max(0, to - from) }, (_, i) => from + i);

  function checkChart(prefix) {
    const parts = chartCanvases();
    check(
      prefix + "chart has a pane, a price axis and a time axis",
      [parts.pane, parts.price, parts.time].map((p) => p.length > 0),
      [true, true, true],
    );
    if (!parts.pane.length || !parts.price.length || !parts.time.length) return;

    const time = pixels(parts.time);
    const band = range(6, time.height);
    // A label moved inside the pane may start in the second column; a cut one runs through the first.
    const edges = [0, time.width - 1];
    check(prefix + "time labels drawn", count(time, range(0, time.width), band, isLabelText) > 0, true);
    check(
      prefix + "no time label cut at the chart's sides",
      edges.filter((x) => count(time, [x], band, isLabelText) > 0),
      [],
    );

    const price = pixels(parts.price);
    const rows = [0, 1, price.height - 2, price.height - 1];
    check(
      prefix + "price labels drawn",
      count(price, range(2, price.width), range(0, price.height), isLabelText) > 0,
      true,
    );
    check(
      prefix + "no price label cut at the chart's top or bottom",
      count(price, range(2, price.width), rows, isLabelText),
      0,
    );

    // The alert's price line crosses the whole pane; the marker's text must not reach a side.
    const pane = pixels(parts.pane);
    // The line crosses the whole pane; its title's box stops short of the pane's right side.
    const lineRows = new Set(
      range(0, pane.height).filter((y) => count(pane, range(0, pane.width), [y], isAlertOrange) > pane.width / 4),
    );
    const markerRows = range(0, pane.height).filter((y) => !lineRows.has(y));
    check(prefix + "alert marker drawn", count(pane, range(0, pane.width), markerRows, isAlertOrange) > 0, true);
    const sides = [0, pane.width - 1];
    check(prefix + "alert marker whole inside the pane", count(pane, sides, markerRows, isAlertOrange), 0);
  }

  function checkUnderBadge(name, container) {
    container.scrollTop = container.scrollHeight;
    const badge = document.getElementById("version-badge").getBoundingClientRect();
    const covered = textElementsShown(container)
      .filter((el) => overlaps(el.getBoundingClientRect(), badge))
      .map((el) => el.textContent.trim());
    check(name, covered, []);
  }

  window.pageEngineRun = async function ([width, height]) {
    await window.pageEngineStarted();
    const now = Date.now();
    dossierAnswers(now);
    for (let i = 39; i >= 0; i--) window.pageEngineHandlers["new-alert"](alertRow(`S${i}`, now - 1000 - i * 1000));
    for (let i = 199; i >= 0; i--)
      window.pageEngineHandlers["new-news"]({
        article_id: `n${i}`,
        source: "Benzinga",
        symbols: ["S1"],
        headline: `Headline ${i}`,
        summary: null,
        url: null,
        author: null,
        timestamp: new Date(now - i * 60000).toISOString(),
        created_at: null,
      });
    const rowOf = (symbol) => document.querySelector(`#alert-tbody tr[data-symbol="${symbol}"]`);
    const rightClick = (row) => {
      const rect = row.getBoundingClientRect();
      const at = { bubbles: true, cancelable: true, clientX: rect.left + 20, clientY: rect.top + 5 };
      row.dispatchEvent(new MouseEvent("contextmenu", at));
    };
    // Opens S1's dossier and checks its chart once settled, the check names beginning with `prefix`.
    async function openChart(prefix, late = false) {
      rightClick(rowOf("S1"));
      framesLate = late;
      document.getElementById("ctx-symbol-details").click();
      const status = document.getElementById("dossier-chart-status");
      const canvases = () => Array.from(document.querySelectorAll("#dossier-chart canvas"));
      // Closing the dossier removes its chart: canvases again are the new chart's.
      const drawn = await wait(
        `${prefix}dossier chart drawn`,
        () => status.textContent === "1000 bars \u00b7 5s" && canvases().length > 0,
        () => `the status reads ${JSON.stringify(status.textContent)}, ${canvases().length} canvases`,
      );
      framesLate = false;
      // The library paints a canvas once it has sized its bitmap to the canvas's box; it sizes its axes
      // on its first paint and paints again at their sizes. Settled: every canvas painted at its box,
      // and the sizes kept for five frames.
      const atItsBox = (c) =>
        Math.abs(c.width - c.clientWidth * devicePixelRatio) <= 1 &&
        Math.abs(c.height - c.clientHeight * devicePixelRatio) <= 1;
      const sizes = () => canvases().map((c) => `${c.width}x${c.height} in ${c.clientWidth}x${c.clientHeight}`);
      let last = "";
      let steady = 0;
      const settled = await wait(
        `${prefix}dossier chart settled`,
        () => {
          const now = sizes().join();
          steady = now === last && canvases().every(atItsBox) ? steady + 1 : 0;
          last = now;
          return canvases().length > 0 && steady >= 5;
        },
        () => `canvases (bitmap in box): ${sizes().join(", ") || "none"}; ${steady} frames steady`,
      );
      if (drawn && settled) checkChart(prefix);
    }
    const drawnSymbols = () =>
      `rows drawn for ${JSON.stringify(Array.from(document.querySelectorAll("#alert-tbody tr[data-symbol]"), (row) => row.dataset.symbol))}`;
    await wait("rows drawn", () => rowOf("S3") && rowOf("S1"), drawnSymbols);
    rightClick(rowOf("S3"));
    document.getElementById("ctx-mute").click();
    const unmute = document.getElementById("unmute-all-btn");
    await wait(
      "a symbol muted",
      () => unmute.textContent === "Unmute (1)" && !rowOf("S3"),
      () => `the button reads ${JSON.stringify(unmute.textContent)}, S3 ${rowOf("S3") ? "still drawn" : "gone"}`,
    );
    await frame();
    check("window size", [innerWidth, innerHeight], [width, height]);
    const screen = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };

    // Reachable: on screen, and inside every box that clips it, once each scrolled box around it
    // has scrolled to it.
    const controls = document.querySelectorAll(
      ".header button, .header input, .header label, .symbol-sidebar button, .symbol-sidebar input, " +
        ".symbol-sidebar label, .pane-header button, .pane-header input, .pane-header label",
    );
    const shownControls = Array.from(controls).filter((el) => el.getClientRects().length > 0);
    const unreachable = [];
    const cut = [];
    const userCannotScroll = (value) => value === "hidden" || value === "clip";
    for (const el of shownControls) {
      el.scrollIntoView({ block: "nearest", inline: "nearest" });
      // A script may scroll a box that hides its overflow; the user cannot, so it stays at 0.
      for (const box of clippingAncestors(el)) {
        const style = getComputedStyle(box);
        if (userCannotScroll(style.overflowX)) box.scrollLeft = 0;
        if (userCannotScroll(style.overflowY)) box.scrollTop = 0;
      }
      const rect = el.getBoundingClientRect();
      if (!inside(rect, screen)) unreachable.push(nameOf(el));
      else if (clippingAncestors(el).some((box) => !inside(rect, clipBox(box)))) cut.push(nameOf(el));
    }
    check("every control reachable", unreachable, []);
    check("no control cut by a box around it", cut, []);
    for (const box of document.querySelectorAll(".symbol-sidebar, .table-container")) box.scrollTop = 0;
    check(
      "Settings button on screen",
      inside(document.getElementById("settings-btn").getBoundingClientRect(), screen),
      true,
    );

    const table = document.querySelector(".table-container").getBoundingClientRect();
    const visible = {
      left: table.left,
      top: table.top,
      right: table.right,
      bottom: Math.min(table.bottom, innerHeight),
    };
    const shown = Array.from(document.querySelectorAll("#alert-tbody tr.alert-row-1")).filter((row) =>
      inside(row.getBoundingClientRect(), visible),
    ).length;
    check("at least three alerts fully in view", shown >= 3 ? "yes" : `${shown} in ${JSON.stringify(visible)}`, "yes");
    const panes = document.getElementById("bottom-panes").getBoundingClientRect();
    check("bottom panes on screen", inside(panes, screen), true);
    checkUnderBadge("no news text under the version badge at the list's end", document.getElementById("news-list"));

    await openChart("");
    checkUnderBadge("no dossier text under the version badge at its end", document.querySelector(".dossier-body"));
    // Opened again with the frames late: the chart shows the view its first frame fits.
    document.getElementById("dossier-close").click();
    await openChart("frames late: ", true);

    return window.pageEngineReport(`layout checks ${width}x${height}`);
  };
})();
