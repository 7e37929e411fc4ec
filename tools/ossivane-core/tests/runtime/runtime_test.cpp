/*
 * Drives the channel, Notify, watch and first_ready primitives one step at a time on a
 * single-threaded io_context, where each poll() runs only the work that is ready. It then checks
 * task abort on a multi-threaded Runtime. A channel send yields an empty optional once the item is
 * stored, and it hands the item back once the receiver is gone.
 */
#include "runtime/channel.hpp"
#include "runtime/watch.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using namespace ossivane_core;
using namespace std::chrono_literals;

namespace {

// Runs one coroutine on a single-threaded context so each step can be driven by hand.
template <typename F> void start(asio::io_context& io, F&& f) {
    asio::co_spawn(io, std::forward<F>(f), asio::detached);
}

} // namespace

// CONTROL_CHANNEL_CAPACITY holds one item. The first send completes during the first poll. The
// second waits until try_receive empties the slot, and the third likewise needs the next take.
TEST(Channel, CapacityOneSendWaitsUntilTheItemIsTaken) {
    asio::io_context io;
    auto [tx, rx] = make_channel<int>(CONTROL_CHANNEL_CAPACITY);
    int sent = 0;
    start(io, [&, tx = std::move(tx)]() mutable -> Task<void> {
        for (int i = 1; i <= 3; ++i) {
            EXPECT_FALSE(co_await tx.send(i));
            sent = i;
        }
    });
    io.poll();
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(rx.try_receive(), 1);
    io.poll();
    EXPECT_EQ(sent, 2);
    EXPECT_EQ(rx.try_receive(), 2);
    EXPECT_EQ(rx.try_receive(), std::nullopt);
    io.poll();
    EXPECT_EQ(sent, 3);
}

TEST(Channel, SendHandsTheItemBackOnlyOnceTheReceiverHasEnded) {
    asio::io_context io;
    auto [tx, rx] = make_channel<std::string>(1);
    std::optional<std::string> back;
    bool done = false;
    start(io, [&, tx = std::move(tx)]() mutable -> Task<void> {
        EXPECT_FALSE(co_await tx.send("first"));
        back = co_await tx.send("second"); // waits: full
        done = true;
        EXPECT_EQ(co_await tx.send("third"), std::optional<std::string>("third"));
        EXPECT_TRUE(tx.is_closed());
    });
    io.poll();
    // The second send is still parked on the full channel; dropping the receiver in the block
    // below must wake it with its own item.
    EXPECT_FALSE(done);
    { auto gone = std::move(rx); }
    io.poll();
    EXPECT_TRUE(done);
    EXPECT_EQ(back, std::optional<std::string>("second"));
}

TEST(Channel, ReceiverDrainsItemsThenSeesTheEndWhenSendersAreGone) {
    asio::io_context io;
    auto [tx, rx] = make_channel<int>(EVENT_CHANNEL_CAPACITY);
    std::vector<std::optional<int>> got;
    start(io, [&]() -> Task<void> {
        for (int i = 0; i < 3; ++i) {
            got.push_back(co_await rx.receive());
        }
    });
    io.poll();
    EXPECT_TRUE(got.empty());
    // Senders are copyable, and the channel counts as closed only when every copy is gone.
    auto tx2 = tx;
    int item = 7;
    EXPECT_EQ(tx.try_send(item), Sender<int>::TrySend::Sent);
    { auto a = std::move(tx); }
    io.poll();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(rx.is_closed()); // one sender left
    { auto b = std::move(tx2); }
    io.poll();
    // After the last sender goes, the stored 7 is delivered first and every later receive gives
    // nullopt.
    EXPECT_EQ(got, (std::vector<std::optional<int>>{7, std::nullopt, std::nullopt}));
    EXPECT_TRUE(rx.is_closed());
}

// send_newest never suspends: while there is room it queues, and on a full channel it overwrites
// the newest queued item. With capacity 2 and items 1, 2, 3, the first two fill the channel and 3
// replaces 2, so 1 then 3 are taken.
TEST(Channel, SendNewestReplacesTheNewestWaitingItemAndNeverWaits) {
    struct Case {
        std::size_t capacity;
        std::vector<int> sent;
        std::vector<int> taken;
    };
    const std::vector<Case> cases{
        {CONTROL_CHANNEL_CAPACITY, {1}, {1}},
        {CONTROL_CHANNEL_CAPACITY, {1, 2}, {2}},
        {CONTROL_CHANNEL_CAPACITY, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {10}},
        {2, {1, 2, 3}, {1, 3}},
    };
    for (const Case& c : cases) {
        auto [tx, rx] = make_channel<int>(c.capacity);
        for (int item : c.sent) {
            EXPECT_EQ(tx.send_newest(item), std::nullopt) << item;
        }
        std::vector<int> taken;
        while (auto item = rx.try_receive()) {
            taken.push_back(*item);
        }
        EXPECT_EQ(taken, c.taken) << "capacity " << c.capacity << ", " << c.sent.size() << " sent";
    }
}

