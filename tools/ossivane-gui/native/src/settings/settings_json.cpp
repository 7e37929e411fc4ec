#include "settings/settings_json.hpp"

#include "json/json_record.hpp"
#include "json/json_writer.hpp"

#include <charconv>
#include <fmt/format.h>
#include <vector>

namespace ossivane_gui {
namespace {

using ossivane_core::describe_record;
using ossivane_core::field;
using ossivane_core::Presence;
using ossivane_core::read_described;
using ossivane_core::ValueIn;

constexpr auto D = Presence::Defaulted;
constexpr auto R = Presence::Required;

// The one description of the record, in key order; every key is written, a none as null. The four
// optional fields count as defaulted (to none): never an error when missing, in the array form
// either.
constexpr auto SETTINGS = describe_record<RuntimeSettings>(
    "struct RuntimeSettings", "struct RuntimeSettings with 33 elements",
    field("websocket_url", &RuntimeSettings::websocket_url, D),
    field("api_key", &RuntimeSettings::api_key, D),
    field("min_tier", &RuntimeSettings::min_tier, R),
    field("max_alerts", &RuntimeSettings::max_alerts, R),
    field("audio_alerts", &RuntimeSettings::audio_alerts, R),
    field("show_hod_break", &RuntimeSettings::show_hod_break, D),
    field("show_lod_break", &RuntimeSettings::show_lod_break, D),
    field("show_volume_accel", &RuntimeSettings::show_volume_accel, D),
    field("show_top_reversal", &RuntimeSettings::show_top_reversal, D),
    field("show_bottom_reversal", &RuntimeSettings::show_bottom_reversal, D),
    field("show_squeeze", &RuntimeSettings::show_squeeze, D),
    field("show_micro_squeeze", &RuntimeSettings::show_micro_squeeze, D),
    field("show_open_momentum", &RuntimeSettings::show_open_momentum, D),
    field("show_fade_entry", &RuntimeSettings::show_fade_entry, D),
    field("show_hod_reversal", &RuntimeSettings::show_hod_reversal, D),
    field("show_lod_bounce", &RuntimeSettings::show_lod_bounce, D),
    field("show_tier_a", &RuntimeSettings::show_tier_a, D),
    field("show_tier_b", &RuntimeSettings::show_tier_b, D),
    field("show_tier_c", &RuntimeSettings::show_tier_c, D),
    field("float_color_scheme", &RuntimeSettings::float_color_scheme, D),
    field("volume_color_scheme", &RuntimeSettings::volume_color_scheme, D),
    field("alert_sound", &RuntimeSettings::alert_sound, D),
    field("sound_volume", &RuntimeSettings::sound_volume, D),
    field("api_url", &RuntimeSettings::api_url, D),
    field("bottom_panes_height", &RuntimeSettings::bottom_panes_height, D),
    field("pattern_pane_ratio", &RuntimeSettings::pattern_pane_ratio, D),
    field("filter_news_by_symbol", &RuntimeSettings::filter_news_by_symbol, D),
    field("filter_patterns_by_symbol", &RuntimeSettings::filter_patterns_by_symbol, D),
    field("max_float_filter", &RuntimeSettings::max_float_filter, D),
    field("startup_alerts_limit", &RuntimeSettings::startup_alerts_limit, D),
    field("startup_news_limit", &RuntimeSettings::startup_news_limit, D),
    field("protocol", &RuntimeSettings::protocol, D),
    field("quic_url", &RuntimeSettings::quic_url, D));
static_assert(SETTINGS.size == 33);

// What the settings file holds beside the record: the clear, and apart from it its time, so that
// a time that cannot be read never loses the clear.
struct ClearMark {
    bool api_key_cleared = false;
};

constexpr auto CLEAR_MARK =
    describe_record<ClearMark>("struct ClearMark", "struct ClearMark with 1 element",
                               field("api_key_cleared", &ClearMark::api_key_cleared, D));

constexpr auto CLEAR_TIME =
    describe_record<KeyClear>("struct KeyClear", "struct KeyClear with 1 element",
                              field("api_key_cleared_at", &KeyClear::at, D));

std::string write_settings(const RuntimeSettings& settings, int indent) {
    std::string out;
    ossivane_core::JsonWriter writer(out, indent);
    ossivane_core::write_described<SETTINGS>(settings, writer);
    return out;
}

} // namespace

bool read_runtime_settings(ValueIn& in, RuntimeSettings& out) {
    // Fields absent from JSON take the built-in defaults, optional fields start as none.
    return ossivane_core::read_described<SETTINGS>(in, out);
}

ossivane_core::Result<RuntimeSettings, ossivane_core::JsonError>
read_settings_document(std::string_view text) {
    return ossivane_core::read_document_as<RuntimeSettings>(text, read_runtime_settings);
}

ossivane_core::Result<RuntimeSettings, ossivane_core::JsonError>
read_settings_value(ossivane_core::BufferedValue& value) {
    // A parsed argument object holds each key once, the last one given.
    ossivane_core::keep_last_duplicates(value);
    return ossivane_core::read_held_as<RuntimeSettings>(value, ossivane_core::HeldRole::Argument,
                                                        read_runtime_settings);
}

std::string write_settings_compact(const RuntimeSettings& settings) {
    return write_settings(settings, 0);
}

std::string write_settings_indented(const RuntimeSettings& settings) {
    return write_settings(settings, 2);
}

std::string write_settings_file_text(const RuntimeSettings& settings,
                                     const std::optional<KeyClear>& clear) {
    std::string text = write_settings_indented(settings);
    if (clear) {
        // The record's object ends "\n}": the marks go in as its last members.
        std::string marks = ",\n  \"api_key_cleared\": true";
        if (clear->at) {
            marks += fmt::format(",\n  \"api_key_cleared_at\": {}", *clear->at);
        }
        text.insert(text.size() - 2, marks);
    }
    return text;
}

namespace {

// A clear's time that is no real time (the epoch or before it) covers every entry.
KeyClear timed(std::optional<KeyringTime> at) {
    return KeyClear{at && *at > 0 ? at : std::nullopt};
}

// The marks in a text that is no JSON document (a hand edit's trailing comma or missing brace, a
// file cut short, a byte order mark), read token by token: each mark a member of the outermost
// object (or of no object, its brace missing), as the writer puts it. The last of a name counts.
// Strings end where JSON ends them; past a string that runs into a line's end or the text's end,
// nothing can be told apart from a string's content, and nothing more is read.
class MarkScan {
  public:
    explicit MarkScan(std::string_view text) : text_(text) {
        if (text_.starts_with("\xEF\xBB\xBF")) {
            text_.remove_prefix(3);
        }
    }

