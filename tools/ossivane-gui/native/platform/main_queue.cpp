/*
 * Carries jobs, command replies and page events from any thread to the GTK main thread. Posts go
 * into one list under a mutex, and the first post that finds nothing scheduled adds an idle source
 * that calls drain() on the main thread. drain() runs the waiting replies first, then each job
 * alone and each run of events as one JSON batch handed to the deliver callback. out_ counts the
 * batches still with the page and delivered() frees room again. Lanes trim their events to a
 * limit, folding the dropped ones into a skip record, and close() drops everything and ignores
 * later posts.
 */
#include "main_queue.hpp"

#include "json/json_writer.hpp"

#include <glib.h>

#include <algorithm>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace ossivane_gui {

namespace {

// GLib hands a source to the loop's thread under its own futex-based lock, which the thread
// checker cannot see. Marking the handoff of the source's data lets it see the order GLib keeps.
void hand_over([[maybe_unused]] void* data) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(data);
#endif
}
void take_over([[maybe_unused]] void* data) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(data);
#endif
}

} // namespace

// The constructor is private, so make_shared cannot reach it; the queue must live in a shared_ptr
// because schedule() and arm_gather() call shared_from_this().
std::shared_ptr<MainQueue> MainQueue::create(DeliverEvents deliver, std::size_t batches_out,
                                             AlertLimit alert_limit,
                                             std::span<const PageEvent> events, EventGather gather,
                                             Now now) {
    return std::shared_ptr<MainQueue>(new MainQueue(
        std::move(deliver), batches_out, std::move(alert_limit), events, gather, std::move(now)));
}

MainQueue::MainQueue(DeliverEvents deliver, std::size_t batches_out, AlertLimit alert_limit,
                     std::span<const PageEvent> events, EventGather gather, Now now)
    : deliver_(std::move(deliver)), batches_out_(batches_out), alert_limit_(std::move(alert_limit)),
      gather_(gather), now_(std::move(now)) {
    // Only events with a cut get a lane; every other event keeps NO_LANE and is never trimmed. A
    // lane's index is its place in lanes_, fixed from here on.
    for (const PageEvent& event : events) {
        if (event.cut != EventCut::None) {
            lanes_.push_back(Lane{std::string(event.name), event.cut, event.keep, {}, {}, false});
        }
    }
}

void MainQueue::post(std::function<void()> job) {
    // A job has no lane, so the limit of 0 is never read.
    push(Item{std::move(job), {}, {}, 0, NO_LANE}, 0);
}

void MainQueue::post_reply(std::function<void()> job) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return;
        }
        replies_.push_back(std::move(job));
        // A reply does not wait for the page to take a batch.
        wake = !scheduled_;
        // Set even when already true, so a second reply before the drain adds no second idle
        // source.
        scheduled_ = true;
    }
    if (wake) {
        schedule();
    }
}

void MainQueue::post_event(std::string_view name, std::string payload_json) {
    std::string pair(1, '[');
    pair += json_quote(name);
    pair += ',';
    // An empty payload becomes null: name tick with payload "" gives ["tick",null].
    pair += payload_json.empty() ? "null" : payload_json;
    pair += "]";
    const std::size_t lane = lane_of(name);
    std::size_t limit = lane == NO_LANE ? 0 : lanes_[lane].keep;
    if (lane != NO_LANE && lanes_[lane].cut == EventCut::NewestSetting && alert_limit_) {
        // Asked outside the queue's lock: the answer may take a settings lock of its own.
        const std::size_t setting = alert_limit_();
        // A setting of 0 keeps the table's count: keep 50 with setting 200 trims to 200, with
        // setting 0 to 50.
        limit = setting == 0 ? limit : setting;
    }
    push(Item{{}, std::string(name), std::move(pair), 0, lane}, limit);
}

// A lane's name and cut never change after creation: read without the lock.
std::size_t MainQueue::lane_of(std::string_view name) const {
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
        if (lanes_[i].name == name) {
            return i;
        }
    }
    return NO_LANE;
}

