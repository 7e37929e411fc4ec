// Timings of the alert table in the engine: a full render with max_alerts held alerts, and a burst of
// 1,000 arrivals within one animation frame (plain and grouped).
(function () {
  const handlers = window.pageEngineHandlers;
  const TYPES = [
    "hod_break",
    "lod_break",
    "volume_acceleration",
    "top_reversal",
    "bottom_reversal",
    "squeeze",
    "micro_squeeze",
    "fade_entry",
    "hod_reversal",
    "lod_bounce",
    "open_momentum",
  ];
  const NOW = Date.now();

  function makeAlerts(n, seed) {
    const list = [];
    for (let i = 0; i < n; i++) {
      const k = i + seed;
      const news = k % 7 === 0;
      list.push({
        timestamp: new Date(NOW - k * 1000).toISOString(),
        bar_timestamp: null,
        symbol: `S${k % 150}`,
        alert_type: TYPES[k % TYPES.length],
        alert_type_code: "H",
        price: 1 + (k % 97) / 3,
        move_percent: (k % 21) - 10,
        volume: 120000,
        volume_display: "120K",
        volume_ratio: (k % 9) * 0.8,
        tier_display: "ABC"[k % 3],
        details: "d",
        country: "US",
        float_display: "5.0M",
        float_shares: (k % 13) * 4e6,
        reverse_split_date: k % 11 === 0 ? new Date(NOW - k * 86400000).toISOString() : null,
        company_name: "Company",
        sector: "Tech",
        industry: null,
        data_source: "live",
        break_count: k % 6,
        acceleration_ratio: (k % 8) * 0.9,
        reversal_signals: k % 5 === 0 ? ["RSI", "Wick"] : null,
        has_breaking_news: news,
        news_headline: news ? `Headline number ${k} about <something> & more` : null,
        breaking_news_keywords: news ? ["FDA", "AI", "Crypto", "Merger"] : null,
        latest_news_ts: news ? new Date(NOW - k * 60000).toISOString() : null,
      });
    }
    return list;
  }

  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const layout = () => document.body.offsetHeight;

  // The frame callbacks, timed with the layout they cause; a burst's frame is their sum.
  let frameMs = 0;
  const requestFrame = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) =>
    requestFrame((time) => {
      const start = performance.now();
      callback(time);
      layout();
      frameMs += performance.now() - start;
    });

  const byId = (id) => document.getElementById(id);
  // A full render of the table without a change of choices: the "All" time button.
  const fullRender = () => document.querySelector('.time-btn[data-range="0"]').click();
  const setGrouping = (on) => {
    if (byId("group-alerts").checked !== on) byId("group-alerts").click();
  };

  // The page keeps at most its stored max_alerts (1000 in the stand-in bridge).
  window.pageEngineRun = async function ([maxAlerts = 1000, rounds = 7]) {
    await window.pageEngineStarted();
    for (const alert of makeAlerts(maxAlerts, 0).reverse()) handlers["new-alert"](alert);
    await frame();
    const rows = () => byId("alert-tbody").rows.length;
    const lines = [`WebKitGTK ${navigator.userAgent.match(/AppleWebKit\/[\d.]+/)}, median of ${rounds}, times in ms`];

    for (const grouped of [false, true]) {
      setGrouping(grouped);
      const script = [];
      const total = [];
      for (let r = 0; r < rounds; r++) {
        await frame();
        const start = performance.now();
        fullRender();
        const drawn = performance.now();
        layout();
        script.push(drawn - start);
        total.push(performance.now() - start);
      }
      lines.push(
        `full render, ${maxAlerts} alerts held${grouped ? ", grouped" : ""}: script ${median(script).toFixed(1)}, ` +
          `with layout ${median(total).toFixed(1)} (${rows()} rows in the document)`,
      );
    }

    for (const grouped of [false, true]) {
      const arrivals = [];
      const frames = [];
      for (let r = 0; r < rounds; r++) {
        setGrouping(grouped);
        fullRender();
        layout();
        await frame();
        const burst = makeAlerts(1000, 100000 + r * 1000);
        frameMs = 0;
        const start = performance.now();
        for (const alert of burst) handlers["new-alert"](alert);
        arrivals.push(performance.now() - start);
        await frame();
        frames.push(frameMs);
      }
      lines.push(
        `burst of 1000 arrivals in one frame${grouped ? ", grouped" : ""}: arrivals ${median(arrivals).toFixed(1)}, ` +
          `frame with layout ${median(frames).toFixed(1)}, total ${(median(arrivals) + median(frames)).toFixed(1)} ` +
          `(${rows()} rows in the document)`,
      );
    }
    return lines.join("\n");
  };
})();
