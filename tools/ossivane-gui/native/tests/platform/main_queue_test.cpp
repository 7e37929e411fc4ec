#include "main_queue.hpp"

#include <algorithm>
#include <glib.h>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace ossivane_gui;

namespace {

// Runs the default main context until `done` holds.
template <typename Done> void run_until(Done done) {
    while (!done()) {
        g_main_context_iteration(nullptr, TRUE);
    }
}

} // namespace

TEST(MainQueue, EventsAndJobsKeepEmissionOrderAcrossThreads) {
    std::vector<std::string> seen;
    auto queue = MainQueue::create([&](std::string batch) { seen.push_back("E" + batch); });
    constexpr int COUNT = 200;
    std::thread worker([&] {
        for (int i = 0; i < COUNT; ++i) {
            queue->post_event("new-alert", "{\"i\":" + std::to_string(i) + "}");
            queue->post_event("audio-alert", "");
            if (i % 50 == 49) {
                queue->post(
                    [&seen, i] { seen.push_back(std::string(1, 'J').append(std::to_string(i))); });
            }
        }
    });
    worker.join();
    run_until([&] { return !seen.empty() && seen.back() == "J199"; });
    std::string all;
    for (const std::string& s : seen) {
        all += s;
    }
    // Rebuild the expected stream: the events between two jobs come as one batch.
    std::string expected;
    std::string batch;
    for (int i = 0; i < COUNT; ++i) {
        batch += (batch.empty() ? "[" : ",");
        batch += "[\"new-alert\",{\"i\":" + std::to_string(i) + "}],[\"audio-alert\",null]";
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
    run_until([&] { return jobs_done.load() == 2000; });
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

TEST(JsonQuote, EscapesQuotesBackslashesAndControls) {
    EXPECT_EQ(json_quote("plain"), "\"plain\"");
    EXPECT_EQ(json_quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(json_quote(std::string("\n\t\x01\x1f", 4)), "\"\\n\\t\\u0001\\u001f\"");
    EXPECT_EQ(json_quote("</script>\xE2\x82\xAC"), "\"</script>\xE2\x82\xAC\"");
}
