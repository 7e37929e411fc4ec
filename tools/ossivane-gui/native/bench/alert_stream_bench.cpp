// Alerts per second from a loopback WebSocket server through the WebSocket client and the alert
// supervisor into the alert store (up to "new-alert"), beside a peer that only reads the same
// frames off the connection; and the latency from the server's send to "new-alert" at 1,000
// alerts per second (median and 99th percentile, with the rate the sends achieved). The same two
// figures over QUIC, through the QUIC client and the same supervisor and store. The load is
// printed before and after.
#include "quic_test_server.hpp"
#include "stream_samples.hpp"
#include "streams/alert_supervisor.hpp"
#include "streams/ws_connection.hpp"
#include "test_certs.hpp"
#include "ws_test_server.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>

using namespace ossivane_gui;
using ossivane_core::testing::QuicServerSession;
using ossivane_core::testing::QuicTestServer;
using ossivane_core::testing::WsPlan;
using ossivane_core::testing::WsStep;
using ossivane_core::testing::WsTestServer;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t BATCH = 20000;
template <typename T = void> using Task = ossivane_core::Task<T>;

// Counts "new-alert" events and notes when each arrived; the bench thread is woken only once the
// count it waits for is reached, not for every alert.
struct AlertSink {
    std::mutex m;
    std::condition_variable cv;
    std::size_t alerts = 0;
    std::size_t wanted = 0;
    std::vector<Clock::time_point> times;

    EmitEvent emitter() {
        return [this](std::string_view name, std::string) {
            if (name != "new-alert") {
                return;
            }
            auto now = Clock::now();
            bool reached;
            {
                std::lock_guard lock(m);
                ++alerts;
                times.push_back(now);
                reached = alerts == wanted;
            }
            if (reached) {
                cv.notify_all();
            }
        };
    }
    void wait_for(std::size_t count) {
        std::unique_lock lock(m);
        wanted = count;
        cv.wait(lock, [&] { return alerts >= count; });
    }
};

// Server, supervisor and real client, with a store that keeps every alert and plays no sound.
struct Pipeline {
    explicit Pipeline(WsTestServer& server)
        : Pipeline({server.url("/api/ws/alerts"), "ws", "", "bench-key"}) {
        server.wait_upgraded(0);
    }
    explicit Pipeline(QuicTestServer& server) : Pipeline({"", "quic", server.url(), "bench-key"}) {
        server.wait_until([&] { return !server.records().empty(); });
    }
    explicit Pipeline(AlertConsumerConfig config) {
        RuntimeSettings settings;
        settings.max_alerts = 1'000'000'000;
        settings.audio_alerts = false;
        auto [shutdown_tx, shutdown_rx] = ossivane_core::make_watch(false);
        shutdown = std::move(shutdown_tx);
        auto [control_tx, control_rx] = ossivane_core::make_channel<AlertConsumerConfig>(1);
        control = std::move(control_tx);
        AlertSupervisorParts parts;
        parts.emit = sink.emitter();
        parts.alerts = std::make_shared<AlertList>();
        parts.settings = std::make_shared<SharedSettings>(settings);
        parts.cache_wake = std::make_shared<ossivane_core::Notify>();
        parts.connected = std::make_shared<SharedFlag>();
        parts.client_executor = runtime.executor();
        task = ossivane_core::spawn_task(
            runtime.executor(), alert_consumer_supervisor(std::move(config), std::move(shutdown_rx),
                                                          std::move(control_rx), std::move(parts)));
    }
    ~Pipeline() {
        shutdown.send(true);
        task.wait_blocking();
        runtime.stop_and_join();
    }
    ossivane_core::Runtime runtime{2};
    AlertSink sink;
    ossivane_core::WatchSender<bool> shutdown;
    ossivane_core::Sender<AlertConsumerConfig> control;
    ossivane_core::TaskHandle task;
};

std::string batch_alert(std::size_t i) {
    return ossivane_core::testing::alert_message("SYM" + std::to_string(i % 500), "A");
}

std::string alert_batch(std::size_t count) {
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) {
        bytes += ossivane_core::testing::server_frame(0x1, batch_alert(i));
    }
    return bytes;
}

