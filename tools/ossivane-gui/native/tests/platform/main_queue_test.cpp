#include "main_queue.hpp"
#include "main_window.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <glib.h>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <thread>

using namespace ossivane_gui;

namespace {

// Runs the default main context until `done` holds or a minute passes; says whether it held.
template <typename Done> bool run_until(Done done) {
    bool late = false;
    const guint timer = g_timeout_add_seconds(
        60,
        +[](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &late);
    while (!done() && !late) {
        g_main_context_iteration(nullptr, TRUE);
    }
    if (!late) {
        g_source_remove(timer);
    }
    return done();
}

// Runs the default main context for `ms`.
void run_for(int ms) {
    bool over = false;
    g_timeout_add(
        static_cast<guint>(ms),
        +[](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &over);
    while (!over) {
        g_main_context_iteration(nullptr, TRUE);
    }
}

void idle() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// A paced queue whose page takes a batch only when the test says so.
struct SlowPage {
    std::vector<std::string> batches;
    std::shared_ptr<MainQueue> queue;
    explicit SlowPage(MainQueue::AlertLimit limit = {}, std::size_t batches_out = 1)
        : queue(MainQueue::create([this](std::string b) { batches.push_back(std::move(b)); },
                                  batches_out, std::move(limit))) {}
    // The page takes the batch it holds; the next one goes out.
    void take() {
        queue->delivered();
        idle();
    }
};

std::string pair(const std::string& name, const std::string& payload) {
    return "[\"" + name + "\"," + payload + "]";
}
std::string skipped(const std::string& name, std::uint64_t count) {
    return pair("events-skipped",
                "{\"name\":\"" + name + "\",\"count\":" + std::to_string(count) + "}");
}

} // namespace

TEST(MainQueue, EventsAndJobsKeepEmissionOrderAcrossThreads) {
    std::vector<std::string> seen;
    auto queue = MainQueue::create([&](std::string batch) { seen.push_back("E" + batch); });
    constexpr int COUNT = 200;
    std::thread worker([&] {
        for (int i = 0; i < COUNT; ++i) {
            queue->post_event("new-alert", "{\"i\":" + std::to_string(i) + "}");
            queue->post_event("connection-status", "");
            if (i % 50 == 49) {
                queue->post(
                    [&seen, i] { seen.push_back(std::string(1, 'J').append(std::to_string(i))); });
            }
        }
    });
    worker.join();
    ASSERT_TRUE(run_until([&] { return !seen.empty() && seen.back() == "J199"; }));
    std::string all;
    for (const std::string& s : seen) {
        all += s;
    }
    // Rebuild the expected stream: the events between two jobs come as one batch.
    std::string expected;
    std::string batch;
    for (int i = 0; i < COUNT; ++i) {
        batch += (batch.empty() ? "[" : ",");
        batch += "[\"new-alert\",{\"i\":" + std::to_string(i) + "}],[\"connection-status\",null]";
        if (i % 50 == 49) {
            expected += "E" + batch + "]J" + std::to_string(i);
            batch.clear();
        }
    }
    EXPECT_EQ(all, expected);
}

TEST(MainQueue, ManyThreadsEachKeepTheirOwnOrder) {
    std::vector<std::pair<int, int>> seen;
    std::atomic<int> jobs_done{0};
    auto queue = MainQueue::create([](std::string) {});
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                queue->post([&seen, &jobs_done, t, i] {
                    seen.emplace_back(t, i);
                    ++jobs_done;
                });
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }
    ASSERT_TRUE(run_until([&] { return jobs_done.load() == 2000; }));
    std::vector<int> next(4, 0);
    for (const auto& [t, i] : seen) {
        EXPECT_EQ(i, next[t]++) << "thread " << t;
    }
}

TEST(MainQueue, ClosedQueueDropsEverything) {
    int delivered = 0;
    auto queue = MainQueue::create([&](std::string) { ++delivered; });
    queue->post_event("x", "1");
    queue->close();
    queue->post_event("y", "2");
    queue->post([&] { ++delivered; });
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(delivered, 0);
}

TEST(MainQueue, CloseSurvivesADroppedJobThatPostsWhenDestroyed) {
    // Like an unanswered command: the job's last owner posts a reply as it goes.
    auto queue = MainQueue::create([](std::string) {});
    struct PostsOnDestruction {
        std::shared_ptr<MainQueue> queue;
        ~PostsOnDestruction() {
            queue->post([] {});
        }
    };
    auto guard = std::make_shared<PostsOnDestruction>();
    guard->queue = queue;
    queue->post([guard] {});
    guard.reset();
    queue->close(); // returns: no deadlock on the queue's own lock
    int delivered = 0;
    queue->post([&] { ++delivered; });
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(delivered, 0);
}

// A page slower than the stream: while one batch is with it, nothing else goes (no line of calls
// grows), everything posted meanwhile comes as one batch, and a job stays behind earlier events.
TEST(MainQueue, PacedQueueHoldsOneBatchOutstandingAndKeepsOrder) {
    std::vector<std::string> seen;
    int outstanding = 0;
    int most_outstanding = 0;
    auto queue = MainQueue::create(
        [&](std::string batch) {
            seen.push_back(std::move(batch));
            most_outstanding = std::max(most_outstanding, ++outstanding);
        },
        true);
    const auto idle = [] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    };
    queue->post_event("a", "1");
    idle();
    ASSERT_EQ(seen, std::vector<std::string>{"[[\"a\",1]]"});
    for (int i = 0; i < 1000; ++i) {
        queue->post_event("b", std::to_string(i));
    }
    queue->post([&] { seen.push_back("J"); });
    queue->post_event("c", "2");
    idle();
    EXPECT_EQ(seen.size(), 1u) << "nothing more goes while the page holds a batch";

