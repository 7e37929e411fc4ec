#pragma once
// The events the native side pushes to the page, each with how the host queue may cut the ones
// still waiting while the page is busy: the page keeps only its newest few of some anyway. The
// queue is handed this table and knows no event by name.

#include <array>
#include <cstddef>
#include <string_view>

namespace ossivane_gui {

// What may go of the waiting events of one name.
enum class EventCut {
    None,          // every one reaches the page
    Newest,        // the oldest beyond `keep` are counted in one "events-skipped" record
    NewestSetting, // as Newest, to the page's own setting (`keep` when unknown or 0)
    OneWaiting,    // a second one is dropped while one waits
};

struct PageEvent {
    std::string_view name;
    EventCut cut = EventCut::None;
    std::size_t keep = 0;
};

// The page keeps max_alerts alerts, 1000 before its settings are known; its pattern pane 100.
inline constexpr PageEvent NEW_ALERT{"new-alert", EventCut::NewestSetting, 1000};
// One tone at a time: tones of one batch would sound at once.
inline constexpr PageEvent AUDIO_ALERT{"audio-alert", EventCut::OneWaiting};
inline constexpr PageEvent CONNECTION_STATUS{"connection-status"};
inline constexpr PageEvent NEW_PATTERN{"new-pattern", EventCut::Newest, 100};
inline constexpr PageEvent PATTERN_CONNECTION_STATUS{"pattern-connection-status"};
// Never cut: a paused news pane keeps every article, and a context skips those the pane holds.
inline constexpr PageEvent NEW_NEWS{"new-news"};
inline constexpr PageEvent NEWS_CONNECTION_STATUS{"news-connection-status"};
inline constexpr PageEvent NEWS_CONTEXT{"news-context"};

inline constexpr std::array<PageEvent, 8> PAGE_EVENTS{
    NEW_ALERT,
    AUDIO_ALERT,
    CONNECTION_STATUS,
    NEW_PATTERN,
    PATTERN_CONNECTION_STATUS,
    NEW_NEWS,
    NEWS_CONNECTION_STATUS,
    NEWS_CONTEXT,
};

// The record ["events-skipped", {"name": N, "count": n}] that stands for the events cut.
inline constexpr std::string_view EVENTS_SKIPPED = "events-skipped";

} // namespace ossivane_gui
