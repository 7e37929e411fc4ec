// Alerts per second and send-to-event latency of the two alert-stream clients over loopback:
// each iteration wakes the test server to send a batch of Alert messages and waits until the
// client has handed every one of them to the event channel. Batch 1 gives the latency of one alert,
// batch 256 the throughput. QUIC and WebSocket run in the same program, so their figures compare.

#include "quic_test_server.hpp"
#include "runtime/log.hpp"
#include "runtime/runtime.hpp"
#include "streams/quic_consumer.hpp"
#include "streams/ws_consumer.hpp"
#include "test_certs.hpp"
#include "ws_test_server.hpp"

#include <benchmark/benchmark.h>

#include <thread>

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

// One client task and the bench thread draining its events.
struct Client {
    Runtime rt{2};
    Receiver<ConsumerEvent> events;
    WatchSender<bool> stop;
    TaskHandle task;

    template <typename Start> explicit Client(Start start) {
        auto [tx, rx] = make_channel<ConsumerEvent>(EVENT_CHANNEL_CAPACITY);
        events = std::move(rx);
        auto [stop_tx, stop_rx] = make_watch(false);
        stop = std::move(stop_tx);
        task = spawn_task(rt.executor(), start(std::move(tx), std::move(stop_rx)));
    }
    ~Client() {
        stop.send(true);
        task.abort();
        rt.stop_and_join();
    }
    void take(std::size_t n) {
        for (std::size_t got = 0; got < n;) {
            if (events.try_receive()) {
                ++got;
            } else {
                std::this_thread::yield();
            }
        }
    }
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
    client.take(1); // Connected
    for (auto _ : state) {
        go->notify_one();
        client.take(batch);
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
    client.take(1); // Connected
    server.wait_upgraded(0);
    for (auto _ : state) {
        std::vector<WsStep> steps(batch, WsStep::text(ALERT));
        server.play(0, std::move(steps));
        client.take(batch);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
}

} // namespace

BENCHMARK(BM_QuicAlerts)->Arg(1)->Arg(256)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WebSocketAlerts)->Arg(1)->Arg(256)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
