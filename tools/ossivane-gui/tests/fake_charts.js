"use strict";
// A recording stand-in for the charting library's global LightweightCharts. Everything the page hands
// over is copied through JSON, so tests compare plain data of their own realm. setData refuses what
// the real library draws wrongly without a word: times out of order, repeated or not numbers.

function plain(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

class FakeSeries {
  constructor(kind, options) {
    this.kind = kind;
    this.options = plain(options);
    this.data = null;
    this.setDataCalls = 0;
    this.markers = null;
    this.priceLines = [];
  }

  setData(data) {
    for (let i = 0; i < data.length; i++) {
      if (typeof data[i].time !== "number" || !Number.isFinite(data[i].time)) {
        throw new Error(`bad time at ${i}: ${data[i].time}`);
      }
      if (i > 0 && data[i].time <= data[i - 1].time) throw new Error(`times out of order at ${i}`);
    }
    this.data = plain(data);
    this.setDataCalls++;
  }

  setMarkers(markers) {
    this.markers = plain(markers);
  }

  createPriceLine(options) {
    this.priceLines.push(plain(options));
    return {};
  }
}

class FakeChart {
  constructor(container, options) {
    this.container = container;
    this.options = plain(options);
    // The id of the nearest element with one at creation: the container may leave the page later.
    const home = container.closest("[id]");
    this.home = home ? home.id : null;
    this.series = [];
    this.removed = false;
    this.fitted = 0;
    this.range = null;
    this.rangeReads = 0;
    this.rangesSet = [];
    this.scaleOptions = {};
    this.timeOptions = {};
    // Like the library: the chart puts its own element into the container.
    this.element = container.ownerDocument.createElement("div");
    this.element.className = "fake-chart";
    container.append(this.element);
  }

  addCandlestickSeries(options) {
    const series = new FakeSeries("candles", options);
    this.series.push(series);
    return series;
  }

  addHistogramSeries(options) {
    const series = new FakeSeries("histogram", options);
    this.series.push(series);
    return series;
  }

  priceScale(id) {
    return { applyOptions: (options) => (this.scaleOptions[id] = plain(options)) };
  }

  timeScale() {
    return {
      width: () => 600,
      applyOptions: (options) => Object.assign(this.timeOptions, plain(options)),
      fitContent: () => this.fitted++,
      getVisibleLogicalRange: () => {
        this.rangeReads++;
        return this.range === null ? null : { ...this.range };
      },
      setVisibleLogicalRange: (range) => {
        this.rangesSet.push(plain(range));
        this.range = plain(range);
      },
    };
  }

  remove() {
    this.removed = true;
    this.element.remove();
  }

  candles() {
    return this.series.find((s) => s.kind === "candles");
  }

  volume() {
    return this.series.find((s) => s.kind === "histogram");
  }
}

function fakeCharts() {
  const charts = [];
  const api = {
    createChart(container, options) {
      const chart = new FakeChart(container, options);
      charts.push(chart);
      return chart;
    },
    CrosshairMode: { Normal: 0, Magnet: 1 },
    LineStyle: { Solid: 0, Dotted: 1, Dashed: 2 },
  };
  return {
    api,
    charts,
    // Charts drawn into the container with this id, oldest first.
    in: (id) => charts.filter((chart) => chart.home === id),
    live: () => charts.filter((chart) => !chart.removed),
  };
}

module.exports = { fakeCharts };
