// Stand-in bridge for the page in the engine runs: answers the start-up calls, records every call
// (window.pageEngineCalls) and keeps the event handlers (window.pageEngineHandlers);
// window.pageEngineStarted() resolves once start-up has made its last call and settled.
(function () {
  const handlers = (window.pageEngineHandlers = {});
  const calls = (window.pageEngineCalls = []);
  const answers = {
    get_version: "engine",
    get_alerts: [],
    get_connection_status: { connected: true, protocol: "WebSocket" },
    get_pattern_connection_status: true,
    get_news_connection_status: true,
    get_settings: { max_alerts: 1000, float_color_scheme: "green-cyan-red", volume_color_scheme: "orange-magenta" },
    fetch_recent_alerts: [],
    fetch_recent_news: [],
    update_settings: null,
  };
  window.pageEngineAnswers = answers;
  window.ossivaneBridge = {
    invoke(name, args) {
      calls.push({ name, args });
      return Promise.resolve(name in answers ? JSON.parse(JSON.stringify(answers[name])) : null);
    },
    listen(name, handler) {
      handlers[name] = handler;
      return Promise.resolve(() => {});
    },
  };
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

  // The check scripts' tools: check records "ok name" or "FAIL name: detail" (any FAIL fails the
  // run), report returns the lines with a summary; until waits for a condition, frame by frame, at
  // most limitMs, and answers whether it held; wait does the same and records it as a check that
  // says, when it fails, what it saw. A wait also ends when the run's time is up (the runner sets
  // window.pageEngineEnd, in performance.now() time, and cuts the run off a little later), so a run
  // of many waits fails with what it saw before its test's own time limit.
  const results = [];
  // Far above what a state takes on a loaded machine, where the engine may hold frames back for
  // tens of seconds.
  const WAIT_MS = 120000;
  window.pageEngineCheck = (name, actual, expected) => {
    const a = JSON.stringify(actual);
    const e = JSON.stringify(expected);
    results.push(a === e ? `ok ${name}` : `FAIL ${name}: got ${a}, expected ${e}`);
  };
  window.pageEngineReport = (title) => {
    const passed = results.filter((line) => line.startsWith("ok")).length;
    return results.concat(`${title}: ${passed} passed, ${results.length - passed} failed`).join("\n");
  };
  window.pageEngineFrame = frame;
  const untilEnd = async (condition, end) => {
    while (!condition()) {
      if (performance.now() > end) return false;
      await frame();
    }
    return true;
  };
  const runEnd = () => window.pageEngineEnd ?? Infinity;
  window.pageEngineUntil = (condition, limitMs = WAIT_MS) =>
    untilEnd(condition, Math.min(performance.now() + limitMs, runEnd()));
  window.pageEngineWait = async (name, condition, seen, limitMs = WAIT_MS) => {
    const start = performance.now();
    const cut = runEnd() < start + limitMs;
    const held = await untilEnd(condition, cut ? runEnd() : start + limitMs);
    const waited = `${Math.round((performance.now() - start) / 1000)} s`;
    const why = cut ? `the run's time was up after ${waited}` : `not within ${waited}`;
    results.push(held ? `ok ${name}` : `FAIL ${name}: ${why}; ${seen()}`);
    return held;
  };
  // An alert as the stream brings it, at `time` (ms), with plain values; `more` adds or replaces
  // fields.
  window.pageEngineAlertRow = (symbol, time, more = {}) => ({
    timestamp: new Date(time).toISOString(),
    symbol,
    alert_type: "hod_break",
    alert_type_code: "H",
    price: 10,
    move_percent: 1,
    volume: 1000,
    volume_display: "1K",
    volume_ratio: 1,
    tier_display: "A",
    details: "",
    country: "US",
    float_display: "5.0M",
    float_shares: 5000000,
    company_name: "Company",
    data_source: "live",
    has_breaking_news: false,
    ...more,
  });
  // Start-up's last call is its poll of the news; a start-up that never gets there fails the run.
  window.pageEngineStarted = async () => {
    const polled = () => calls.some((call) => call.name === "fetch_recent_news");
    if (!(await window.pageEngineUntil(polled))) {
      const made = calls.map((call) => call.name).join(", ") || "none";
      results.push(`FAIL start-up reaches its last call: calls made: ${made}`);
    }
    await frame();
  };
})();