void MainQueue::push(Item item, std::size_t limit) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return;
        }
        Lane* lane = item.lane == NO_LANE ? nullptr : &lanes_[item.lane];
        // A OneWaiting lane drops a new event outright while one is pending; no skip record counts
        // it.
        if (lane != nullptr && lane->cut == EventCut::OneWaiting && !lane->pending.empty()) {
            return;
        }
        // Only events set the gathering clock: each moves last_event_, and the first of a burst
        // also sets first_event_.
        if (!item.job) {
            last_event_ = now_();
            if (!event_waiting_) {
                first_event_ = last_event_;
                event_waiting_ = true;
            }
        }
        items_.push_back(std::move(item));
        if (lane != nullptr) {
            // A std::list iterator stays valid while other items are added or erased, so the lane
            // can point straight into items_.
            lane->pending.push_back(std::prev(items_.end()));
            if (lane->cut == EventCut::Newest || lane->cut == EventCut::NewestSetting) {
                trim(*lane, limit);
            }
        }
        wake_locked(wake);
    }
    if (wake) {
        schedule();
    }
}

// Drops the oldest waiting events beyond the newest `limit`, counted in the lane's skip record.
void MainQueue::trim(Lane& lane, std::size_t limit) {
    // The first event dropped becomes the skip record in its own place and later drops are erased
    // and counted. With a limit of 2 and events a, b, c, d: after c, a is a skip record of 1;
    // after d, b is erased and the count is 2, leaving skip(2), c, d.
    while (lane.pending.size() > limit) {
        const Items::iterator oldest = lane.pending.front();
        lane.pending.pop_front();
        if (lane.has_skip) {
            ++lane.skip->skipped;
            items_.erase(oldest);
        } else {
            oldest->pair = std::string();
            oldest->skipped = 1;
            lane.skip = oldest;
            lane.has_skip = true;
        }
    }
}

void MainQueue::wake_locked(bool& wake) {
    // No idle source is added while one is pending, the page is full, or a gather timer will drain
    // anyway.
    wake = !scheduled_ && !all_out() && !gathering_;
    scheduled_ = scheduled_ || wake;
}

bool MainQueue::all_out() const {
    // With batches_out_ 2, one batch of 30 out leaves room; a single batch of 150 out, or two of
    // any size, does not.
    return batches_out_ > 0 &&
           (out_.size() >= batches_out_ ||
            std::any_of(out_.begin(), out_.end(), [](std::size_t n) { return n > SMALL_BATCH; }));
}

void MainQueue::schedule() {
    // The heap shared_ptr keeps the queue alive until the idle source is gone; the destroy notify
    // frees it whether or not the source ever ran.
    auto* self = new std::shared_ptr<MainQueue>(shared_from_this());
    hand_over(self);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            take_over(data);
            (*static_cast<std::shared_ptr<MainQueue>*>(data))->drain();
            return G_SOURCE_REMOVE;
        },
        self, [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
}

void MainQueue::delivered() {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        // With batches_out_ 0 nothing is pushed onto out_, yet delivered() is still called, hence
        // the check.
        if (!out_.empty()) {
            out_.pop_front();
        }
        if (!items_.empty()) {
            wake_locked(wake);
        }
    }
    if (wake) {
        schedule();
    }
}