// Once the receiver is gone, send_newest returns the item instead of storing it, and the sender
// reports closed.
TEST(Channel, SendNewestHandsTheItemBackOnceTheReceiverHasEnded) {
    auto [tx, rx] = make_channel<std::string>(CONTROL_CHANNEL_CAPACITY);
    EXPECT_EQ(tx.send_newest("first"), std::nullopt);
    { auto gone = std::move(rx); }
    EXPECT_EQ(tx.send_newest("second"), std::optional<std::string>("second"));
    EXPECT_TRUE(tx.is_closed());
}

TEST(Channel, SendNewestWakesAWaitingReceiver) {
    asio::io_context io;
    auto [tx, rx] = make_channel<int>(CONTROL_CHANNEL_CAPACITY);
    std::vector<std::optional<int>> got;
    start(io, [&]() -> Task<void> {
        for (int i = 0; i < 2; ++i) {
            got.push_back(co_await rx.receive());
        }
    });
    io.poll();
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(tx.send_newest(1), std::nullopt);
    io.poll();
    EXPECT_EQ(got, (std::vector<std::optional<int>>{1}));
    // Two before the receiver runs again: it wakes to the newer one alone.
    EXPECT_EQ(tx.send_newest(2), std::nullopt);
    EXPECT_EQ(tx.send_newest(3), std::nullopt);
    io.poll();
    EXPECT_EQ(got, (std::vector<std::optional<int>>{1, 3}));
    EXPECT_EQ(rx.try_receive(), std::nullopt);
}

// Notifications given while nobody waits collapse into one stored wake-up. Three calls release the
// loop once, and only the later notify_one releases it again. The loop never ends on its own,
// hence io.stop() at the end.
TEST(Notify, WakeUpsGivenBeforeTheWaitCountOnce) {
    asio::io_context io;
    Notify n;
    n.notify_one();
    n.notify_one();
    n.notify_one();
    int woken = 0;
    start(io, [&]() -> Task<void> {
        for (;;) {
            co_await n.notified();
            ++woken;
        }
    });
    io.poll();
    EXPECT_EQ(woken, 1);
    n.notify_one();
    io.poll();
    EXPECT_EQ(woken, 2);
    io.stop();
}

TEST(Watch, EverySendIsAChangeAndEveryReceiverSeesTheLatestValue) {
    asio::io_context io;
    auto [tx, rx] = make_watch(false);
    auto rx2 = rx;
    std::vector<bool> seen1, seen2;
    // Takes the receiver by value, so each follower owns a copy with its own seen version; it
    // pushes true once changed() reports the sender gone.
    auto follow = [&](WatchReceiver<bool> r, std::vector<bool>& out) -> Task<void> {
        while (co_await r.changed()) {
            out.push_back(r.borrow());
        }
        out.push_back(true); // marks the end
    };
    start(io, follow(rx, seen1));
    start(io, follow(rx2, seen2));
    // The starting value is not a change, so this poll records nothing.
    io.poll();
    tx.send(false); // same value: still a change
    io.poll();
    EXPECT_EQ(seen1, std::vector<bool>{false});
    EXPECT_EQ(seen2, std::vector<bool>{false});
    // mark_seen applies to rx alone; the followers' copies keep their own versions.
    rx.mark_seen();
    EXPECT_FALSE(rx.has_changed());
    tx.send(true);
    EXPECT_TRUE(rx.has_changed());
    EXPECT_TRUE(rx.borrow()); // reading does not use up the change
    EXPECT_TRUE(rx.has_changed());
    auto clone = rx; // inherits the unseen version
    EXPECT_TRUE(clone.has_changed());
    io.poll();
    EXPECT_EQ(seen1, (std::vector<bool>{false, true}));
    { auto gone = std::move(tx); }
    io.poll();
    // The last true in seen2 is the end marker, pushed after changed() reports the sender dropped.
    EXPECT_EQ(seen2, (std::vector<bool>{false, true, true}));
}

// first_ready returns the index of a ready alternative without consuming it. Under Order::Fixed
// the earlier argument wins whenever both are ready, and the wake-up and the item are both still
// there after 20 picks.
TEST(FirstReady, FixedOrderPrefersTheFirstReadyAndTakesNothing) {
    asio::io_context io;
    auto [tx, rx] = make_channel<int>(1);
    Notify n;
    int item = 5;
    tx.try_send(item);
    n.notify_one();
    std::vector<std::size_t> picks;
    start(io, [&]() -> Task<void> {
        for (int i = 0; i < 20; ++i) {
            picks.push_back(co_await first_ready(Order::Fixed, n.notified_alt(), rx.readable()));
        }
    });
    io.run();
    EXPECT_EQ(picks, std::vector<std::size_t>(20, 0));
    EXPECT_TRUE(n.try_take());
    EXPECT_EQ(rx.try_receive(), 5);
}

