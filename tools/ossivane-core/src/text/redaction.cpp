#include "text/redaction.hpp"
#include "text/ascii.hpp"
#include "text/backslash_escapes.hpp"
#include "text/percent_escapes.hpp"
#include "text/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace ossivane_core {
namespace {

constexpr std::string_view API_KEY_PARAM = "api_key=";

// Characters that end an address written inside a log line.
bool ends_address(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '<' ||
           c == '>' || c == '`';
}

// Code points that move the cursor, end a line or reorder text on a terminal.
bool shown_escaped(char32_t code) {
    return code < 0x20 || (code >= 0x7f && code <= 0x9f) || code == 0x200e || code == 0x200f ||
           (code >= 0x2028 && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
}

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string cut_mark(std::size_t full_length) {
    return fmt::format("... [cut, {} bytes in all]", full_length);
}

// One byte of a reading of a text, with the stretch of the text it was read from.
struct Unit {
    unsigned char byte = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The text as it is.
class Plain {
  public:
    explicit Plain(std::string_view text) : text_(text) {}
    bool next(Unit& unit) {
        if (at_ == text_.size()) {
            return false;
        }
        unit = {static_cast<unsigned char>(text_[at_]), at_, at_ + 1};
        ++at_;
        return true;
    }

  private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// A reading's next few units, looked at before they are taken.
template <typename Source> class Ahead {
  public:
    explicit Ahead(Source source) : source_(std::move(source)) {}

    // Takes the next unit; false past the end. Most units go by without a stop in the ring.
    bool next(Unit& unit) {
        if (count_ == 0) {
            return source_.next(unit);
        }
        unit = ring_[head_];
        take(1);
        return true;
    }
    // The unit `i` places ahead; nullptr past the end.
    const Unit* peek(std::size_t i) {
        while (count_ <= i && !ended_) {
            if (source_.next(ring_[(head_ + count_) % SIZE])) {
                ++count_;
            } else {
                ended_ = true;
            }
        }
        return i < count_ ? &ring_[(head_ + i) % SIZE] : nullptr;
    }
    void take(std::size_t n) {
        head_ = (head_ + n) % SIZE;
        count_ -= n;
    }

  private:
    static constexpr std::size_t SIZE = 16; // the longest escape is a surrogate pair's 12
    Source source_;
    std::array<Unit, SIZE> ring_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    bool ended_ = false;
};

// A reading with its backslash escapes undone: JSON's (\uXXXX in either case, surrogate pairs
// joined) and the \xNN a log line writes for a stray byte. A backslash that starts none of them
// stays, so a mix of escaped and plain characters reads as the writer meant it.
template <typename Source> class Unescaped {
  public:
    explicit Unescaped(Source source) : in_(std::move(source)) {}

    bool next(Unit& unit) {
        if (taken_ < made_) {
            unit = made_units_[taken_++];
            return true;
        }
        if (!in_.next(unit)) {
            return false;
        }
        if (unit.byte == '\\' && read_escape(unit)) {
            unit = made_units_[taken_++];
        }
        return true;
    }

  private:
    // Takes the rest of the escape the backslash just taken starts and queues the bytes it
    // stands for; false (nothing more taken) when it starts none.
    bool read_escape(const Unit& backslash) {
        const Unit* after = in_.peek(0);
        if (after == nullptr) {
            return false;
        }
        const char letter = static_cast<char>(after->byte);
        std::size_t length = 1; // after the backslash
        std::string bytes;      // at most 4: no allocation
        if (const int code = short_escape_char(letter); code >= 0) {
            bytes += static_cast<char>(code);
        } else if (letter == 'x') {
            // \xNN names a byte, not a character.
            const Unit* high = in_.peek(1);
            const Unit* low = in_.peek(2);
            const int h = high == nullptr ? -1 : ascii_hex_value(static_cast<char>(high->byte));
            const int l = low == nullptr ? -1 : ascii_hex_value(static_cast<char>(low->byte));
            if (h < 0 || l < 0) {
                return false;
            }
            bytes += static_cast<char>(h * 16 + l);
            length = 3;
        } else if (letter == 'u') {
            std::array<char, 10> after_u{}; // a surrogate pair's "XXXX\uXXXX"
            std::size_t count = 0;
            for (const Unit* u; count < after_u.size() && (u = in_.peek(1 + count)) != nullptr;
                 ++count) {
                after_u[count] = static_cast<char>(u->byte);
            }
            const HexEscape escape = read_hex_escape(std::string_view(after_u.data(), count));
            if (escape.fault != HexEscapeFault::none) {
                return false;
            }
            append_utf8(bytes, escape.code);
            length = 1 + escape.length;
        } else {
            return false;
        }
        const std::size_t end = in_.peek(length - 1)->end;
        in_.take(length);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            made_units_[i] = {static_cast<unsigned char>(bytes[i]), backslash.begin, end};
        }
        made_ = bytes.size();
        taken_ = 0;
        return true;
    }

    Ahead<Source> in_;
    std::array<Unit, 4> made_units_{};
    std::size_t made_ = 0;
    std::size_t taken_ = 0;
};

// A reading with its percent escapes undone (either case of hex), and "+" read as a space in
// form encoding's reading.
template <typename Source, bool PlusIsSpace> class PercentDecoded {
  public:
    explicit PercentDecoded(Source source) : in_(std::move(source)) {}

    bool next(Unit& unit) {
        if (!in_.next(unit)) {
            return false;
        }
        if (unit.byte == '%') {
            std::array<char, 3> escape{'%'};
            std::size_t count = 1;
            for (const Unit* u; count < escape.size() && (u = in_.peek(count - 1)) != nullptr;
                 ++count) {
                escape[count] = static_cast<char>(u->byte);
            }
            if (const int byte = percent_escape_byte(std::string_view(escape.data(), count));
                byte >= 0) {
                unit.byte = static_cast<unsigned char>(byte);
                unit.end = in_.peek(1)->end;
                in_.take(2);
            }
        } else if (PlusIsSpace && unit.byte == '+') {
            unit.byte = ' ';
        }
        return true;
    }

  private:
    Ahead<Source> in_;
};

// The escapings a reading undoes, one per step, the outermost first.
enum class Escaping : std::uint8_t {
    backslash, // JSON's escapes and a log line's \xNN
    percent,   // %XX
    form,      // %XX, and "+" for a space
};

// The byte a text must hold for undoing an escaping to change it; for form encoding, the one
// that sets its reading apart from percent-encoding's.
constexpr unsigned char opening(Escaping escaping) {
    switch (escaping) {
    case Escaping::backslash:
        return '\\';
    case Escaping::percent:
        return '%';
    case Escaping::form:
        return '+';
    }
    return 0;
}

// Which escapings a byte opens, one bit each.
constexpr std::array<std::uint8_t, 256> OPENS = [] {
    std::array<std::uint8_t, 256> opens{};
    for (const Escaping e : {Escaping::backslash, Escaping::percent, Escaping::form}) {
        opens[opening(e)] |= static_cast<std::uint8_t>(1u << static_cast<unsigned>(e));
    }
    return opens;
}();

struct Reading {
    std::size_t depth = 0;
    std::array<Escaping, MAX_ESCAPE_DEPTH> steps{};
    std::size_t prefix = 0; // the reading of all its steps but the last
};

// Every reading of a text: as it is, then each escaping undone, then each undone over each,
// breadth first, so that a reading comes after its prefix.
constexpr auto READINGS = [] {
    std::array<Reading, MAX_READINGS> readings{};
    std::size_t count = 1;
    for (std::size_t from = 0; from < count; ++from) {
        if (readings[from].depth == MAX_ESCAPE_DEPTH) {
            continue;
        }
        for (const Escaping e : {Escaping::backslash, Escaping::percent, Escaping::form}) {
            Reading next = readings[from];
            next.steps[next.depth++] = e;
            next.prefix = from;
            readings[count++] = next;
        }
    }
    return readings;
}();
static_assert(READINGS.back().depth == MAX_ESCAPE_DEPTH && READINGS.back().prefix != 0,
              "MAX_READINGS counts every reading up to MAX_ESCAPE_DEPTH");

// Reads `source` through the steps of `reading` from step `Level` on and hands the reading to
// `read`: each mix of steps is its own type, so that no byte goes through a virtual call.
template <std::size_t Level, typename Source, typename Read>
auto read_through(const Reading& reading, Source source, Read& read) {
    if constexpr (Level < MAX_ESCAPE_DEPTH) {
        if (Level < reading.depth) {
            switch (reading.steps[Level]) {
            case Escaping::backslash:
                return read_through<Level + 1>(reading, Unescaped<Source>(std::move(source)), read);
            case Escaping::percent:
                return read_through<Level + 1>(
                    reading, PercentDecoded<Source, false>(std::move(source)), read);
            case Escaping::form:
                return read_through<Level + 1>(
                    reading, PercentDecoded<Source, true>(std::move(source)), read);
            }
        }
    }
    return read(std::move(source));
}

// The most text one byte of a reading comes from: a surrogate pair with each of its 12
// characters written again as \u00XX (72 characters).
constexpr std::size_t WIDEST_BYTE = 72;

using Stretch = std::pair<std::size_t, std::size_t>; // [begin, end) of a text

// Adds a stretch ending no earlier than those before it to `list` (in order and apart): those
// it overlaps become one with it; one it only touches stays apart.
void add_in_order(std::vector<Stretch>& list, std::size_t begin, std::size_t end) {
    while (!list.empty() && list.back().second > begin) {
        begin = std::min(begin, list.back().first);
        end = std::max(end, list.back().second);
        list.pop_back();
    }
    list.emplace_back(begin, end);
}

// Stretches in any order made ordered and apart, as add_in_order leaves them.
void merge(std::vector<Stretch>& list) {
    std::sort(list.begin(), list.end());
    std::size_t kept = 0;
    for (const auto& [begin, end] : list) {
        if (kept > 0 && list[kept - 1].second > begin) {
            list[kept - 1].second = std::max(list[kept - 1].second, end);
        } else {
            list[kept++] = {begin, end};
        }
    }
    list.resize(kept);
}

// One parameter starts right after "?", "&" or "#".
bool starts_parameter(std::string_view text, std::size_t at) {
    return at > 0 && (text[at - 1] == '?' || text[at - 1] == '&' || text[at - 1] == '#');
}

// One address with every api_key parameter hidden: removed with its separator where it follows
// a "?" (in the query, or in a fragment after it) or where it opens the fragment of an address
// (without_api_key), its value starred in a log line where no "?" comes before.
std::string hide_keys_in_address(std::string_view address, bool star_outside_query) {
    const std::size_t question = address.find('?');
    std::string out;
    out.reserve(address.size());
    std::size_t i = 0;
    for (std::size_t from = 0, at; (at = address.find(API_KEY_PARAM, from)) != std::string::npos;) {
        if (!starts_parameter(address, at)) {
            from = at + 1;
            continue;
        }
        std::size_t value_end = address.find_first_of("&#", at + API_KEY_PARAM.size());
        if (value_end == std::string_view::npos) {
            value_end = address.size();
        }
        // The separator as the output has it: the one before may already have gone with an
        // earlier parameter.
        const char before = at == i ? (out.empty() ? '\0' : out.back()) : address[at - 1];
        out.append(address.substr(i, at - i));
        if (star_outside_query && (question == std::string_view::npos || at < question)) {
            out.append(API_KEY_PARAM);
            out.append("***");
            i = value_end;
        } else if (before == '&') {
            out.pop_back();
            i = value_end;
        } else if (value_end < address.size() && address[value_end] == '&') {
            i = value_end + 1;
        } else {
            if (before == '?' || before == '#') {
                out.pop_back();
            }
            i = value_end;
        }
        from = i;
    }
    out.append(address.substr(i));
    return out;
}

// Every address in a text with its api_key parameters hidden; one pass over the text.
std::string hide_address_keys(std::string_view text) {
    std::string out;
    std::size_t done = 0;
    for (std::size_t from = 0, at; (at = text.find(API_KEY_PARAM, from)) != std::string::npos;) {
        if (!starts_parameter(text, at)) {
            from = at + 1;
            continue;
        }
        std::size_t begin = at;
        while (begin > done && !ends_address(text[begin - 1])) {
            --begin;
        }
        std::size_t end = at;
        while (end < text.size() && !ends_address(text[end])) {
            ++end;
        }
        out.append(text.substr(done, begin - done));
        out.append(hide_keys_in_address(text.substr(begin, end - begin), true));
        done = from = end;
    }
    if (done == 0) {
        return std::string(text);
    }
    out.append(text.substr(done));
    return out;
}

} // namespace

// Every kept value at once (Aho-Corasick), run over each reading of a text in one pass.
struct SecretSet::Matcher {
    static constexpr std::uint32_t NONE = 0xffffffff;
    struct Pattern {
        std::size_t length = 0;
        bool whole_token = false; // too short to star inside words
        bool cut = false;         // the text after a find goes with it
    };
    struct Node {
        std::uint32_t fail = 0;           // the longest proper suffix of its path in the trie
        std::uint32_t next_output = NONE; // the nearest node down the fail links with patterns
        std::uint32_t edges_begin = 0;
        std::uint32_t edges_end = 0;
        std::uint32_t patterns_begin = 0;
        std::uint32_t patterns_end = 0;
    };
    struct Seen {
        unsigned char byte = 0;
        std::size_t begin = 0;
    };

    std::array<std::uint32_t, 256> from_root{}; // 0: no edge
    std::vector<Node> nodes;
    std::vector<std::pair<unsigned char, std::uint32_t>> edges; // each node's, by byte
    std::vector<Pattern> patterns;
    std::size_t longest = 0;
    std::size_t history = 1; // a power of two above the longest pattern

    explicit Matcher(const std::deque<Secret>& secrets) {
        std::vector<std::vector<std::pair<unsigned char, std::uint32_t>>> kids(1);
        std::vector<std::vector<Pattern>> ends(1);
        for (const Secret& secret : secrets) {
            std::uint32_t node = 0;
            for (const char c : secret.value) {
                const auto byte = static_cast<unsigned char>(c);
                std::uint32_t next = 0;
                for (const auto& [b, n] : kids[node]) {
                    if (b == byte) {
                        next = n;
                        break;
                    }
                }
                if (next == 0) {
                    next = static_cast<std::uint32_t>(kids.size());
                    kids.emplace_back();
                    ends.emplace_back();
                    kids[node].emplace_back(byte, next);
                }
                node = next;
            }
            ends[node].push_back(
                {secret.value.size(), secret.value.size() < MIN_SECRET_INSIDE_WORDS, secret.cut});
            longest = std::max(longest, secret.value.size());
        }
        while (history <= longest) {
            history *= 2;
        }
        nodes.resize(kids.size());
        for (std::size_t n = 0; n < kids.size(); ++n) {
            std::sort(kids[n].begin(), kids[n].end());
            nodes[n].edges_begin = static_cast<std::uint32_t>(edges.size());
            edges.insert(edges.end(), kids[n].begin(), kids[n].end());
            nodes[n].edges_end = static_cast<std::uint32_t>(edges.size());
            nodes[n].patterns_begin = static_cast<std::uint32_t>(patterns.size());
            patterns.insert(patterns.end(), ends[n].begin(), ends[n].end());
            nodes[n].patterns_end = static_cast<std::uint32_t>(patterns.size());
        }
        for (const auto& [byte, n] : kids[0]) {
            from_root[byte] = n;
        }
        // Breadth first: a node's fail link leads to a shallower node, already linked.
        std::vector<std::uint32_t> queue;
        queue.reserve(nodes.size());
        for (const auto& [byte, n] : kids[0]) {
            queue.push_back(n);
        }
        for (std::size_t q = 0; q < queue.size(); ++q) {
            const std::uint32_t node = queue[q];
            const std::uint32_t fail = nodes[node].fail;
            nodes[node].next_output = has_patterns(fail) ? fail : nodes[fail].next_output;
            for (std::uint32_t e = nodes[node].edges_begin; e < nodes[node].edges_end; ++e) {
                const auto [byte, child] = edges[e];
                nodes[child].fail = step(fail, byte);
                queue.push_back(child);
            }
        }
    }

    bool has_patterns(std::uint32_t node) const {
        return nodes[node].patterns_begin != nodes[node].patterns_end;
    }

    std::uint32_t child(std::uint32_t node, unsigned char byte) const {
        if (node == 0) {
            return from_root[byte];
        }
        for (std::uint32_t e = nodes[node].edges_begin; e < nodes[node].edges_end; ++e) {
            if (edges[e].first == byte) {
                return edges[e].second;
            }
        }
        return 0;
    }

    std::uint32_t step(std::uint32_t node, unsigned char byte) const {
        for (;;) {
            if (const std::uint32_t next = child(node, byte); next != 0) {
                return next;
            }
            if (node == 0) {
                return 0;
            }
            node = nodes[node].fail;
        }
    }

    // Calls found(begin, end, pattern) for every value read in one reading, with the stretch of
    // the text it was read from, in order of their ends. A short value counts only between
    // bytes of that reading that are not letters or digits. Returns the escapings the reading
    // holds an opening byte of (OPENS).
    template <typename Source, typename Found>
    std::uint8_t scan(Source source, std::vector<Seen>& seen, Found&& found) const {
        struct Waiting {
            std::size_t begin;
            std::size_t end;
            const Pattern* pattern;
        };
        std::vector<Waiting> waiting; // short finds, until the next byte shows they end a token
        const std::size_t mask = history - 1;
        std::uint32_t node = 0;
        std::uint8_t opens = 0;
        Unit unit;
        for (std::size_t i = 0; source.next(unit); ++i) {
            opens |= OPENS[unit.byte];
            if (!waiting.empty()) {
                if (!is_ascii_alnum(static_cast<char>(unit.byte))) {
                    for (const Waiting& w : waiting) {
                        found(w.begin, w.end, *w.pattern);
                    }
                }
                waiting.clear();
            }
            seen[i & mask] = {unit.byte, unit.begin};
            node = step(node, unit.byte);
            for (std::uint32_t at = has_patterns(node) ? node : nodes[node].next_output; at != NONE;
                 at = nodes[at].next_output) {
                for (std::uint32_t p = nodes[at].patterns_begin; p < nodes[at].patterns_end; ++p) {
                    const Pattern& pattern = patterns[p];
                    const std::size_t first = i + 1 - pattern.length;
                    const std::size_t begin = seen[first & mask].begin;
                    if (!pattern.whole_token) {
                        found(begin, unit.end, pattern);
                    } else if (first == 0 ||
                               !is_ascii_alnum(static_cast<char>(seen[(first - 1) & mask].byte))) {
                        waiting.push_back({begin, unit.end, &pattern});
                    }
                }
            }
        }
        for (const Waiting& w : waiting) {
            found(w.begin, w.end, *w.pattern);
        }
        return opens;
    }

    // Every stretch of `text` a value was read from in any reading, ordered and apart, and
    // where the first find of a cut value begins (text.size() when there is none).
    std::vector<Stretch> find(std::string_view text, std::size_t& cut_from) const {
        cut_from = text.size();
        std::vector<Stretch> all;
        std::vector<Stretch> one;
        std::vector<Seen> seen(history);
        const auto read = [&](auto source) {
            one.clear();
            const std::uint8_t opens = scan(
                std::move(source), seen, [&](std::size_t begin, std::size_t end, const Pattern& p) {
                    if (p.cut) {
                        cut_from = std::min(cut_from, begin);
                    }
                    add_in_order(one, begin, end);
                });
            all.insert(all.end(), one.begin(), one.end());
            return opens;
        };
        // A reading whose prefix holds no opening byte of its last escaping would equal that
        // prefix, and is left out; so are the readings that extend it.
        std::array<std::uint8_t, MAX_READINGS> opens{};
        opens[0] = read(Plain(text));
        for (std::size_t r = 1; r < READINGS.size(); ++r) {
            const Reading& reading = READINGS[r];
            const auto last = static_cast<unsigned>(reading.steps[reading.depth - 1]);
            if ((opens[reading.prefix] >> last & 1u) != 0) {
                opens[r] = read_through<0>(reading, Plain(text), read);
            }
        }
        merge(all);
        return all;
    }
};

void SecretSet::add(std::string_view secret) {
    if (secret.empty()) {
        return;
    }
    bool changed = add_one(secret);
    const std::string decoded = percent_decoded(secret.substr(0, MAX_SECRET_LENGTH));
    if (decoded != secret.substr(0, MAX_SECRET_LENGTH)) {
        changed = add_one(decoded) || changed;
    }
    if (changed) {
        matcher_ = std::make_shared<const Matcher>(secrets_);
    }
}

bool SecretSet::add_one(std::string_view value) {
    if (value.empty()) {
        return false;
    }
    const bool cut = value.size() > MAX_SECRET_LENGTH;
    value = value.substr(0, MAX_SECRET_LENGTH);
    const auto kept = std::find_if(secrets_.begin(), secrets_.end(), [&](const Secret& s) {
        return s.value == value && s.cut == cut;
    });
    if (kept != secrets_.end()) {
        Secret again = std::move(*kept);
        secrets_.erase(kept);
        secrets_.push_back(std::move(again));
        return false; // the same values: the matcher stands
    }
    secrets_.push_back({std::string(value), cut});
    if (secrets_.size() > MAX_SECRETS) {
        secrets_.pop_front();
    }
    return true;
}

std::string SecretSet::redact(std::string_view text) const {
    if (!matcher_) {
        return std::string(text);
    }
    std::size_t cut_from = 0;
    std::vector<Stretch> hidden = matcher_->find(text, cut_from);
    if (cut_from < text.size()) {
        hidden.emplace_back(cut_from, text.size());
        merge(hidden);
    }
    if (hidden.empty()) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    std::size_t shown = 0;
    for (const auto& [begin, end] : hidden) {
        out.append(text.substr(shown, begin - shown));
        out.append("***");
        shown = end;
    }
    out.append(text.substr(shown));
    return out;
}

std::size_t SecretSet::safe_cut(std::string_view text, std::size_t cut) const {
    cut = std::min(cut, text.size());
    std::vector<Stretch> hidden;
    if (matcher_) {
        // Only a find that starts before the cut matters, and none is longer than this.
        const std::size_t reach = (matcher_->longest + 1) * WIDEST_BYTE;
        std::size_t cut_from = 0;
        hidden = matcher_->find(text.substr(0, std::min(text.size(), cut + reach)), cut_from);
    }
    // Down from the cut, past every stretch it falls inside and every byte inside a character.
    std::size_t before = hidden.size(); // hidden[0, before) begin before `at`
    std::size_t at = cut;
    for (;;) {
        while (before > 0 && hidden[before - 1].first >= at) {
            --before;
        }
        if (before > 0 && hidden[before - 1].second > at) {
            at = hidden[before - 1].first;
        } else if (at > 0 && at < text.size() &&
                   (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) {
            --at;
        } else {
            return at;
        }
    }
}

std::string without_api_key(std::string_view url) {
    return hide_keys_in_address(url, false);
}

std::string redact_key(std::string_view text, const std::optional<std::string>& api_key) {
    if (!api_key || api_key->empty()) {
        return std::string(text);
    }
    SecretSet secrets;
    secrets.add(*api_key);
    return secrets.redact(text);
}

std::string printable_peer_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const Utf8Sequence sequence = first_utf8_sequence(text);
        if (sequence.kind != Utf8Sequence::Kind::Scalar) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text.front()));
            text.remove_prefix(1);
            continue;
        }
        const char32_t code = sequence.scalar;
        const std::size_t length = sequence.length;
        if (code == '\n') {
            out += "\\n";
        } else if (code == '\r') {
            out += "\\r";
        } else if (code == '\t') {
            out += "\\t";
        } else if (shown_escaped(code)) {
            out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(code));
        } else {
            out += text.substr(0, length);
        }
        text.remove_prefix(length);
    }
    return out;
}