void MainQueue::drain() {
    std::deque<std::function<void()>> replies;
    {
        std::lock_guard lock(mutex_);
        // Cleared before the work is taken, so a post made while this drain runs schedules
        // another.
        scheduled_ = false;
        replies.swap(replies_);
    }
    // Run outside the lock: a reply may post again.
    for (auto& reply : replies) {
        reply();
    }
    replies.clear();
    for (;;) {
        Items taken;
        std::chrono::milliseconds gather_for{0};
        {
            std::lock_guard lock(mutex_);
            if (closed_ || all_out() || items_.empty()) {
                return; // delivered() drains again
            }
            if (items_.front().job) {
                taken.splice(taken.end(), items_, items_.begin());
                // The events that waited behind jobs are gone: the next burst gathers afresh.
                event_waiting_ = event_waiting_ && !items_.empty();
            } else if (const auto wait = gather_wait(); wait.count() > 0) {
                // More of a burst is coming: the timer drains once it stops.
                gather_for = gathering_ ? std::chrono::milliseconds{0} : wait;
                gathering_ = true;
            } else {
                // The run of events at the front leaves as one batch; they are the oldest of
                // their lanes.
                auto end = items_.begin();
                for (; end != items_.end() && !end->job; ++end) {
                    Lane* lane = end->lane == NO_LANE ? nullptr : &lanes_[end->lane];
                    // A skip record only clears the lane's mark; any other lane event is the
                    // lane's oldest pending one, since runs leave from the front.
                    if (lane != nullptr && lane->has_skip && lane->skip == end) {
                        lane->has_skip = false;
                    } else if (lane != nullptr && end->skipped == 0) {
                        lane->pending.pop_front();
                    }
                }
                taken.splice(taken.end(), items_, items_.begin(), end);
                // Events left behind a job count as waiting since long ago: they do not wait twice.
                event_waiting_ = !items_.empty();
                if (batches_out_ > 0) {
                    // A skip record counts as one event here.
                    out_.push_back(taken.size());
                }
            }
        }
        if (gather_for.count() > 0) {
            arm_gather(gather_for);
        }
        if (taken.empty()) {
            return;
        }
        // A job runs outside the lock and the loop goes on with the next item.
        if (taken.front().job) {
            taken.front().job();
            continue;
        }
        std::string events;
        for (const Item& item : taken) {
            events.push_back(events.empty() ? '[' : ',');
            // A skip record is written as [EVENTS_SKIPPED,{"name":...,"count":n}] in place of the
            // events it stands for.
            if (item.skipped > 0) {
                events += '[';
                events += json_quote(EVENTS_SKIPPED);
                events += R"(,{"name":)";
                events += json_quote(item.name);
                events += R"(,"count":)";
                events += std::to_string(item.skipped);
                events += "}]";
            } else {
                events += item.pair;
            }
        }
        events.push_back(']');
        taken.clear();
        deliver_(std::move(events));
    }
}

std::chrono::milliseconds MainQueue::gather_wait() const {
    using std::chrono::milliseconds;
    if (gather_.quiet.count() == 0 || !event_waiting_) {
        return milliseconds{0};
    }
    const auto now = now_();
    const auto quiet_left = gather_.quiet - (now - last_event_);
    const auto longest_left = gather_.longest - (now - first_event_);
    // With quiet 5 ms and longest 50 ms, a first event at 0, the last at 48 and now at 49: quiet
    // leaves 4, longest 1, so the wait is 1 ms.
    const auto left = std::min(quiet_left, longest_left);
    if (left.count() <= 0) {
        return milliseconds{0};
    }
    // Whole milliseconds, rounded up: the timer's unit.
    return std::chrono::ceil<milliseconds>(left);
}

void MainQueue::arm_gather(std::chrono::milliseconds wait) {
    auto* self = new std::shared_ptr<MainQueue>(shared_from_this());
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()),
        [](gpointer data) -> gboolean {
            auto& queue = *static_cast<std::shared_ptr<MainQueue>*>(data);
            {
                std::lock_guard lock(queue->mutex_);
                // Cleared under the lock before draining, so a burst still going arms a fresh
                // timer in drain() and extends the gather.
                queue->gathering_ = false;
            }
            queue->drain();
            return G_SOURCE_REMOVE;
        },
        self, [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
}

void MainQueue::close() {
    Items dropped;
    std::deque<std::function<void()>> replies;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(items_);
        replies.swap(replies_);
        for (Lane& lane : lanes_) {
            // The lanes' iterators point into the dropped items, so they are cleared with them.
            lane.pending.clear();
            lane.has_skip = false;
        }
    }
    // Destroyed unlocked: a dropped job may post from its destructor (an unanswered reply does).
}

std::string json_quote(std::string_view text) {
    std::string out;
    // The quoted text is appended to out, which starts empty.
    ossivane_core::write_json_string(out, text);
    return out;
}

} // namespace ossivane_gui
