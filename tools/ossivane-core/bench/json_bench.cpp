// Reading and writing realistic alert records: our validating reader, which fills records,
// against rapidjson's and simdjson's plain parse (a tree) of the same texts. Runs shuffled and
// repeated by default; the machine load is printed before and after.
#include "records/alert_row.hpp"
#include "json/json_reader.hpp"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#if OSSIVANE_BENCH_SIMDJSON
#include <simdjson.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace ossivane_core;

namespace {

std::vector<AlertRow> make_rows(std::size_t n) {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> unit(0, 1);
    const char* symbols[] = {"AAPL", "TSLA", "NVDA", "AMD", "GME", "BRK.B", "SOUN", "MARA"};
    const char* countries[] = {"US", "CN", "IL", "CA"};
    std::vector<AlertRow> rows;
    for (std::size_t i = 0; i < n; ++i) {
        AlertRow r;
        std::int64_t t = 1714570200 + std::int64_t(i) * 37;
        r.timestamp = to_local({t, std::uint32_t(rng() % 1000) * 1'000'000});
        if (i % 3)
            r.bar_timestamp = to_local({t - t % 5, 0});
        r.symbol = symbols[i % 8];
        const auto& type = ALERT_TYPES[i % ALERT_TYPES.size()];
        r.alert_type = AlertType(i % ALERT_TYPES.size());
        r.alert_type_code = type.code;
        r.alert_type_display = std::string(type.display);
        r.price = std::round(unit(rng) * 50000) / 100;
        r.move_amount = std::round(unit(rng) * 500) / 100;
        r.move_percent = unit(rng) * 30;
        r.volume = std::int64_t(rng() % 5'000'000);
        r.volume_display = std::to_string(r.volume / 1000) + "K";
        r.volume_ratio = unit(rng) * 12;
        r.tier = AlertTier(i % 3);
        r.tier_display = std::string("Tier ") + std::string(ALERT_TIER_NAMES[i % 3]);
        r.details = "Broke high of day at " + std::to_string(r.price) + " on rising volume";
        if (i % 4) {
            r.country = countries[i % 4];
            r.float_display = "12.3M";
            r.float_shares = std::int64_t(rng() % 100'000'000);
            r.short_percent = unit(rng) * 40;
            r.market_cap_display = "$1.2B";
            r.company_name = "Company Number " + std::to_string(i % 97) + " Inc.";
            r.sector = "Technology";
            r.industry = "Semiconductors";
            r.data_source = "polygon";
        }
        if (i % 10 == 0)
            r.reverse_split_date = UtcDateTime{t - 86400 * 90, 0};
        r.recommendation = Recommendation(i % 3);
        r.confidence_score = unit(rng);
        if (i % 2) {
            r.historical_win_rate = unit(rng);
            r.sample_size = std::int32_t(rng() % 500);
        }
        r.reasoning = {"Volume 3.2x average", "Clean break of resistance", "Sector strength"};
        if (i % 5 == 0)
            r.reversal_signals = {"RSI divergence"};
        if (i % 7 == 0) {
            r.breaking_news_keywords = {"FDA", "approval"};
            r.has_breaking_news = true;
            r.news_sentiment = float(unit(rng));
            r.latest_news_ts = "2024-05-01T13:00:00Z";
            r.news_headline = "Company receives FDA approval for \"new\" drug";
        }
        r.subscription_type = "premium";
        r.break_count = std::uint32_t(rng() % 20);
        r.acceleration_ratio = unit(rng) * 5;
        r.break_velocity = unit(rng);
        r.move_from_close = unit(rng) * 60 - 10;
        r.session_volume = std::int64_t(rng() % 80'000'000);
        r.session_volume_display = "45.2M";
        r.vwap_distance_pct = unit(rng) * 8 - 4;
        rows.push_back(std::move(r));
    }
    return rows;
}

struct Corpus {
    std::vector<AlertRow> rows;
    std::vector<std::string> texts; // one record per text, as stream payloads arrive
    std::string cache;              // the whole list, as the alert cache file
    std::size_t text_bytes = 0;
#if OSSIVANE_BENCH_SIMDJSON
    std::vector<simdjson::padded_string> padded_texts; // simdjson reads padded input
    simdjson::padded_string padded_cache;
#endif

