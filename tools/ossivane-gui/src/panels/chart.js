// The dossier's candle chart, refreshed while the dossier is open, and the hover preview of an
// alert row's candles. The charting library is a plain script ahead of the modules:
// window.LightweightCharts is only reached when drawing.
import { holdRow, releaseRow } from "../renderers/alert_table.js";
import { invoke } from "../base/bridge.js";
import {
  candlePoints,
  convertBars,
  localOffsetSeconds,
  nearestCandleTime,
  previewPosition,
  rightOffsetBars,
  volumePoints,
} from "../pure/chart_data.js";
import { isNonEmpty, isNumber } from "../pure/format.js";
import { alertTbody, chartPreview, dossierChart, dossierChartStatus, dossierPanel } from "../base/page_elements.js";
import { state } from "../base/state.js";

const CHART_REFRESH_MS = 5000;
const CHART_BAR_LIMIT = 1000;
const PREVIEW_BAR_LIMIT = 120;
const PREVIEW_REST_MS = 500;
const CANDLE_COLORS = {
  upColor: "#26a69a",
  borderUpColor: "#26a69a",
  wickUpColor: "#26a69a",
  downColor: "#ef5350",
  borderDownColor: "#ef5350",
  wickDownColor: "#ef5350",
};
const ALERT_COLOR = "#ff9800";

let chartInstance = null;
let chartCandleSeries = null;
let chartVolumeSeries = null;
let chartTimeframe = "5s";
let chartRefreshInterval = null;
let chartAlertTimestamp = null;
let chartAlertPrice = null;
let chartPreviewInstance = null;
let chartPreviewHoverTimer = null;
// First loads are numbered; destroying the chart moves the number on, so a late first load is dropped.
let chartGeneration = 0;
// Refreshes are numbered; an answer older than one already shown is dropped.
let chartRefreshSeq = 0;
let chartRefreshShown = 0;
// Numbers the preview fetches; ending the preview moves it on.
let chartPreviewRequest = 0;
// The chart whose first frame has drawn. The library fits the view in its next frame; until then
// its time scale holds a view of its own, which a refresh must not keep: on a loaded machine the
// first frame can come after the first refresh.
let chartDrawn = null;

// The alert the dossier was opened from, marked on its chart: its time and price, or none.
export function setChartAlert(alertTimestamp, alertPrice) {
  chartAlertTimestamp = isNonEmpty(alertTimestamp) ? String(alertTimestamp) : null;
  chartAlertPrice = isNumber(alertPrice) ? alertPrice : null;
}

function stopChartRefresh() {
  if (chartRefreshInterval !== null) clearInterval(chartRefreshInterval);
  chartRefreshInterval = null;
}

export function destroyChart() {
  chartGeneration++;
  stopChartRefresh();
  if (chartInstance !== null) {
    try {
      chartInstance.remove();
    } catch (error) {
      console.error("Failed to remove chart:", error);
    }
  }
  chartInstance = null;
  chartCandleSeries = null;
  chartVolumeSeries = null;
}

function createChart() {
  destroyChart();
  const charts = window.LightweightCharts;
  chartInstance = charts.createChart(dossierChart, {
    layout: { background: { type: "solid", color: "#131722" }, textColor: "#9B9EA3", attributionLogo: false },
    grid: { vertLines: { color: "#1E222D" }, horzLines: { color: "#1E222D" } },
    crosshair: { mode: charts.CrosshairMode.Normal },
    // Only whole price labels: one half outside the pane's top would be cut.
    rightPriceScale: { borderColor: "#2B2B43", entireTextOnly: true },
    timeScale: {
      borderColor: "#2B2B43",
      timeVisible: chartTimeframe !== "D",
      secondsVisible: chartTimeframe === "5s",
      // The oldest bar's time label is moved inside the pane, not cut at its left edge.
      fixLeftEdge: true,
      // Fitting a thousand bars into a narrow dossier keeps them all in view.
      minBarSpacing: 0.1,
    },
  });
  chartCandleSeries = chartInstance.addCandlestickSeries({ ...CANDLE_COLORS });
  chartVolumeSeries = chartInstance.addHistogramSeries({
    color: "#26a69a",
    priceFormat: { type: "volume" },
    priceScaleId: "",
  });
  chartInstance.priceScale("").applyOptions({ scaleMargins: { top: 0.8, bottom: 0 } });
}

