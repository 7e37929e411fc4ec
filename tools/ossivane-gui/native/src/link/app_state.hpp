#pragma once
// The shared state of the running program: one AppState per process, built by setup_app and
// looked up by every command; each long-lived task receives the parts it uses when it starts.
//
// The locks here are held only while values are copied in or out, never across a suspension,
// so plain mutexes serve where the tasks need an asynchronous one. The one thing held across
// suspensions is a settings update's turn, which a waiting task awaits without taking a thread.

#include "records/alert_row.hpp"
#include "records/consumer_config.hpp"
#include "runtime/channel.hpp"
#include "runtime/watch.hpp"
#include "settings/api_key.hpp"
#include "settings/runtime_settings.hpp"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace ossivane_gui {

using ossivane_core::AlertConsumerConfig;
using ossivane_core::AlertRow;
using ossivane_core::StreamConsumerConfig;

// The alert list, oldest first.
struct AlertList {
    std::mutex m;
    std::deque<AlertRow> rows;
    // Held by a cache write from its copy of the list to the file's replacement and by
    // clear_alerts, so a clear never lands in between and cleared alerts never come back.
    // Taken before `m`.
    std::mutex file_m;
};

// A connection flag (alert, pattern or news stream).
class SharedFlag {
  public:
    bool get() const {
        std::lock_guard lock(m_);
        return value_;
    }
    void set(bool v) {
        std::lock_guard lock(m_);
        value_ = v;
    }

  private:
    mutable std::mutex m_;
    bool value_ = false;
};

// One holder at a time, kept across suspensions: a waiting task is suspended, not a blocked
// thread. A turn ends when its Turn goes, also when the task holding it is torn down.
class TaskTurns {
  public:
    class Turn {
      public:
        explicit Turn(ossivane_core::Receiver<bool>* held) : held_(held) {}
        Turn(Turn&& other) noexcept : held_(std::exchange(other.held_, nullptr)) {}
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        Turn& operator=(Turn&&) = delete;
        ~Turn() {
            if (held_ != nullptr) {
                (void)held_->try_receive();
            }
        }

      private:
        ossivane_core::Receiver<bool>* held_;
    };

    TaskTurns() {
        auto [give, held] = ossivane_core::make_channel<bool>(1);
        give_ = std::move(give);
        held_ = std::move(held);
    }
    // Waits while another task holds the turn. The channel's one place is the turn: it never
    // closes, since its receiving end lives as long as this.
    ossivane_core::Task<Turn> take() {
        (void)co_await give_.send(true);
        co_return Turn(&held_);
    }

  private:
    ossivane_core::Sender<bool> give_;
    ossivane_core::Receiver<bool> held_;
};

// The settings in use, behind a read-write lock, with what is known of the stored key and the
// record the stream tasks were last configured from.
class SharedSettings {
  public:
    // The stream tasks start with `s`.
    explicit SharedSettings(RuntimeSettings s, KeyState key = {})
        : value_(s), key_(key.knowledge), place_(std::move(key.place)), given_(std::move(s)) {}
    // A copy of the whole record.
    RuntimeSettings read() const {
        std::shared_lock lock(m_);
        return value_;
    }
    // Runs f(const RuntimeSettings&) under the read lock; f copies out what it needs.
    template <typename F> auto with_read(F&& f) const {
        std::shared_lock lock(m_);
        return f(static_cast<const RuntimeSettings&>(value_));
    }
    // As with_read, for the copy that the page gets: a key read after start-up is the page's
    // from then on.
    template <typename F> auto with_read_for_page(F&& f) {
        std::unique_lock lock(m_);
        if (key_ == KeyKnowledge::NotShown) {
            key_ = KeyKnowledge::Known;
        }
        return f(static_cast<const RuntimeSettings&>(value_));
    }
    // The record and what is known of its key, copied together.
    std::pair<RuntimeSettings, KeyKnowledge> read_with_key() const {
        std::shared_lock lock(m_);
        return {value_, key_};
    }
    // Replaces the record; what is known of the key changes only when `key` is given.
    void replace(RuntimeSettings s, std::optional<KeyKnowledge> key = std::nullopt) {
        std::unique_lock lock(m_);
        value_ = std::move(s);
        if (key) {
            key_ = *key;
        }
    }
    // Where the stored key stands; changed only by a save, which holds the update turn.
    KeyPlace key_place() const {
        std::shared_lock lock(m_);
        return place_;
    }
    void note_key_place(KeyPlace place) {
        std::unique_lock lock(m_);
        place_ = std::move(place);
    }
    // One update at a time, from its read of the record to its last send: memory, credential
    // store and file then hold the same update, and the stream tasks get the updates in order.
    ossivane_core::Task<TaskTurns::Turn> update_turn() { return updates_.take(); }
    // Runs f(RuntimeSettings& given) alone, `given` being the record the stream tasks'
    // configurations were last built from. Whoever sends configurations does so in f and
    // records their record there: a failed save has changed the record in use, not the streams.
    // Taken before the read-write lock; f never suspends.
    template <typename F> auto with_streams_given(F&& f) {
        std::lock_guard lock(given_m_);
        return f(given_);
    }

  private:
    TaskTurns updates_;
    mutable std::shared_mutex m_;
    RuntimeSettings value_;
    KeyKnowledge key_;
    KeyPlace place_;
    std::mutex given_m_;
    RuntimeSettings given_;
};

struct AppState {
    std::shared_ptr<AlertList> alerts;
    std::shared_ptr<SharedFlag> connected;
    std::shared_ptr<SharedFlag> pattern_connected;
    std::shared_ptr<SharedFlag> news_connected;
    ossivane_core::WatchSender<bool> shutdown;
    std::shared_ptr<SharedSettings> settings;
    ossivane_core::Sender<AlertConsumerConfig> alert_control;
    ossivane_core::Sender<StreamConsumerConfig> pattern_control;
    ossivane_core::Sender<StreamConsumerConfig> news_control;
    std::shared_ptr<ossivane_core::Notify> cache_wake;
    std::filesystem::path cache_path;
};

} // namespace ossivane_gui
