// Alerts per second through handle_incoming_alert, and the time of one cache write of 100
// alerts, each beside a peer measured in the same run.
#include "shell_fixture.hpp"
#include "store/alert_store.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>

using namespace ossivane_gui;
using namespace ossivane_gui::testing;

namespace {

// Builds n rows cycling through 50 symbols and three tiers, each with its own timestamp, company,
// float and headline so that no two payloads are alike; for example, i = 52 gives "SYM2" with tier
// 52 % 3 = 1.
std::vector<AlertRow> sample_alerts(int n) {
    std::vector<AlertRow> rows;
    for (int i = 0; i < n; ++i) {
        auto r = make_alert("SYM" + std::to_string(i % 50),
                            static_cast<ossivane_core::AlertTier>(i % 3), 1'765'700'000 + i);
        r.company_name = "Company " + std::to_string(i);
        r.float_shares = 12'000'000 + i;
        r.news_headline = "Headline for alert " + std::to_string(i);
        rows.push_back(std::move(r));
    }
    return rows;
}

void BM_HandleIncomingAlert(benchmark::State& state) {
    AlertList alerts;
    SharedSettings settings{RuntimeSettings{}};
    ossivane_core::Notify wake;
    std::size_t bytes = 0;
    std::size_t events = 0;
    // Sums payload sizes and counts events so that emitted output is consumed and the event total
    // can be reported beside the items processed.
    EmitEvent emit = [&](std::string_view, std::string payload) {
        bytes += payload.size();
        ++events;
    };
    const auto rows = sample_alerts(256);
    std::size_t i = 0;
    for (auto _ : state) {
        // The mask cycles through the 256 prepared rows without a bounds check, which holds only
        // because exactly 256 rows were built (a power of two).
        handle_incoming_alert(rows[i++ & 255], emit, alerts, settings, wake);
    }
    // Keeps the byte total observable so the emit work inside the loop is not optimized away.
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations());
    state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_HandleIncomingAlert);

// Peer: the payload alone (one write_alert_row per alert), the floor of the admission path.
void BM_WriteAlertRowOnly(benchmark::State& state) {
    const auto rows = sample_alerts(256);
    std::size_t i = 0;
    for (auto _ : state) {
        std::string out;
        // A fresh string each iteration means every timed write starts from an empty buffer, as
        // the admission path's payload does.
        ossivane_core::write_alert_row(rows[i++ & 255], out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteAlertRowOnly);

void BM_WriteAlertCache100(benchmark::State& state) {
    TempFolder dir;
    AlertList alerts;
    // The 100 rows are built once, before timing, so only the cache write is measured.
    for (auto& r : sample_alerts(100)) {
        alerts.rows.push_back(r);
    }
    const auto path = dir.file("alert_cache.json");
    for (auto _ : state) {
        // Each iteration rewrites the same path with the same 100 rows.
        write_alert_cache(path, alerts);
    }
}
BENCHMARK(BM_WriteAlertCache100)->Unit(benchmark::kMicrosecond);

// Peer: the same bytes written with a plain non-atomic fopen/fwrite/fclose.
void BM_PlainWrite100(benchmark::State& state) {
    TempFolder dir;
    std::string text;
    const auto rows = sample_alerts(100);
    // Serialized once outside the loop, so the timed part is only open, write and close of this
    // many bytes.
    ossivane_core::write_alert_rows(rows, text);
    const auto path = dir.file("plain.json");
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    // Reports the file size, so the two write benchmarks can be compared at the same byte count.
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_PlainWrite100)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