// The latency runs' schedule: send i is due at start + i periods, so a late wake-up is made up
// by the sends after it instead of lowering the rate. After a stall the late send and at most
// CATCH_UP more go back to back; the schedule slips by whatever lies beyond, so a stall is not
// followed by a burst that the latency figures would count as the pipeline's own delay.
class Pacer {
  public:
    static constexpr std::size_t CATCH_UP = 2;
    explicit Pacer(Clock::duration period) : period_(period) {}

    // When the next send is due; the first is due at once.
    Clock::time_point next() {
        const Clock::time_point now = Clock::now();
        if (sends_ == 0) {
            start_ = now;
        }
        Clock::time_point due = start_ + period_ * static_cast<std::int64_t>(sends_);
        const Clock::duration behind = now - due;
        const Clock::duration allowed = period_ * static_cast<std::int64_t>(CATCH_UP);
        if (behind > allowed) {
            start_ += behind - allowed;
            slipped_ += behind - allowed;
            due = now - allowed;
        }
        ++sends_;
        return due;
    }
    double slipped_ms() const {
        return std::chrono::duration<double, std::milli>(slipped_).count();
    }

  private:
    Clock::duration period_;
    Clock::time_point start_;
    std::size_t sends_ = 0;
    Clock::duration slipped_{0};
};

constexpr auto LATENCY_PERIOD = std::chrono::milliseconds(1);
constexpr std::size_t LATENCY_COUNT = 3000;

std::string latency_alert(std::size_t i) {
    return ossivane_core::testing::alert_message("LAT" + std::to_string(i % 500), "A");
}