    --outstanding;
    queue->delivered();
    idle();
    ASSERT_EQ(seen.size(), 2u) << "the job waits behind the events posted before it";
    EXPECT_EQ(std::count(seen[1].begin(), seen[1].end(), '"'), 2000);
    EXPECT_EQ(seen[1].rfind("[[\"b\",0],", 0), 0u);

    --outstanding;
    queue->delivered();
    idle();
    EXPECT_EQ(seen, (std::vector<std::string>{seen[0], seen[1], "J", "[[\"c\",2]]"}));
    EXPECT_EQ(most_outstanding, 1);
}

// With two batches allowed out, the next one leaves while the page holds a small first one; once
// both are out, or a big one is, the rest waits and is cut as before, replies still go first, and
// order holds throughout.
TEST(MainQueue, SecondBatchLeavesWhileThePageHoldsTheFirst) {
    std::vector<std::string> seen;
    auto queue = MainQueue::create([&](std::string b) { seen.push_back(std::move(b)); }, 2,
                                   [] { return std::size_t{2}; });
    queue->post_event("new-alert", "0");
    idle();
    queue->post_event("new-alert", "1");
    idle();
    ASSERT_EQ(seen, (std::vector<std::string>{"[" + pair("new-alert", "0") + "]",
                                              "[" + pair("new-alert", "1") + "]"}))
        << "the second batch does not wait for the page's answer to the first";

    for (int i = 2; i <= 6; ++i) {
        queue->post_event("new-alert", std::to_string(i));
    }
    queue->post([&] { seen.push_back("job"); });
    queue->post_event("connection-status", "true");
    queue->post_reply([&] { seen.push_back("reply"); });
    idle();
    ASSERT_EQ(seen.size(), 3u) << "two batches out: only the reply runs";
    EXPECT_EQ(seen[2], "reply");

    queue->delivered();
    idle();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[3], "[" + skipped("new-alert", 3) + "," + pair("new-alert", "5") + "," +
                           pair("new-alert", "6") + "]")
        << "what waited leaves as one batch, cut to what the page keeps";

    queue->delivered();
    idle();
    EXPECT_EQ(seen, (std::vector<std::string>{seen[0], seen[1], "reply", seen[3], "job",
                                              "[" + pair("connection-status", "true") + "]"}))
        << "the job behind the events runs once a slot is free, the status right after it";
    queue->post_event("new-alert", "7");
    idle();
    EXPECT_EQ(seen.size(), 6u) << "two out again: the event waits";
    queue->delivered();
    idle();
    EXPECT_EQ(seen.back(), "[" + pair("new-alert", "7") + "]");

    // Beside a batch of many events the page is busy: the next waits, as with one batch out.
    queue->delivered();
    queue->delivered();
    for (std::size_t i = 0; i <= MainQueue::SMALL_BATCH; ++i) {
        queue->post_event("b", std::to_string(i));
    }
    idle();
    ASSERT_EQ(seen.size(), 8u);
    queue->post_event("c", "1");
    idle();
    EXPECT_EQ(seen.size(), 8u) << "one batch out, but a big one";
    queue->delivered();
    idle();
    EXPECT_EQ(seen.back(), "[" + pair("c", "1") + "]");
}