// Both alternatives stay ready because nothing is taken, so over 200 rounds Order::Random lets
// each index win at least once.
TEST(FirstReady, RandomOrderLetsEitherReadyAlternativeWin) {
    asio::io_context io;
    Notify a, b;
    a.notify_one();
    b.notify_one();
    std::array<int, 2> wins{0, 0};
    start(io, [&]() -> Task<void> {
        for (int i = 0; i < 200; ++i) {
            ++wins[co_await first_ready(Order::Random, a.notified_alt(), b.notified_alt())];
        }
    });
    io.run();
    EXPECT_GT(wins[0], 0);
    EXPECT_GT(wins[1], 0);
}

// With nothing ready, first_ready suspends. The first call wakes when the item arrives, giving
// index 1. The second has no notification pending, so the 10 ms deadline wins, again index 1, and
// the item stays in the channel.
TEST(FirstReady, WaitsForALaterChangeOrADeadline) {
    asio::io_context io;
    auto [tx, rx] = make_channel<int>(1);
    Notify n;
    std::vector<std::size_t> picks;
    start(io, [&]() -> Task<void> {
        picks.push_back(co_await first_ready(Order::Random, n.notified_alt(), rx.readable()));
        picks.push_back(co_await first_ready(Order::Fixed, n.notified_alt(), after(10ms)));
    });
    io.poll();
    EXPECT_TRUE(picks.empty());
    int item = 1;
    tx.try_send(item);
    io.run();
    EXPECT_EQ(picks, (std::vector<std::size_t>{1, 1}));
}

// A channel whose senders are all gone is never readable, so the 5 ms deadline at index 1 is
// picked.
TEST(FirstReady, ClosedChannelNeverWins) {
    asio::io_context io;
    auto [tx, rx] = make_channel<int>(1);
    { auto gone = std::move(tx); }
    std::optional<std::size_t> pick;
    start(io, [&]() -> Task<void> {
        pick = co_await first_ready(Order::Fixed, rx.readable(), after(5ms));
    });
    io.run();
    EXPECT_EQ(pick, 1u);
}

// The test spins until the task has acted once, then aborts and waits for it; a further notify_one
// must find nothing to resume.
TEST(Task, AbortEndsAWaitingTaskWithoutItActingAgain) {
    Runtime rt(2);
    auto n = std::make_shared<Notify>();
    std::atomic<int> acted{0};
    auto h = spawn_task(rt.executor(),
                        [](std::shared_ptr<Notify> n, std::atomic<int>& acted) -> Task<void> {
                            co_await n->notified();
                            acted = 1;
                            co_await n->notified();
                            acted = 2;
                        }(n, acted));
    n->notify_one();
    while (acted.load() != 1) {
        std::this_thread::yield();
    }
    h.abort();
    h.wait_blocking();
    n->notify_one();
    EXPECT_TRUE(h.is_finished());
    EXPECT_EQ(acted.load(), 1);
}

// An hour-long sleep must end promptly on abort, or wait_blocking would hang the test.
TEST(Task, SleepIsCancelledByAbort) {
    Runtime rt(1);
    auto h = spawn_task(rt.executor(), sleep_for(1h));
    h.abort();
    h.wait_blocking();
    EXPECT_TRUE(h.is_finished());
}

TEST(Task, AbortAfterTheWakeUpButBeforeTheResumeStillStopsTheTask) {
    Runtime rt(1);
    auto n = std::make_shared<Notify>();
    std::atomic<bool> waiting{false};
    std::atomic<bool> acted{false};
    auto h = spawn_task(rt.executor(),
                        [](std::shared_ptr<Notify> n, std::atomic<bool>& waiting,
                           std::atomic<bool>& acted) -> Task<void> {
                            waiting = true;
                            co_await n->notified();
                            acted = true;
                        }(n, waiting, acted));
    while (!waiting.load()) {
        std::this_thread::yield();
    }
    // Hold the only worker so the wake-up is queued but not yet run.
    std::promise<void> release;
    std::promise<void> holding;
    asio::post(rt.executor(), [&] {
        holding.set_value();
        release.get_future().wait();
    });
    holding.get_future().wait();
    // The resume is now queued behind the blocked worker, and the abort lands before it runs; the
    // task must still never set acted.
    n->notify_one();
    h.abort();
    release.set_value();
    h.wait_blocking();
    EXPECT_FALSE(acted.load());
}

// The first channel is full, so the sender task blocks on send(2); the second is empty, so the
// receiver task blocks. Copying tx into the task keeps the first channel open. After both aborts
// only the original item may be stored.
TEST(Task, AbortEndsWaitsOnChannelsInBothDirections) {
    Runtime rt(2);
    auto [tx, rx] = make_channel<int>(1);
    int item = 1;
    tx.try_send(item); // full: the next send waits
    auto [tx2, rx2] = make_channel<int>(1);
    auto sender =
        spawn_task(rt.executor(), [](Sender<int> tx) -> Task<void> { co_await tx.send(2); }(tx));
    auto receiver = spawn_task(rt.executor(), [](Receiver<int> rx) -> Task<void> {
        co_await rx.receive();
    }(std::move(rx2)));
    sender.abort();
    receiver.abort();
    sender.wait_blocking();
    receiver.wait_blocking();
    EXPECT_EQ(rx.try_receive(), 1);
    EXPECT_EQ(rx.try_receive(), std::nullopt); // the aborted send stored nothing
}