// Median, 99th percentile and maximum of send-to-"new-alert", the rate the server kept and how
// far its schedule slipped.
void latency_counters(benchmark::State& state, const std::vector<Clock::time_point>& sent,
                      AlertSink& sink, const Pacer& pacer) {
    std::vector<double> micros;
    {
        std::lock_guard lock(sink.m);
        for (std::size_t i = 0; i < sent.size() && i < sink.times.size(); ++i) {
            micros.push_back(
                std::chrono::duration<double, std::micro>(sink.times[i] - sent[i]).count());
        }
    }
    if (micros.size() < 2) {
        state.SkipWithError("no latency samples");
        return;
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["max_us"] = micros.back();
    state.counters["rate_per_s"] =
        static_cast<double>(sent.size() - 1) /
        std::chrono::duration<double>(sent.back() - sent.front()).count();
    state.counters["slipped_ms"] = pacer.slipped_ms();
}

// A QUIC server whose connection sends the alerts of `make` one stream each: `count` of them at
// each wake-up of `go`, at once or on the pacer's schedule, noting when each left.
struct QuicAlertServer {
    QuicAlertServer(std::size_t count, std::string (*make)(std::size_t), Pacer* pacer = nullptr) {
        ossivane_core::testing::trust_test_ca();
        server.set_script([this, count, make, pacer](QuicServerSession& s) -> Task<void> {
            co_await s.read_auth_line();
            s.reply("{\"status\":\"ok\"}\n");
            for (;;) {
                co_await go->notified();
                for (std::size_t i = 0; i < count; ++i) {
                    if (pacer != nullptr) {
                        const Clock::time_point due = pacer->next();
                        if (due > Clock::now()) {
                            co_await ossivane_core::sleep_for(due - Clock::now());
                        }
                    }
                    {
                        std::lock_guard lock(m);
                        sent_at.push_back(Clock::now());
                    }
                    co_await s.send_message(make(i));
                }
            }
        });
    }
    std::vector<Clock::time_point> sent() {
        std::lock_guard lock(m);
        return sent_at;
    }
    std::shared_ptr<ossivane_core::Notify> go = std::make_shared<ossivane_core::Notify>();
    std::mutex m;
    std::vector<Clock::time_point> sent_at;
    QuicTestServer server;
};

// Each iteration has the server send BATCH alerts and waits until the store took them all.
void run_batches(benchmark::State& state, Pipeline& pipeline, const std::function<void()>& send) {
    std::size_t expected = 0;
    for (auto _ : state) {
        expected += BATCH;
        send();
        pipeline.sink.wait_for(expected);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(expected));
    state.counters["lost"] = static_cast<double>(expected - pipeline.sink.alerts);
}

void BM_AlertsThroughClientSupervisorAndStore(benchmark::State& state) {
    WsTestServer server;
    Pipeline pipeline(server);
    const std::string batch = alert_batch(BATCH);
    run_batches(state, pipeline, [&] { server.play(0, {WsStep::raw(batch)}); });
}
BENCHMARK(BM_AlertsThroughClientSupervisorAndStore)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// The same alerts over QUIC, one stream each, through the QUIC client, supervisor and store.
void BM_QuicAlertsThroughClientSupervisorAndStore(benchmark::State& state) {
    QuicAlertServer quic(BATCH, batch_alert);
    Pipeline pipeline(quic.server);
    run_batches(state, pipeline, [&] { quic.go->notify_one(); });
}
BENCHMARK(BM_QuicAlertsThroughClientSupervisorAndStore)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// Peer: the same frames read off a connection of the same layer, nothing else done with them.
void BM_PeerFramesReadOnly(benchmark::State& state) {
    WsTestServer server;
    ossivane_core::Runtime runtime(2);
    const std::string batch = alert_batch(BATCH);
    std::mutex m;
    std::condition_variable cv;
    std::size_t frames = 0;
    auto [stop_tx, stop_rx] = ossivane_core::make_watch(false);
    auto reader = [&, stop = std::move(stop_rx)]() mutable -> ossivane_core::Task<void> {
        auto result = co_await ossivane_core::ws_connect(server.url("/"), {});
        auto& conn = result.value();
        for (;;) {
            std::size_t which = co_await ossivane_core::first_ready(
                ossivane_core::Order::Fixed, stop.changed_alt(), conn->readable());
            if (which == 0) {
                co_return;
            }
            benchmark::DoNotOptimize(conn->take_item());
            {
                std::lock_guard lock(m);
                ++frames;
            }
            cv.notify_all();
        }
    };
    auto task = ossivane_core::spawn_task(runtime.executor(), reader());
    server.wait_upgraded(0);
    std::size_t expected = 0;
    for (auto _ : state) {
        expected += BATCH;
        server.play(0, {WsStep::raw(batch)});
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return frames >= expected; });
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(expected));
    stop_tx.send(true);
    task.wait_blocking();
}
BENCHMARK(BM_PeerFramesReadOnly)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Paced on the server's own thread, as the QUIC run is: each wait asks the pacer when it is
// reached.
void BM_LatencyAt1000AlertsPerSecond(benchmark::State& state) {
    WsTestServer server;
    Pipeline pipeline(server);
    Pacer pacer(LATENCY_PERIOD);
    std::vector<WsStep> steps;
    for (std::size_t i = 0; i < LATENCY_COUNT; ++i) {
        steps.push_back(WsStep::wait_until([&pacer] { return pacer.next(); }));
        steps.push_back(WsStep::text(latency_alert(i)));
    }
    for (auto _ : state) {
        server.play(0, steps);
        pipeline.sink.wait_for(LATENCY_COUNT);
    }
    latency_counters(state, server.session(0).sent_at, pipeline.sink, pacer);
}
BENCHMARK(BM_LatencyAt1000AlertsPerSecond)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_QuicLatencyAt1000AlertsPerSecond(benchmark::State& state) {
    Pacer pacer(LATENCY_PERIOD);
    QuicAlertServer quic(LATENCY_COUNT, latency_alert, &pacer);
    Pipeline pipeline(quic.server);
    for (auto _ : state) {
        quic.go->notify_one();
        pipeline.sink.wait_for(LATENCY_COUNT);
    }
    latency_counters(state, quic.sent(), pipeline.sink, pacer);
}
BENCHMARK(BM_QuicLatencyAt1000AlertsPerSecond)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

void print_load(const char* when) {
    std::printf("load %s: ", when);
    std::fflush(stdout);
    (void)std::system("uptime");
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    print_load("before");
    benchmark::RunSpecifiedBenchmarks();
    print_load("after");
    benchmark::Shutdown();
    return 0;
}