function startChartRefresh() {
  stopChartRefresh();
  chartRefreshInterval = setInterval(() => {
    if (state.dossierSymbol !== null) loadChart(state.dossierSymbol, true);
  }, CHART_REFRESH_MS);
}

function chartFailed(error) {
  dossierChartStatus.textContent = "Failed to load chart data";
  console.error("Failed to load chart:", error);
}

export async function loadChart(symbol, isRefresh = false) {
  if (!isNonEmpty(symbol)) return;
  const timeframe = chartTimeframe;
  const generation = isRefresh ? chartGeneration : ++chartGeneration;
  const chart = chartInstance;
  const refresh = isRefresh ? ++chartRefreshSeq : 0;
  if (!isRefresh) dossierChartStatus.textContent = "Loading...";

  let bars;
  try {
    bars = await invoke("fetch_candles", { symbol, timeframe, limit: CHART_BAR_LIMIT });
  } catch (error) {
    if (!isRefresh && generation === chartGeneration && symbol === state.dossierSymbol) chartFailed(error);
    return;
  }

  if (isRefresh) {
    // The dossier, the chart or the timeframe changed meanwhile, or a newer refresh is shown.
    const current = chart !== null && chart === chartInstance && generation === chartGeneration;
    if (!current || symbol !== state.dossierSymbol || timeframe !== chartTimeframe || refresh < chartRefreshShown)
      return;
    if (!Array.isArray(bars) || bars.length === 0) return;
    chartRefreshShown = refresh;
    let range = null;
    try {
      range = chartDrawn === chartInstance ? chartInstance.timeScale().getVisibleLogicalRange() : null;
    } catch {
      range = null;
    }
    try {
      const offset = localOffsetSeconds(new Date());
      const points = convertBars(bars, offset);
      chartCandleSeries.setData(candlePoints(points));
      chartVolumeSeries.setData(volumePoints(points));
      if (range) chartInstance.timeScale().setVisibleLogicalRange(range);
      applyAlertMarker(points, offset);
      dossierChartStatus.textContent = `${bars.length} bars \u00b7 ${timeframe}`;
    } catch {
      // A refresh that cannot be drawn leaves the chart as it was, unreported.
    }
    return;
  }

  // Closed, reopened for another symbol, or overtaken by a newer first load meanwhile.
  if (generation !== chartGeneration || symbol !== state.dossierSymbol) return;
  if (!Array.isArray(bars) || bars.length === 0) {
    dossierChartStatus.textContent = "No bar data available";
    try {
      createChart();
    } catch (error) {
      console.error("Failed to load chart:", error);
    }
    return;
  }
  try {
    createChart();
    const offset = localOffsetSeconds(new Date());
    const points = convertBars(bars, offset);
    chartCandleSeries.setData(candlePoints(points));
    chartVolumeSeries.setData(volumePoints(points));
    fitChart(points.length);
    applyAlertMarker(points, offset);
    if (chartAlertPrice !== null && chartAlertPrice !== 0) {
      chartCandleSeries.createPriceLine({
        price: chartAlertPrice,
        color: ALERT_COLOR,
        lineWidth: 1,
        lineStyle: window.LightweightCharts.LineStyle.Dashed,
        axisLabelVisible: true,
        title: "Alert",
      });
    }
  } catch (error) {
    chartFailed(error);
    return;
  }
  dossierChartStatus.textContent = `${bars.length} bars \u00b7 ${timeframe}`;
  startChartRefresh();
  // Asked after the library asked for its frame, so it runs once that frame has drawn the fitted view.
  const drawing = chartInstance;
  requestAnimationFrame(() => {
    chartDrawn = drawing;
  });
}

// All bars in view, with room right of the newest for its marker text and time label.
function fitChart(count) {
  const scale = chartInstance.timeScale();
  scale.applyOptions({ rightOffset: rightOffsetBars(count, scale.width()) });
  scale.fitContent();
}