    std::optional<KeyClear> clear() {
        // Tokens as the text gives them: a string's raw content, or a run of other bytes up to
        // the next blank or punctuation, or one punctuation byte.
        std::string_view before = "{"; // the token before the current member's name
        std::vector<char> open;
        std::optional<bool> cleared;
        std::optional<KeyringTime> at;
        Token name;
        while (next(name)) {
            const bool member = name.string && (before == "{" || before == ",") &&
                                (open.empty() || (open.size() == 1 && open[0] == '{'));
            before = name.string ? std::string_view("\"") : name.text;
            if (!name.string) {
                enter_or_leave(open, name.text);
                continue;
            }
            if (!member || (name.text != "api_key_cleared" && name.text != "api_key_cleared_at")) {
                continue;
            }
            Token colon, value;
            if (!next(colon) || colon.string || colon.text != ":" || !next(value)) {
                break;
            }
            // A number that runs to the text's end may be cut short: its digits may be a longer
            // time's.
            const bool whole = pos_ < text_.size();
            if (name.text == "api_key_cleared") {
                cleared = !value.string && value.text == "true";
            } else {
                at = whole && !value.string ? whole_number(value.text) : std::nullopt;
            }
            before = value.string ? std::string_view("\"") : value.text;
            if (!value.string) {
                enter_or_leave(open, value.text);
            }
        }
        if (cleared != true) {
            return std::nullopt;
        }
        return timed(at);
    }

  private:
    struct Token {
        std::string_view text;
        bool string = false;
    };

    static void enter_or_leave(std::vector<char>& open, std::string_view punctuation) {
        if (punctuation == "{" || punctuation == "[") {
            open.push_back(punctuation[0]);
        } else if ((punctuation == "}" || punctuation == "]") && !open.empty()) {
            open.pop_back();
        }
    }

    static std::optional<KeyringTime> whole_number(std::string_view digits) {
        KeyringTime value = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc{} || end != digits.data() + digits.size()) {
            return std::nullopt;
        }
        return value;
    }

    // The next token; false past the text's end or at a string that never ends on its line.
    bool next(Token& token) {
        token = {};
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r')) {
            ++pos_;
        }
        if (pos_ >= text_.size()) {
            return false;
        }
        const std::size_t start = pos_;
        const char c = text_[pos_];
        if (c == '"') {
            for (++pos_; pos_ < text_.size(); ++pos_) {
                const auto b = static_cast<unsigned char>(text_[pos_]);
                if (b < 0x20) {
                    break;
                }
                if (b == '\\') {
                    ++pos_;
                } else if (b == '"') {
                    token = {text_.substr(start + 1, pos_ - start - 1), true};
                    ++pos_;
                    return true;
                }
            }
            pos_ = text_.size();
            return false;
        }
        if (std::string_view("{}[]:,").find(c) != std::string_view::npos) {
            ++pos_;
            token.text = text_.substr(start, 1);
            return true;
        }
        while (pos_ < text_.size() &&
               std::string_view(" \t\n\r{}[]:,\"").find(text_[pos_]) == std::string_view::npos) {
            ++pos_;
        }
        token.text = text_.substr(start, pos_ - start);
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

} // namespace

std::optional<KeyClear> recorded_clear(std::string_view text) {
    // Only an object can hold the marks: a file in the array form records no clear.
    auto mark = ossivane_core::read_document_as<ClearMark>(text, read_described<CLEAR_MARK>);
    if (!mark) {
        // No object with a true or false mark: a text that is no JSON document is read for the
        // marks as the writer puts them (in any other, the scan finds none either).
        return MarkScan(text).clear();
    }
    if (!mark->api_key_cleared) {
        return std::nullopt;
    }
    auto time = ossivane_core::read_document_as<KeyClear>(text, read_described<CLEAR_TIME>);
    return timed(time ? time->at : std::nullopt);
}

} // namespace ossivane_gui
