#pragma once
// One first-in first-out queue from any thread to the GTK main thread. Events and jobs share
// it, so the page sees events in the order they were emitted; consecutive events reach the
// page as one batch. Command replies travel in a lane of their own that goes first.
//
// Bounded under any flood: of the events the page cuts to its newest few anyway, only that many
// wait; the older ones are replaced by one record ["events-skipped", {"name": N, "count": n}]
// at the place of the oldest, so the page can still count every arrival. Which events are cut,
// and to how many, is the table it is handed; it knows no event by name.

#include "link/page_events.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ossivane_gui {

// While events keep coming less than `quiet` apart, their batch waits for the rest, at most
// `longest` after the first of them: a burst leaves whole, a lone event waits `quiet` at most.
// Off while `quiet` is zero.
struct EventGather {
    std::chrono::milliseconds quiet{0};
    std::chrono::milliseconds longest{0};
};

class MainQueue : public std::enable_shared_from_this<MainQueue> {
  public:
    // Receives a JSON array of [name, payload] pairs, on the main thread.
    using DeliverEvents = std::function<void(std::string batch_json)>;
    // The page's own setting for the events cut to it (its max_alerts); any thread may call it.
    using AlertLimit = std::function<std::size_t()>;
    // The time a burst's gathering is counted in; a test hands in a clock it moves itself.
    using Now = std::function<std::chrono::steady_clock::time_point()>;

    // Paced: at most `batches_out` batches are with the page at once (0: no bound), and a batch
    // joins others out only while each of those holds at most SMALL_BATCH events; otherwise
    // nothing more is handed over until delivered(). A page slower than the stream thus gets
    // fewer, larger batches, one at a time, instead of an ever longer line of calls, while a
    // trickle of events need not wait for the page's answer to the batch before. Events leave as
    // soon as the main thread is free, or with `gather` once their burst stops.
    static std::shared_ptr<MainQueue> create(DeliverEvents deliver, std::size_t batches_out = 0,
                                             AlertLimit alert_limit = {},
                                             std::span<const PageEvent> events = PAGE_EVENTS,
                                             EventGather gather = {},
                                             Now now = &std::chrono::steady_clock::now);

    // Callable from any thread.
    void post(std::function<void()> job);
    // A command's reply: runs before every queued event and job, also while a batch is out.
    void post_reply(std::function<void()> job);
    void post_event(std::string_view name, std::string payload_json);

    // Beside a batch of more events the page is busy for a while: the next one waits for it.
    static constexpr std::size_t SMALL_BATCH = 100;

    // Main thread: the oldest batch out has been taken; the queue moves on.
    void delivered();

    // Main thread: drops what is queued and everything posted later.
    void close();

    // The pacing it was built with.
    std::size_t batches_out() const { return batches_out_; }
    EventGather gather() const { return gather_; }

  private:
    MainQueue(DeliverEvents deliver, std::size_t batches_out, AlertLimit alert_limit,
              std::span<const PageEvent> events, EventGather gather, Now now);
    static constexpr std::size_t NO_LANE = static_cast<std::size_t>(-1);
    struct Item {
        std::function<void()> job;
        std::string name;          // event name, or the skipped events' name of a skip record
        std::string pair;          // JSON pair text of an event
        std::uint64_t skipped = 0; // a skip record when above 0
        std::size_t lane = NO_LANE;
    };
    using Items = std::list<Item>;
    // Pending events of one name that may be cut.
    struct Lane {
        std::string name;
        EventCut cut = EventCut::None;
        std::size_t keep = 0;
        std::deque<Items::iterator> pending; // oldest first, skip records excluded
        Items::iterator skip;                // the lane's skip record while `has_skip`
        bool has_skip = false;
    };

    void push(Item item, std::size_t limit);
    void trim(Lane& lane, std::size_t limit);
    std::size_t lane_of(std::string_view name) const;
    void wake_locked(bool& wake);
    bool all_out() const; // under the lock
    void schedule();
    void drain();
    std::chrono::milliseconds gather_wait() const; // under the lock; zero: leave now
    void arm_gather(std::chrono::milliseconds wait);

    DeliverEvents deliver_;
    const std::size_t batches_out_;
    const AlertLimit alert_limit_;
    const EventGather gather_;
    const Now now_;
    std::mutex mutex_;
    Items items_;
    std::deque<std::function<void()>> replies_;
    std::vector<Lane> lanes_; // names and cuts fixed at creation, the rest under the lock
    bool scheduled_ = false;
    bool closed_ = false;
    std::deque<std::size_t> out_; // events of each batch with the page, oldest first
    bool gathering_ = false;      // a timer drains once the events stop coming
    bool event_waiting_ = false;  // since `first_event_`
    std::chrono::steady_clock::time_point first_event_;
    std::chrono::steady_clock::time_point last_event_;
};

// JSON string literal of a text (quotes included).
std::string json_quote(std::string_view text);

} // namespace ossivane_gui