// A page busy with a batch still gets its answers at once; answers keep their order and the events
// and jobs theirs.
TEST(MainQueue, RepliesOvertakeWaitingEventsAndJobs) {
    std::vector<std::string> seen;
    SlowPage page;
    auto& queue = page.queue;
    queue->post_event("new-alert", "0");
    idle();
    ASSERT_EQ(page.batches.size(), 1u);
    queue->post_event("new-alert", "1");
    queue->post([&] { seen.push_back("job"); });
    queue->post_event("connection-status", "2");
    queue->post_reply([&] { seen.push_back("reply 1"); });
    queue->post_reply([&] { seen.push_back("reply 2"); });
    idle();
    EXPECT_EQ(seen, (std::vector<std::string>{"reply 1", "reply 2"}));
    EXPECT_EQ(page.batches.size(), 1u) << "events still wait for the page";

    page.take();
    EXPECT_EQ(page.batches.back(), "[" + pair("new-alert", "1") + "]");
    queue->post_reply([&] { seen.push_back("reply 3"); });
    page.take();
    EXPECT_EQ(seen, (std::vector<std::string>{"reply 1", "reply 2", "reply 3", "job"}));
    EXPECT_EQ(page.batches.back(), "[" + pair("connection-status", "2") + "]");

    // Unpaced too: a reply posted after an event runs before the event's batch.
    std::vector<std::string> order;
    auto unpaced = MainQueue::create([&](std::string b) { order.push_back(b); });
    unpaced->post_event("new-alert", "3");
    unpaced->post_reply([&] { order.push_back("reply"); });
    idle();
    EXPECT_EQ(order, (std::vector<std::string>{"reply", "[" + pair("new-alert", "3") + "]"}));
}

