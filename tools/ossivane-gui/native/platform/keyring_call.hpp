#pragma once
// One call to the keyring (the Secret Service, through libsecret): it runs on a thread of its
// own while its caller waits, with a time limit, the program's stop, and a watch of the session
// bus that counts the prompts the call sends and sees the Secret Service leave.

#include <chrono>
#include <functional>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <optional>

namespace ossivane_gui {

// A call that gets no answer within the time limit fails as Unreachable. It is cancelled only
// when the program knows it has put no prompt before the user (to unlock the keyring): one that
// has waits for the user, and one that may have (the watch of the bus is not in place) is left
// to the user. A call whose Secret Service leaves the session bus, or is replaced, fails at once
// as Unreachable: that keyring will never answer.
inline constexpr std::chrono::milliseconds KEYRING_TIME_LIMIT{10'000};

// How the wait for a keyring call ended.
enum class Ending { Answered, NoAnswer, Stopped, KeyringLeft };

struct CallEnd {
    Ending ending = Ending::Answered;
    // With NoAnswer, how long the caller waited: the limit, or twice that when the call outlived
    // its cancel.
    std::chrono::milliseconds waited{0};
};

// Runs call(cancellable) on a thread of its own and waits until it ends, as a keyring call does
// (see above); after a cancel, it waits at most `limit` more. A call whose wait ended before the
// call did is left running: it must own what it touches, its answer too.
CallEnd run_call(std::chrono::milliseconds limit, std::function<void(GCancellable*)> call);

// run_call for a call of any kind: the time waited when the wait ended at the limit, nothing
// when it ended otherwise.
std::optional<std::chrono::milliseconds>
run_with_time_limit(std::chrono::milliseconds limit,
                    const std::function<void(GCancellable*)>& call);

// libsecret's shared proxy of the Secret Service, a session with it open, for a keyring call to
// use (a new reference; nothing, with `error` set, when there is none). It is set up in a main
// context of ours that each call here runs: set up by libsecret, it would belong to the main
// context of one call, which nothing runs again, and each signal it got later (a keyring
// restarting sends one) would keep that context, and its eventfd, for the rest of the run. A
// proxy whose keyring left the bus is dropped first.
SecretService* keyring_service(GCancellable* cancellable, GError** error);

// The program is stopping: every wait for a keyring call under way ends at once, and every
// later call fails at once, as Unreachable. No call is cancelled: a cancelled call dismisses the
// prompt it waits at, and Debian 12's gnome-keyring aborts when its unlock prompt is dismissed.
// A call under way ends by itself or with the process, and leaves its prompt to the user.
void stop_keyring_calls();

} // namespace ossivane_gui