std::vector<std::string_view> api_key_values(std::string_view url) {
    std::vector<std::string_view> values;
    for (std::size_t from = 0, at;
         (at = url.find(API_KEY_PARAM, from)) != std::string_view::npos;) {
        if (!starts_parameter(url, at)) {
            from = at + 1;
            continue;
        }
        const std::size_t begin = at + API_KEY_PARAM.size();
        std::size_t end = url.find_first_of("&#", begin);
        if (end == std::string_view::npos) {
            end = url.size();
        }
        if (end != begin) {
            values.push_back(url.substr(begin, end - begin));
        }
        from = end;
    }
    return values;
}

std::string cut_peer_text(std::string_view text, const SecretSet& secrets, std::size_t limit) {
    if (text.size() <= limit) {
        return std::string(text);
    }
    const std::size_t cut = secrets.safe_cut(text, limit);
    return std::string(text.substr(0, cut)) + cut_mark(text.size());
}

std::string clean_log_line(std::string_view message, const SecretSet& secrets) {
    std::string_view source = message;
    bool cut = false;
    if (source.size() > LINE_LIMIT) {
        source = source.substr(0, secrets.safe_cut(message, LINE_LIMIT));
        cut = true;
    }
    // Addresses first: the parameter goes whole, whatever key it holds.
    std::string text = printable_peer_text(secrets.redact(hide_address_keys(source)));
    if (text.size() > LINE_LIMIT) {
        text.resize(utf8_floor(text, LINE_LIMIT));
        cut = true;
    }
    if (cut) {
        text += cut_mark(message.size());
    }
    return text;
}

std::string clean_log_text(std::string_view message, const std::vector<std::string>& secrets) {
    SecretSet set;
    for (const auto& secret : secrets) {
        set.add(secret);
    }
    return clean_log_line(message, set);
}

} // namespace ossivane_core