    Corpus() {
        ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
        ::tzset();
        rows = make_rows(2000);
        for (const auto& r : rows) {
            std::string s;
            write_alert_row(r, s);
            text_bytes += s.size();
            texts.push_back(std::move(s));
        }
        write_alert_rows(rows, cache);
#if OSSIVANE_BENCH_SIMDJSON
        for (const auto& t : texts)
            padded_texts.emplace_back(t);
        padded_cache = simdjson::padded_string(cache);
#endif
    }
};

const Corpus& corpus() {
    static const Corpus c;
    return c;
}

void BM_OursReadRecords(benchmark::State& state) {
    const auto& c = corpus();
    for (auto _ : state) {
        for (const auto& t : c.texts) {
            auto r = parse_alert_row(t);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * c.text_bytes));
    state.SetItemsProcessed(std::int64_t(state.iterations() * c.texts.size()));
}

void BM_RapidjsonParseRecords(benchmark::State& state) {
    const auto& c = corpus();
    for (auto _ : state) {
        for (const auto& t : c.texts) {
            rapidjson::Document d;
            d.Parse(t.data(), t.size());
            benchmark::DoNotOptimize(d.HasParseError());
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * c.text_bytes));
    state.SetItemsProcessed(std::int64_t(state.iterations() * c.texts.size()));
}

void BM_OursReadCache(benchmark::State& state) {
    const auto& c = corpus();
    for (auto _ : state) {
        auto r = parse_alert_rows(c.cache);
        if (!r)
            state.SkipWithError(r.error().text().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * c.cache.size()));
    state.SetItemsProcessed(std::int64_t(state.iterations() * c.rows.size()));
}

void BM_RapidjsonParseCache(benchmark::State& state) {
    const auto& c = corpus();
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse(c.cache.data(), c.cache.size());
        benchmark::DoNotOptimize(d.HasParseError());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * c.cache.size()));
    state.SetItemsProcessed(std::int64_t(state.iterations() * c.rows.size()));
}

#if OSSIVANE_BENCH_SIMDJSON
void BM_SimdjsonParseRecords(benchmark::State& state) {
    const auto& c = corpus();
    simdjson::dom::parser parser;
    for (auto _ : state) {
        for (const auto& t : c.padded_texts) {
            auto doc = parser.parse(t);
            benchmark::DoNotOptimize(doc.error());
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * c.text_bytes));
    state.SetItemsProcessed(std::int64_t(state.iterations() * c.texts.size()));
}

void BM_SimdjsonParseCache(benchmark::State& state) {
    const auto& c = corpus();
    simdjson::dom::parser parser;
    for (auto _ : state) {
        auto doc = parser.parse(c.padded_cache);
        if (doc.error())
            state.SkipWithError("simdjson failed");
        benchmark::DoNotOptimize(doc.error());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * c.cache.size()));
    state.SetItemsProcessed(std::int64_t(state.iterations() * c.rows.size()));
}
#endif

// Our generic held value (what envelopes and REST answers use) against the same parse.
void BM_OursHeldValueCache(benchmark::State& state) {
    const auto& c = corpus();
    for (auto _ : state) {
        auto v = parse_value(c.cache);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * c.cache.size()));
    state.SetItemsProcessed(std::int64_t(state.iterations() * c.rows.size()));
}

void BM_OursWriteCache(benchmark::State& state) {
    const auto& c = corpus();
    std::string out;
    for (auto _ : state) {
        out.clear();
        write_alert_rows(c.rows, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * c.cache.size()));
    state.SetItemsProcessed(std::int64_t(state.iterations() * c.rows.size()));
}

void BM_RapidjsonWriteCache(benchmark::State& state) {
    const auto& c = corpus();
    rapidjson::Document d;
    d.Parse(c.cache.data(), c.cache.size());
    for (auto _ : state) {
        rapidjson::StringBuffer buf;
        rapidjson::Writer<rapidjson::StringBuffer> w(buf);
        d.Accept(w);
        benchmark::DoNotOptimize(buf.GetString());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * c.cache.size()));
    state.SetItemsProcessed(std::int64_t(state.iterations() * c.rows.size()));
}

} // namespace

BENCHMARK(BM_OursReadRecords);
BENCHMARK(BM_RapidjsonParseRecords);
BENCHMARK(BM_OursReadCache);
BENCHMARK(BM_RapidjsonParseCache);
#if OSSIVANE_BENCH_SIMDJSON
BENCHMARK(BM_SimdjsonParseRecords);
BENCHMARK(BM_SimdjsonParseCache);
#endif
BENCHMARK(BM_OursHeldValueCache);
BENCHMARK(BM_OursWriteCache);
BENCHMARK(BM_RapidjsonWriteCache);

namespace {

void print_load(const char* when) {
    std::ifstream in("/proc/loadavg");
    std::string load;
    std::getline(in, load);
    std::printf("load %s: %s (%u cores)\n", when, load.c_str(),
                std::thread::hardware_concurrency());
    std::fflush(stdout);
}

} // namespace

// By default 9 repetitions in shuffled order, medians and spread only; arguments given override.
int main(int argc, char** argv) {
    std::string reps = "--benchmark_repetitions=9";
    std::string shuffle = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    std::vector<char*> args{argv[0], reps.data(), shuffle.data(), aggregates.data()};
    args.insert(args.end(), argv + 1, argv + argc);
    int n = int(args.size());
    print_load("before");
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_load("after");
    return 0;
}
