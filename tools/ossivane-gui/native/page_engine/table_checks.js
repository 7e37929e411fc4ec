// Checks of the alert table that only the engine can answer: its date parser and local times, its
// number formats and collation, and the rows built from record text. Run with TZ set to
// America/New_York. Prints "ok name" or "FAIL name: detail" per check, then a summary.
(function () {
  const check = window.pageEngineCheck;

  window.pageEngineRun = async function () {
    await window.pageEngineStarted();
    const format = await import("./pure/format.js");
    const { sortAlerts } = await import("./pure/alert_view.js");
    check("time zone", Intl.DateTimeFormat().resolvedOptions().timeZone, "America/New_York");

    const times = [
      ["2026-03-10T04:05:07Z", "00:05:07", "2026-03-10 00:05:07"],
      ["2026-03-10T04:05:07.123Z", "00:05:07", "2026-03-10 00:05:07"],
      ["2026-03-10T04:05:07.123456Z", "00:05:07", "2026-03-10 00:05:07"],
      ["2026-03-10T04:05:07.123456789+00:00", "00:05:07", "2026-03-10 00:05:07"],
      ["2026-03-10T23:59:59-04:00", "23:59:59", "2026-03-10 23:59:59"],
      ["2026-01-02T03:04:05Z", "22:04:05", "2026-01-01 22:04:05"],
      ["not a time", "Invalid Date", ""],
    ];
    for (const [text, time, dateTime] of times) {
      check(`formatTime ${text}`, format.formatTime(text), time);
      check(`formatDateTime ${text}`, format.formatDateTime(text), dateTime);
    }
    check("split date at 00:00 UTC is the day before", format.formatReverseSplitDate("2026-02-20T00:00:00Z"), "02/19");

    check(
      "fixed decimals round the stored double",
      [(-0.04).toFixed(1), (1.005).toFixed(2), (-2.25).toFixed(1), (0).toFixed(1)],
      ["-0.0", "1.00", "-2.3", "0.0"],
    );

    const types = [
      "volume_acceleration",
      "top_reversal",
      "squeeze",
      "open_momentum",
      "micro_squeeze",
      "lod_break",
      "lod_bounce",
      "hod_reversal",
      "hod_break",
      "fade_entry",
      "bottom_reversal",
    ];
    check(
      "type sort by wire name",
      sortAlerts(
        types.map((alert_type) => ({ alert_type })),
        "type",
        "asc",
      ).map((a) => a.alert_type),
      [
        "bottom_reversal",
        "fade_entry",
        "hod_break",
        "hod_reversal",
        "lod_bounce",
        "lod_break",
        "micro_squeeze",
        "open_momentum",
        "squeeze",
        "top_reversal",
        "volume_acceleration",
      ],
    );

    const hostile = {
      timestamp: "2026-03-10T14:00:00Z",
      symbol: '<img src=x id="s">',
      alert_type: "hod_break",
      alert_type_code: "H",
      price: 12.5,
      move_percent: -0.04,
      volume: 1,
      volume_display: "<b>1K</b>",
      volume_ratio: 2,
      tier_display: 'a" x="1',
      // Split so the inlined check script does not end at it.
      details: "<script>x()<" + "/script>",
      country: '"><i>',
      company_name: 'Acme "Best" <Corp> & Co',
      sector: "<em>S</em>",
      industry: null,
      data_source: "live",
      has_breaking_news: true,
      news_headline: '<a href="x">read</a>',
      breaking_news_keywords: ["<u>k</u>"],
      news_sentiment: 0.7,
      latest_news_ts: null,
    };
    window.pageEngineHandlers["new-alert"](hostile);
    await new Promise((resolve) => requestAnimationFrame(() => resolve()));
    const rows = Array.from(document.querySelectorAll("#alert-tbody tr")).filter(
      (row) => row.dataset.symbol === hostile.symbol,
    );
    check(
      "three rows for the hostile alert",
      rows.map((row) => row.className),
      ['tier-a" x="1 alert-row-1 new-row', 'tier-a" x="1 alert-row-2 new-row', 'tier-a" x="1 alert-row-3 new-row'],
    );
    const tags = new Set(rows.flatMap((row) => Array.from(row.querySelectorAll("*"), (el) => el.tagName)));
    check("no element from record text", [...tags].sort(), ["DIV", "SPAN", "TD"]);
    check("symbol shown literally", rows[0].cells[2].textContent.startsWith(hostile.symbol), true);
    check(
      "company and its tooltip literal",
      [
        rows[1].querySelector(".company-name").textContent,
        rows[1].querySelector(".company-name").getAttribute("title"),
      ],
      [hostile.company_name, hostile.company_name],
    );
    check("headline literal", rows[2].cells[1].textContent, `\u26A1 ${hostile.news_headline}`);
    check("news icon colour set inline", rows[0].querySelector(".news-icon").style.color, "rgb(34, 197, 94)");
    check("move of -0.04", rows[0].querySelector(".move").textContent, "-0.0%");

    return window.pageEngineReport(`page engine checks`);
  };
})();
