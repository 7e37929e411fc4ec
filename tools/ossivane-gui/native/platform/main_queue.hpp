#pragma once
// One first-in first-out queue from any thread to the GTK main thread. Events and jobs share
// it, so the page sees events in the order they were emitted; consecutive events reach the
// page as one batch.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace ossivane_gui {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
  public:
    // Receives a JSON array of [name, payload] pairs, on the main thread.
    using DeliverEvents = std::function<void(std::string batch_json)>;

    // Paced: after a batch, nothing more is handed over until delivered(), so a page slower than
    // the stream gets fewer, larger batches instead of an ever longer line of calls.
    static std::shared_ptr<MainQueue> create(DeliverEvents deliver, bool paced = false);

    // Callable from any thread.
    void post(std::function<void()> job);
    void post_event(std::string_view name, std::string payload_json);

    // Main thread: the last batch has been taken; the queue moves on.
    void delivered();

    // Main thread: drops what is queued and everything posted later.
    void close();

  private:
    MainQueue(DeliverEvents deliver, bool paced) : deliver_(std::move(deliver)), paced_(paced) {}
    struct Item {
        std::function<void()> job;
        std::string event; // JSON pair text when job is empty
    };
    void push(Item item);
    void schedule();
    void drain();

    DeliverEvents deliver_;
    const bool paced_;
    std::mutex mutex_;
    std::deque<Item> items_;
    bool scheduled_ = false;
    bool closed_ = false;
    bool awaiting_ = false; // a paced batch is with the page
};

// JSON string literal of a text (quotes included).
std::string json_quote(std::string_view text);

} // namespace ossivane_gui
