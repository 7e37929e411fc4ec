// Alerts per second and one-alert latency of the two alert-stream clients over loopback, in one
// run: each iteration wakes the test server to send a batch of Alert messages and waits until
// the client has handed every one of them to the event channel. Batch 1 gives the latency of one
// alert (server wake-up to event), batch 256 the throughput. The machine load is printed before
// and after, and the QUIC figures are summed up beside WebSocket's at the end.
//   ossivane_quic_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true

#include "quic_test_server.hpp"
#include "runtime/channel.hpp"
#include "runtime/log.hpp"
#include "runtime/watch.hpp"
#include "streams/quic_consumer.hpp"
#include "streams/ws_consumer.hpp"
#include "test_certs.hpp"
#include "ws_test_server.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>

using namespace ossivane_core;
using namespace ossivane_core::testing;

namespace {

const std::string ALERT =
    R"({"type":"Alert","data":{"timestamp":"2024-05-01T13:30:00-04:00","symbol":"ABCD",)"
    R"("alert_type":"hod_break","alert_type_code":"H","alert_type_display":"HOD Break",)"
    R"("price":12.34,"move_amount":0.56,"move_percent":4.75,"volume":1234567,)"
    R"("volume_display":"1.2M","volume_ratio":3.5,"tier":"A","tier_display":"Tier A",)"
    R"("details":"New high of day on rising volume","country":"US","float_shares":12000000,)"
    R"("recommendation":"TAKE","confidence_score":0.82,"reasoning":["volume","trend"]}})";

// A bench that gets no events for this long has hung.
constexpr auto STALL_LIMIT = std::chrono::seconds(30);

// One client task, and a task on the same run time counting its events, as the supervisor
// would take them; the bench thread sleeps until the count it waits for is reached.
class Client {
  public:
    template <typename Start> explicit Client(Start start) {
        auto [tx, rx] = make_channel<ConsumerEvent>(EVENT_CHANNEL_CAPACITY);
        auto [stop_tx, stop_rx] = make_watch(false);
        stop_ = std::move(stop_tx);
        counter_ = spawn_task(rt_.executor(), count(std::move(rx)));
        task_ = spawn_task(rt_.executor(), start(std::move(tx), std::move(stop_rx)));
    }
    ~Client() {
        // Both tasks end before the run time goes: a frame destroyed with it would wake the other.
        stop_.send(true);
        task_.abort();
        task_.wait_blocking();
        counter_.abort();
        counter_.wait_blocking();
        rt_.stop_and_join();
    }
    // Waits for `n` more events; false when they do not come.
    bool take(std::uint64_t n) {
        std::unique_lock lock(m_);
        wanted_ += n;
        return cv_.wait_for(lock, STALL_LIMIT, [&] { return seen_ >= wanted_; });
    }

  private:
    Task<void> count(Receiver<ConsumerEvent> events) {
        while (co_await events.receive()) {
            std::uint64_t n = 1;
            while (events.try_receive()) {
                ++n;
            }
            bool reached;
            {
                std::lock_guard lock(m_);
                seen_ += n;
                reached = seen_ >= wanted_;
            }
            if (reached) {
                cv_.notify_one();
            }
        }
    }

    Runtime rt_{2};
    WatchSender<bool> stop_;
    TaskHandle task_, counter_;
    std::mutex m_;
    std::condition_variable cv_;
    std::uint64_t seen_ = 0, wanted_ = 0;
};

void quiet() {
    set_log_sink([](LogLevel, std::string_view, std::string_view) {});
}

void BM_QuicAlerts(benchmark::State& state) {
    quiet();
    trust_test_ca();
    const auto batch = static_cast<std::size_t>(state.range(0));
    // The session's script sends a batch at each wake-up, so the bench thread never waits on it.
    auto go = std::make_shared<Notify>();
    QuicTestServer server;
    server.set_script([go, batch](QuicServerSession& s) -> Task<void> {
        co_await s.read_auth_line();
        s.reply("{\"status\":\"ok\"}\n");
        for (;;) {
            co_await go->notified();
            for (std::size_t i = 0; i < batch; ++i) {
                co_await s.send_message(ALERT);
            }
        }
    });
    Client client([&](Sender<ConsumerEvent> tx, WatchReceiver<bool> stop) {
        return quic_consumer::run(server.url(), std::string("bench"), std::move(tx),
                                  std::move(stop));
    });
    if (!client.take(1)) { // Connected
        state.SkipWithError("no connection");
        return;
    }
    for (auto _ : state) {
        go->notify_one();
        if (!client.take(batch)) {
            state.SkipWithError("alerts stopped coming");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
}

void BM_WebSocketAlerts(benchmark::State& state) {
    quiet();
    const auto batch = static_cast<std::size_t>(state.range(0));
    WsTestServer server;
    Client client([&](Sender<ConsumerEvent> tx, WatchReceiver<bool> stop) {
        return ws_consumer::run(server.url("/api/ws/alerts"), std::move(tx), std::move(stop));
    });
    if (!client.take(1)) { // Connected
        state.SkipWithError("no connection");
        return;
    }
    server.wait_upgraded(0);
    for (auto _ : state) {
        std::vector<WsStep> steps(batch, WsStep::text(ALERT));
        server.play(0, std::move(steps));
        if (!client.take(batch)) {
            state.SkipWithError("alerts stopped coming");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
}

// The console table, then QUIC beside WebSocket from the medians of every run of each.
class SideBySide : public benchmark::ConsoleReporter {
  public:
    SideBySide() : ConsoleReporter(OO_None) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            // Single runs, or only their medians when the aggregates alone are reported.
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if ((r.run_type != Run::RT_Iteration && !median) || r.error_occurred) {
                continue;
            }
            auto& f = figures_[r.run_name.function_name + "/" + r.run_name.args];
            f.micros.push_back(r.GetAdjustedRealTime());
            if (auto it = r.counters.find("items_per_second"); it != r.counters.end()) {
                f.rates.push_back(it->second.value);
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto line = [&](const char* what, const std::string& args, bool rate) {
            auto q = figures_.find("BM_QuicAlerts/" + args);
            auto w = figures_.find("BM_WebSocketAlerts/" + args);
            if (q == figures_.end() || w == figures_.end()) {
                return;
            }
            const double qv = median(rate ? q->second.rates : q->second.micros);
            const double wv = median(rate ? w->second.rates : w->second.micros);
            GetOutputStream() << std::flush;
            std::printf("%s: QUIC %.1f%s, WebSocket %.1f%s, QUIC/WebSocket %.2f\n", what,
                        rate ? qv / 1000 : qv, rate ? "k alerts/s" : " us", rate ? wv / 1000 : wv,
                        rate ? "k alerts/s" : " us", rate ? qv / wv : wv / qv);
        };
        line("Throughput, batches of 256 (median)", "256", true);
        line("One-alert latency (median; ratio as speed)", "1", false);
    }

  private:
    struct Figures {
        std::vector<double> rates, micros;
    };
    static double median(std::vector<double> v) {
        if (v.empty()) {
            return 0;
        }
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    std::map<std::string, Figures> figures_;
};

void print_load(const char* when) {
    std::printf("load %s: ", when);
    std::fflush(stdout);
    (void)std::system("uptime");
}

} // namespace

BENCHMARK(BM_QuicAlerts)->Arg(1)->Arg(256)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WebSocketAlerts)->Arg(1)->Arg(256)->UseRealTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    print_load("before");
    SideBySide reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_load("after");
    benchmark::Shutdown();
    return 0;
}
