/*
 * Builds the App under test from recording fakes and lets a test call commands the way the page
 * does. CommandRig gives the App a platform whose window, browser launcher and keyring record what
 * they are asked. It then registers an AppState whose three control channels send into receivers
 * that the rig keeps, so a test reads what a command passed on. A call goes through
 * invoke_dispatch with a PendingReply's responder, and run() waits for the reply on the test's
 * thread.
 */
#pragma once
// A running App with a registered state whose stream control channels end in the test's
// hands, a recording window "main", a recording browser launcher and an in-memory keyring.

#include "fake_credential_store.hpp"
#include "link/app_state.hpp"
#include "log_capture.hpp"
#include "shell/shell.hpp"
#include "shell_fixture.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ossivane_gui::testing {

// Every window request, in order: "on_top:true", "on_top:false", "close", "devtools".
struct RecordingWindow {
    std::mutex m;
    std::vector<std::string> requests;

    // Each callback captures `this`, so the window must outlive whatever holds the returned ops; a
    // title is recorded as "title:" followed by the text.
    WindowOps ops() {
        WindowOps w;
        w.set_title = [this](std::string t) { note("title:" + t); };
        w.set_always_on_top = [this](bool on) { note(on ? "on_top:true" : "on_top:false"); };
        w.close = [this] { note("close"); };
        w.open_devtools = [this] { note("devtools"); };
        return w;
    }
    void note(std::string r) {
        std::lock_guard lock(m);
        requests.push_back(std::move(r));
    }
    // Returns the requests so far and leaves the list empty, so the next call reports only what
    // came after.
    std::vector<std::string> taken() {
        std::lock_guard lock(m);
        return std::exchange(requests, {});
    }
};

// Every address handed to the browser; `failure` is returned instead of opening.
struct RecordingLauncher {
    std::mutex m;
    std::vector<std::string> opened;
    std::optional<std::string> failure;

    // The address is recorded before `failure` is checked, so a failed open still shows up in
    // taken().
    std::function<ossivane_core::Result<void>(std::string_view)> launcher() {
        return [this](std::string_view address) -> ossivane_core::Result<void> {
            std::lock_guard lock(m);
            opened.emplace_back(address);
            if (failure) {
                return ossivane_core::fail(*failure);
            }
            return {};
        };
    }
    std::vector<std::string> taken() {
        std::lock_guard lock(m);
        return std::exchange(opened, {});
    }
};

// One reply that arrives on a command thread.
class PendingReply {
  public:
    // The responder writes into this object from the command thread, so the object must stay alive
    // until the reply arrives; a second reply replaces the first.
    Responder responder() {
        return [this](Reply r) {
            std::lock_guard lock(m_);
            reply_ = std::move(r);
            cv_.notify_all();
        };
    }
    bool arrived() {
        std::lock_guard lock(m_);
        return reply_.has_value();
    }
    // The reply, or a failure marker after the limit.
    Reply wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(m_);
        if (!cv_.wait_for(lock, limit, [&] { return reply_.has_value(); })) {
            return Reply{false, "<no reply in time>"};
        }
        return *reply_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::optional<Reply> reply_;
};

// Takes the next item of a channel, waiting at most `limit` for it to arrive.
template <typename T>
std::optional<T> take_within(ossivane_core::Receiver<T>& rx,
                             std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The channel is tried before the deadline is checked, so even a zero limit takes an item
        // that is already there; between tries the thread only yields, which keeps a core busy for
        // up to `limit`.
        if (auto item = rx.try_receive()) {
            return item;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return std::nullopt;
        }
        std::this_thread::yield();
    }
}

struct CommandRig {
    // Declared before `folder`, whose initializer reads dir.path(), and destroyed after `app`,
    // like the recorders whose addresses the App's callbacks hold.
    TempFolder dir;
    std::shared_ptr<FakeCredentials> keyring = std::make_shared<FakeCredentials>();
    RecordingWindow window;
    RecordingLauncher launcher;
    std::shared_ptr<std::optional<std::filesystem::path>> folder =
        std::make_shared<std::optional<std::filesystem::path>>(dir.path());
    LogCapture log;
    std::unique_ptr<App> app;
    std::shared_ptr<AppState> state;
    ossivane_core::Receiver<AlertConsumerConfig> alert_rx;
    ossivane_core::Receiver<StreamConsumerConfig> pattern_rx;
    ossivane_core::Receiver<StreamConsumerConfig> news_rx;

    explicit CommandRig(RuntimeSettings initial = {}, bool with_window = true) {
        ShellPlatform p;
        // The folder is read through the shared pointer on every call, so a test that resets or
        // replaces *folder changes what the App sees next, including no folder at all.
        p.config_folder = [f = folder] { return *f; };
        p.credentials = fake_store(keyring);
        p.emit = [](std::string_view, std::string) {};
        if (with_window) {
            p.main_window = window.ops();
        }
        p.open_address = launcher.launcher();
        app = std::make_unique<App>(std::move(p));

        state = std::make_shared<AppState>();
        state->alerts = std::make_shared<AlertList>();
        state->connected = std::make_shared<SharedFlag>();
        state->pattern_connected = std::make_shared<SharedFlag>();
        state->news_connected = std::make_shared<SharedFlag>();
        state->settings = std::make_shared<SharedSettings>(std::move(initial));
        state->cache_wake = std::make_shared<ossivane_core::Notify>();
        // The senders go into the state and the receivers stay with the rig, so whatever a command
        // sends to the alert, pattern or news stream is read by the test.
        auto [a_tx, a_rx] = ossivane_core::make_channel<AlertConsumerConfig>(1);
        auto [p_tx, p_rx] = ossivane_core::make_channel<StreamConsumerConfig>(1);
        auto [n_tx, n_rx] = ossivane_core::make_channel<StreamConsumerConfig>(1);
        state->alert_control = std::move(a_tx);
        state->pattern_control = std::move(p_tx);
        state->news_control = std::move(n_tx);
        alert_rx = std::move(a_rx);
        pattern_rx = std::move(p_rx);
        news_rx = std::move(n_rx);
        app->manage(state);
    }
    // Stops the App's runtimes while every member is still alive.
    ~CommandRig() { app->stop_runtimes(); }

    // Starts a call through the dispatcher; the reply arrives on `pending`.
    void start(std::string name, std::string args, PendingReply& pending,
               std::string window_label = "main") {
        // A refused dispatch is answered at once with a failure reply, so wait() does not sit out
        // its whole limit.
        if (!invoke_dispatch(*app, Invocation{std::move(name), std::move(args),
                                              std::move(window_label), pending.responder()})) {
            pending.responder()(Reply{false, "<not dispatched>"});
        }
    }
    Reply run(std::string name, std::string args = "{}", std::string window_label = "main") {
        PendingReply pending;
        start(std::move(name), std::move(args), pending, std::move(window_label));
        return pending.wait();
    }
};

} // namespace ossivane_gui::testing