// What waits while the page holds a batch: events the page would cut anyway are counted in one
// skip record at the place of the oldest; every other event stays, in order.
TEST(MainQueue, WaitingEventsAreCutToWhatThePageKeeps) {
    struct Case {
        const char* what;
        std::size_t alert_limit; // what the settings say; 0 means the page's default
        std::vector<std::pair<std::string, std::string>> posted;
        std::vector<std::string> waiting; // the batch after the page takes the first one
    };
    const auto alerts = [](int from, int to) {
        std::vector<std::pair<std::string, std::string>> out;
        for (int i = from; i < to; ++i) {
            out.emplace_back("new-alert", std::to_string(i));
        }
        return out;
    };
    const auto join = [](std::vector<std::pair<std::string, std::string>> a,
                         const std::vector<std::pair<std::string, std::string>>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<Case> cases = {
        {"at the limit nothing is skipped",
         3,
         alerts(0, 3),
         {pair("new-alert", "0"), pair("new-alert", "1"), pair("new-alert", "2")}},
        {"the oldest go; others keep their places",
         3,
         join(join(join(alerts(0, 5), {{"connection-status", "true"}}), alerts(5, 7)),
              join({{"news-context", "{}"}, {"new-news", "{}"}}, alerts(7, 10))),
         {skipped("new-alert", 7), pair("connection-status", "true"), pair("news-context", "{}"),
          pair("new-news", "{}"), pair("new-alert", "7"), pair("new-alert", "8"),
          pair("new-alert", "9")}},
        {"a tone waits once; the first keeps its place",
         3,
         {{"new-alert", "0"},
          {"audio-alert", "null"},
          {"new-alert", "1"},
          {"audio-alert", "null"},
          {"pattern-connection-status", "false"},
          {"audio-alert", "null"}},
         {pair("new-alert", "0"), pair("audio-alert", "null"), pair("new-alert", "1"),
          pair("pattern-connection-status", "false")}},
    };
    // Patterns are cut at 100 whatever the alert limit; news are never cut.
    // The skip record sits where pattern 0 was, before news 0.
    Case patterns{"patterns beyond 100 and all news", 3, {}, {skipped("new-pattern", 5)}};
    for (int i = 0; i < 105; ++i) {
        patterns.posted.emplace_back("new-pattern", std::to_string(i));
        patterns.posted.emplace_back("new-news", std::to_string(i));
        if (i >= 5) {
            patterns.waiting.push_back(pair("new-pattern", std::to_string(i)));
        }
        patterns.waiting.push_back(pair("new-news", std::to_string(i)));
    }
    cases.push_back(patterns);
    // A pattern stream's status is no pattern: however many patterns wait, it keeps its place.
    Case statuses{"pattern statuses among more than 100 patterns", 3, {}, {}};
    statuses.posted.emplace_back("pattern-connection-status", "false");
    statuses.waiting.push_back(pair("pattern-connection-status", "false"));
    statuses.waiting.push_back(skipped("new-pattern", 5));
    for (int i = 0; i < 105; ++i) {
        statuses.posted.emplace_back("new-pattern", std::to_string(i));
        if (i >= 5) {
            statuses.waiting.push_back(pair("new-pattern", std::to_string(i)));
        }
        if (i == 50) {
            statuses.posted.emplace_back("pattern-connection-status", "true");
            statuses.waiting.push_back(pair("pattern-connection-status", "true"));
        }
    }
    cases.push_back(statuses);
    Case fallback{"no limit known: the page's 1000", 0, alerts(0, 1005), {skipped("new-alert", 5)}};
    for (int i = 5; i < 1005; ++i) {
        fallback.waiting.push_back(pair("new-alert", std::to_string(i)));
    }
    cases.push_back(fallback);

    for (const Case& c : cases) {
        SlowPage page([limit = c.alert_limit] { return limit; });
        page.queue->post_event("connection-status", "\"first\"");
        idle();
        for (const auto& [name, payload] : c.posted) {
            page.queue->post_event(name, payload);
        }
        page.take();
        std::string expected = "[";
        for (const std::string& p : c.waiting) {
            expected += (expected.size() > 1 ? "," : "") + p;
        }
        ASSERT_EQ(page.batches.size(), 2u) << c.what;
        EXPECT_EQ(page.batches[1], expected + "]") << c.what;
    }
}

namespace {

// Four threads flood a page that takes a batch only now and then: no batch holds more alerts
// than the page keeps, every alert is either delivered or counted, and each thread's alerts
// arrive in order; with one batch or two allowed out.
void flood(std::size_t batches_out) {
    constexpr std::size_t LIMIT = 50;
    constexpr int THREADS = 4;
    constexpr int PER_THREAD = 20000;
    SCOPED_TRACE(testing::Message() << batches_out << " batch(es) out");
    SlowPage page([] { return LIMIT; }, batches_out);
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < THREADS; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < PER_THREAD; ++i) {
                page.queue->post_event("new-alert", std::to_string(t * PER_THREAD + i));
                if (i % 1000 == 0) {
                    page.queue->post_event("connection-status", "true");
                }
            }
            ++finished;
        });
    }
    std::uint64_t delivered = 0;
    std::uint64_t counted = 0;
    std::size_t statuses = 0;
    std::size_t most_in_a_batch = 0;
    std::vector<int> last(THREADS, -1);
    const std::regex event(
        R"(\["new-alert",(\d+)\]|\{"name":"new-alert","count":(\d+)\}|"connection-status")");
    const gint64 deadline = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
    std::size_t read = 0;
    while (g_get_monotonic_time() < deadline) {
        const bool done = finished.load() == THREADS;
        page.take();
        for (; read < page.batches.size(); ++read) {
            std::size_t in_batch = 0;
            const std::string& b = page.batches[read];
            for (auto m = std::sregex_iterator(b.begin(), b.end(), event);
                 m != std::sregex_iterator(); ++m) {
                if ((*m)[1].matched) {
                    const int seq = std::stoi((*m)[1]);
                    EXPECT_GT(seq % PER_THREAD, last[seq / PER_THREAD])
                        << "order of thread " << seq / PER_THREAD;
                    last[seq / PER_THREAD] = seq % PER_THREAD;
                    ++delivered;
                    ++in_batch;
                } else if ((*m)[2].matched) {
                    counted += std::stoull((*m)[2]);
                } else {
                    ++statuses;
                }
            }
            most_in_a_batch = std::max(most_in_a_batch, in_batch);
        }
        if (done && delivered + counted == THREADS * PER_THREAD) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (auto& w : workers) {
        w.join();
    }
    EXPECT_EQ(delivered + counted, std::uint64_t{THREADS} * PER_THREAD);
    EXPECT_GT(counted, 0u) << "the page was slow enough to need skipping";
    EXPECT_LE(most_in_a_batch, LIMIT);
    EXPECT_EQ(statuses, std::size_t{THREADS} * (PER_THREAD / 1000)) << "statuses are never dropped";
}

} // namespace

