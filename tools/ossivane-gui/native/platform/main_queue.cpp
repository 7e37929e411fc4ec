#include "main_queue.hpp"

#include "json/json_writer.hpp"

#include <glib.h>
#include <iterator>
#include <vector>

namespace ossivane_gui {

std::shared_ptr<MainQueue> MainQueue::create(DeliverEvents deliver, bool paced) {
    return std::shared_ptr<MainQueue>(new MainQueue(std::move(deliver), paced));
}

void MainQueue::post(std::function<void()> job) {
    push(Item{std::move(job), {}});
}

void MainQueue::post_event(std::string_view name, std::string payload_json) {
    std::string pair(1, '[');
    pair += json_quote(name);
    pair += ',';
    pair += payload_json.empty() ? "null" : payload_json;
    pair += "]";
    push(Item{{}, std::move(pair)});
}

void MainQueue::push(Item item) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return;
        }
        items_.push_back(std::move(item));
        wake = !scheduled_ && !awaiting_;
        scheduled_ = scheduled_ || wake;
    }
    if (wake) {
        schedule();
    }
}

void MainQueue::schedule() {
    auto* self = new std::shared_ptr<MainQueue>(shared_from_this());
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::shared_ptr<MainQueue>*>(data))->drain();
            return G_SOURCE_REMOVE;
        },
        self, [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
}

void MainQueue::delivered() {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        awaiting_ = false;
        wake = !scheduled_ && !items_.empty();
        scheduled_ = scheduled_ || wake;
    }
    if (wake) {
        schedule();
    }
}

void MainQueue::drain() {
    std::deque<Item> batch;
    {
        std::lock_guard lock(mutex_);
        scheduled_ = false;
        if (awaiting_) {
            return; // delivered() drains again
        }
        batch.swap(items_);
    }
    std::string events;
    bool sent = false;
    const auto flush = [&] {
        if (events.empty()) {
            return;
        }
        events.push_back(']');
        if (paced_) {
            std::lock_guard lock(mutex_);
            awaiting_ = true;
            sent = true;
        }
        deliver_(std::move(events));
        events.clear();
    };
    auto item = batch.begin();
    for (; item != batch.end(); ++item) {
        if (item->job) {
            flush();
            if (sent) {
                break; // later jobs stay behind the batch before them
            }
            item->job();
        } else {
            events.push_back(events.empty() ? '[' : ',');
            events += item->event;
        }
    }
    flush();
    if (item == batch.end()) {
        return;
    }
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return;
        }
        items_.insert(items_.begin(), std::make_move_iterator(item),
                      std::make_move_iterator(batch.end()));
        // The batch may have been taken already, while its deliverer was still running.
        wake = !scheduled_ && !awaiting_;
        scheduled_ = scheduled_ || wake;
    }
    if (wake) {
        schedule();
    }
}

void MainQueue::close() {
    std::deque<Item> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(items_);
    }
    // Destroyed unlocked: a dropped job may post from its destructor (an unanswered reply does).
}

std::string json_quote(std::string_view text) {
    std::string out;
    ossivane_core::write_json_string(out, text);
    return out;
}

} // namespace ossivane_gui