function applyAlertMarker(points, offset) {
  const time = nearestCandleTime(points, chartAlertTimestamp, offset);
  if (time === null) return;
  chartCandleSeries.setMarkers([{ time, position: "aboveBar", color: ALERT_COLOR, shape: "arrowDown", text: "ALERT" }]);
}

export function onChartTimeframeClick(event) {
  const button = event.currentTarget;
  for (const other of document.querySelectorAll(".chart-tf-btn")) other.classList.remove("active");
  button.classList.add("active");
  chartTimeframe = button.dataset.tf;
  if (state.dossierSymbol !== null) loadChart(state.dossierSymbol);
}

export function destroyChartPreview() {
  chartPreviewRequest++;
  if (chartPreviewHoverTimer !== null) clearTimeout(chartPreviewHoverTimer);
  chartPreviewHoverTimer = null;
  removePreviewChart();
  chartPreview.style.display = "none";
  releaseRow("preview");
}

function removePreviewChart() {
  if (chartPreviewInstance !== null) {
    try {
      chartPreviewInstance.remove();
    } catch (error) {
      console.error("Chart preview error:", error);
    }
  }
  chartPreviewInstance = null;
}

async function showChartPreview(row, symbol) {
  const request = ++chartPreviewRequest;
  try {
    const bars = await invoke("fetch_candles", { symbol, timeframe: "1m", limit: PREVIEW_BAR_LIMIT });
    // The pointer left, something was clicked, or the table was redrawn without this row (or
    // filled it with another alert) meanwhile.
    if (request !== chartPreviewRequest || !row.isConnected || row.dataset.symbol !== symbol) return;
    if (!Array.isArray(bars) || bars.length === 0) return;
    const { top, left } = previewPosition(row.getBoundingClientRect(), {
      width: window.innerWidth,
      height: window.innerHeight,
    });
    removePreviewChart();
    const title = document.createElement("div");
    title.className = "chart-preview-title";
    title.textContent = `${symbol} (1m)`;
    const area = document.createElement("div");
    area.className = "chart-preview-canvas";
    chartPreview.replaceChildren(title, area);
    chartPreview.style.top = `${top}px`;
    chartPreview.style.left = `${left}px`;
    chartPreview.style.display = "block";
    holdRow("preview", row);
    const charts = window.LightweightCharts;
    chartPreviewInstance = charts.createChart(area, {
      width: 300,
      height: 155,
      layout: {
        background: { type: "solid", color: "#1a1e2e" },
        textColor: "#9B9EA3",
        fontSize: 9,
        attributionLogo: false,
      },
      grid: { vertLines: { color: "#1E222D" }, horzLines: { color: "#1E222D" } },
      rightPriceScale: { borderColor: "#2B2B43", scaleMargins: { top: 0.05, bottom: 0.05 }, entireTextOnly: true },
      timeScale: { borderColor: "#2B2B43", timeVisible: true, secondsVisible: false },
      crosshair: { mode: charts.CrosshairMode.Normal },
      handleScroll: false,
      handleScale: false,
    });
    const series = chartPreviewInstance.addCandlestickSeries({ ...CANDLE_COLORS });
    series.setData(candlePoints(convertBars(bars, localOffsetSeconds(new Date()))));
    chartPreviewInstance.timeScale().fitContent();
  } catch (error) {
    console.error("Chart preview error:", error);
  }
}

function previewRow(event) {
  const row = event.target instanceof Element ? event.target.closest("tr[data-symbol]") : null;
  return row && alertTbody.contains(row) ? row : null;
}

export function onAlertTableMouseOver(event) {
  const row = previewRow(event);
  if (!row) return;
  const symbol = row.dataset.symbol;
  if (!symbol) return;
  if (!dossierPanel.classList.contains("hidden") && state.dossierSymbol === symbol) return;
  if (chartPreviewHoverTimer !== null) clearTimeout(chartPreviewHoverTimer);
  chartPreviewHoverTimer = setTimeout(() => {
    chartPreviewHoverTimer = null;
    showChartPreview(row, symbol);
  }, PREVIEW_REST_MS);
}

export function onAlertTableMouseOut(event) {
  const row = previewRow(event);
  if (!row) return;
  const to = event.relatedTarget;
  if (to instanceof Node && row.contains(to)) return;
  destroyChartPreview();
}