TEST(MainQueue, FloodStaysBoundedAndEveryAlertIsCounted) {
    flood(1);
    flood(2);
}

TEST(JsonQuote, EscapesQuotesBackslashesAndControls) {
    EXPECT_EQ(json_quote("plain"), "\"plain\"");
    EXPECT_EQ(json_quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(json_quote(std::string("\n\t\x01\x1f", 4)), "\"\\n\\t\\u0001\\u001f\"");
    EXPECT_EQ(json_quote("</script>\xE2\x82\xAC"), "\"</script>\xE2\x82\xAC\"");
}

// Gathering: events that keep coming wait for the rest of their burst, a reply does not wait with
// them, and a steady stream still leaves once its first event has waited the longest.
TEST(MainQueue, GatherHoldsABurstUntilItStopsAndNoLonger) {
    using std::chrono::milliseconds;
    std::vector<std::string> seen;
    // Quiet far above any scheduling delay of a loaded machine, so the hold is certain.
    auto queue = MainQueue::create([&](std::string b) { seen.push_back(std::move(b)); }, 2, {},
                                   PAGE_EVENTS, {milliseconds{2000}, milliseconds{60000}});
    queue->post_event("new-alert", "0");
    idle();
    EXPECT_TRUE(seen.empty()) << "the first event of a burst waits for the rest";
    queue->post_reply([&] { seen.push_back("reply"); });
    idle();
    EXPECT_EQ(seen, std::vector<std::string>{"reply"}) << "a reply goes while events gather";
    std::thread sender([&] {
        for (int i = 1; i < 100; ++i) {
            queue->post_event("new-alert", std::to_string(i));
        }
    });
    sender.join();
    run_until([&] { return seen.size() == 2; });
    ASSERT_EQ(seen.size(), 2u) << "the burst left within the bound once it stopped";
    std::string burst = "[";
    for (int i = 0; i < 100; ++i) {
        burst += (i > 0 ? "," : "") + pair("new-alert", std::to_string(i));
    }
    EXPECT_EQ(seen[1], burst + "]") << "the whole burst, in order, in one batch";

    // A stream that never pauses: its events leave once the first has waited the longest.
    std::vector<std::string> batches;
    auto stream = MainQueue::create([&](std::string b) { batches.push_back(std::move(b)); }, 0, {},
                                    PAGE_EVENTS, {milliseconds{2000}, milliseconds{50}});
    // Posted from the loop itself, every 5 ms: the stream never pauses as long as the quiet.
    int next = 0;
    std::pair<MainQueue*, int*> state{stream.get(), &next};
    const guint source = g_timeout_add(
        5,
        [](gpointer data) -> gboolean {
            auto* s = static_cast<std::pair<MainQueue*, int*>*>(data);
            s->first->post_event("connection-status", std::to_string((*s->second)++));
            return G_SOURCE_CONTINUE;
        },
        &state);
    run_until([&] { return batches.size() >= 2; });
    g_source_remove(source);
    EXPECT_GE(batches.size(), 2u) << "a stream that keeps coming is not held past the longest";
    stream->close();
    queue->close();

    // A job behind a gathered batch: once both have gone, the next burst gathers afresh.
    std::vector<std::string> after_job;
    bool job_ran = false;
    auto mixed = MainQueue::create([&](std::string b) { after_job.push_back(std::move(b)); }, 0, {},
                                   PAGE_EVENTS, {milliseconds{1000}, milliseconds{1000}});
    mixed->post_event("new-alert", "0");
    mixed->post([&] { job_ran = true; });
    ASSERT_TRUE(run_until([&] { return job_ran; }));
    ASSERT_EQ(after_job.size(), 1u);
    // The first burst's longest wait has passed by now; the new one must not count from it.
    mixed->post_event("new-alert", "1");
    idle();
    EXPECT_EQ(after_job.size(), 1u) << "the first event of a new burst waits for the rest";
    mixed->close();
}

// The window's own queue, as the window builds it: two batches with the page at once, and a
// burst gathered while its events come less than 5 ms apart, for at most 50 ms after its first.
TEST(MainWindowQueue, TwoBatchesWithThePageAndBurstsGathered) {
    using std::chrono::milliseconds;
    constexpr milliseconds QUIET{5};
    std::vector<std::string> seen;
    auto queue = make_main_window_queue([&](std::string b) { seen.push_back(std::move(b)); }, {});
    EXPECT_EQ(queue->batches_out(), 2u);
    EXPECT_EQ(queue->gather().quiet, QUIET);
    EXPECT_EQ(queue->gather().longest, milliseconds{50});

    // A lone event waits out the quiet before it leaves: the queue gathers with it.
    const auto posted = std::chrono::steady_clock::now();
    queue->post_event("new-alert", "0");
    ASSERT_TRUE(run_until([&] { return seen.size() == 1; }));
    EXPECT_GE(std::chrono::steady_clock::now() - posted, QUIET);

    queue->post_event("new-alert", "1");
    ASSERT_TRUE(run_until([&] { return seen.size() == 2; }))
        << "a second batch leaves while the page holds the first";
    queue->post_event("new-alert", "2");
    // Long past the quiet: only the page's answer lets a third one go.
    run_for(200);
    EXPECT_EQ(seen.size(), 2u) << "a third batch waits while two are with the page";
    queue->delivered();
    ASSERT_TRUE(run_until([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen[2], "[" + pair("new-alert", "2") + "]");
    queue->close();

    // 30 events 1 ms apart by the queue's own clock, which only the test moves: however late the
    // loop runs, the burst never pauses as long as the quiet, so it leaves whole once it stops.
    std::vector<std::string> batches;
    auto queue_time = std::chrono::steady_clock::now();
    auto burst = make_main_window_queue([&](std::string b) { batches.push_back(std::move(b)); }, {},
                                        [&queue_time] { return queue_time; });
    std::string whole = "[";
    for (int i = 0; i < 30; ++i) {
        if (i > 0) {
            queue_time += milliseconds{1};
        }
        burst->post_event("new-alert", std::to_string(i));
        whole += (i > 0 ? "," : "") + pair("new-alert", std::to_string(i));
        // Past the quiet in real time: the queue's timer comes due and reads the clock.
        run_for(static_cast<int>(QUIET.count()) + 1);
    }
    EXPECT_TRUE(batches.empty()) << "the quiet counts from the burst's last event";
    queue_time += QUIET;
    ASSERT_TRUE(run_until([&] { return !batches.empty(); }));
    EXPECT_EQ(batches, std::vector<std::string>{whole + "]"}) << "the whole burst in one batch";
    burst->close();
}
