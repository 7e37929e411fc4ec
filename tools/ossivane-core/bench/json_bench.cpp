// Reading alert records the way the program does, against rapidjson (full precision, as a tree
// and streaming) and simdjson On-Demand filling the same records with the same checks: single
// records, the live message path (the record inside its stream envelope) and the alert cache.
// Each peer is used as its own documentation advises for repeated parses: rapidjson in situ on a
// copy of the text (the copy timed), its tree on pool allocators over reused buffers and its reader
// reused with a lean handler; one reused simdjson parser over padded input. Fields are matched in
// document order and every value is read once, as its field's type (ours also takes an
// enumeration as {"Name":null}; the records here hold names only). The peers are told the cache's
// row count for their list, which ours guesses from its first record. Every reader's records are
// compared with the written ones, and every reader must refuse the same broken records, before any
// timing. The bare parses of rapidjson and simdjson (a tree, no record) are kept as a floor. Ours
// is timed on the live and cache paths as the program runs them: the UTF-8 check of the message or
// file first, then the parse (simdjson checks UTF-8 inside its own parse; rapidjson is not asked
// to). The check is also timed alone beside simdjson's validate_utf8, each as a share of our parse.
// Runs in shuffled, repeated rounds; the load is printed before and after, the ratios of the
// medians at the end, as they come out.
#include "records/alert_row.hpp"
#include "records/server_message.hpp"
#include "text/utf8.hpp"
#include "json/json_reader.hpp"
#include "json/json_record.hpp"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#if OSSIVANE_BENCH_SIMDJSON
#include <simdjson.h>
#endif

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

using namespace ossivane_core;

// Every allocation through malloc is counted, the peers' own (rapidjson's CrtAllocator, simdjson's
// aligned buffers) as well as operator new's, so that each reader's allocations per record show.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {
std::atomic<std::size_t> g_allocations{0};
std::atomic<std::size_t> g_allocated_bytes{0};

void count_allocation(std::size_t bytes) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_allocated_bytes.fetch_add(bytes, std::memory_order_relaxed);
}
} // namespace

extern "C" {
void* malloc(std::size_t n) noexcept {
    count_allocation(n);
    return __libc_malloc(n);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
    count_allocation(count * size);
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t n) noexcept {
    if (n)
        count_allocation(n);
    return __libc_realloc(p, n);
}
void free(void* p) noexcept {
    __libc_free(p);
}
void* memalign(std::size_t alignment, std::size_t n) noexcept {
    count_allocation(n);
    return __libc_memalign(alignment, n);
}
void* aligned_alloc(std::size_t alignment, std::size_t n) noexcept {
    count_allocation(n);
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t n) noexcept {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    count_allocation(n);
    void* p = __libc_memalign(alignment, n);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
}

namespace {

std::vector<AlertRow> make_rows(std::size_t n) {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> unit(0, 1);
    const char* symbols[] = {"AAPL", "TSLA", "NVDA", "AMD", "GME", "BRK.B", "SOUN", "MARA"};
    const char* countries[] = {"US", "CN", "IL", "CA"};
    std::vector<AlertRow> rows;
    for (std::size_t i = 0; i < n; ++i) {
        AlertRow r;
        std::int64_t t = 1714570200 + std::int64_t(i) * 37;
        r.timestamp = to_local({t, std::uint32_t(rng() % 1000) * 1'000'000});
        if (i % 3)
            r.bar_timestamp = to_local({t - t % 5, 0});
        r.symbol = symbols[i % 8];
        const auto& type = ALERT_TYPES[i % ALERT_TYPES.size()];
        r.alert_type = AlertType(i % ALERT_TYPES.size());
        r.alert_type_code = type.code;
        r.alert_type_display = std::string(type.display);
        r.price = std::round(unit(rng) * 50000) / 100;
        r.move_amount = std::round(unit(rng) * 500) / 100;
        r.move_percent = unit(rng) * 30;
        r.volume = std::int64_t(rng() % 5'000'000);
        r.volume_display = std::to_string(r.volume / 1000) + "K";
        r.volume_ratio = unit(rng) * 12;
        r.tier = AlertTier(i % 3);
        r.tier_display = std::string("Tier ") + std::string(ALERT_TIER_NAMES[i % 3]);
        r.details = "Broke high of day at " + std::to_string(r.price) + " on rising volume";
        if (i % 4) {
            r.country = countries[i % 4];
            r.float_display = "12.3M";
            r.float_shares = std::int64_t(rng() % 100'000'000);
            r.short_percent = unit(rng) * 40;
            r.market_cap_display = "$1.2B";
            r.company_name = "Company Number " + std::to_string(i % 97) + " Inc.";
            r.sector = "Technology";
            r.industry = "Semiconductors";
            r.data_source = "polygon";
        }
        if (i % 10 == 0)
            r.reverse_split_date = UtcDateTime{t - 86400 * 90, 0};
        r.recommendation = Recommendation(i % 3);
        r.confidence_score = unit(rng);
        if (i % 2) {
            r.historical_win_rate = unit(rng);
            r.sample_size = std::int32_t(rng() % 500);
        }
        r.reasoning = {"Volume 3.2x average", "Clean break of resistance", "Sector strength"};
        if (i % 5 == 0)
            r.reversal_signals = {"RSI divergence"};
        if (i % 7 == 0) {
            r.breaking_news_keywords = {"FDA", "approval"};
            r.has_breaking_news = true;
            r.news_sentiment = float(unit(rng));
            r.latest_news_ts = "2024-05-01T13:00:00Z";
            r.news_headline = "Company receives FDA approval for \"new\" drug";
        }
        r.subscription_type = "premium";
        r.break_count = std::uint32_t(rng() % 20);
        r.acceleration_ratio = unit(rng) * 5;
        r.break_velocity = unit(rng);
        r.move_from_close = unit(rng) * 60 - 10;
        r.session_volume = std::int64_t(rng() % 80'000'000);
        r.session_volume_display = "45.2M";
        r.vwap_distance_pct = unit(rng) * 8 - 4;
        rows.push_back(std::move(r));
    }
    return rows;
}

struct Corpus {
    std::vector<AlertRow> rows;
    std::vector<std::string> texts; // one record per text, as the REST answers hold them
    std::vector<std::string> live;  // {"type":"Alert","data":record}, as stream messages arrive
    std::string cache;              // the whole list, as the alert cache file
    std::size_t text_bytes = 0;
    std::size_t live_bytes = 0;
#if OSSIVANE_BENCH_SIMDJSON
    std::vector<simdjson::padded_string> padded_texts; // simdjson reads padded input
    std::vector<simdjson::padded_string> padded_live;
    simdjson::padded_string padded_cache;
#endif

    Corpus() {
        ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
        refresh_local_zone();
        rows = make_rows(2000);
        for (const auto& r : rows) {
            std::string s;
            write_alert_row(r, s);
            text_bytes += s.size();
            live.push_back(R"({"type":"Alert","data":)" + s + "}");
            live_bytes += live.back().size();
            texts.push_back(std::move(s));
        }
        write_alert_rows(rows, cache);
#if OSSIVANE_BENCH_SIMDJSON
        for (const auto& t : texts)
            padded_texts.emplace_back(t);
        for (const auto& t : live)
            padded_live.emplace_back(t);
        padded_cache = simdjson::padded_string(cache);
#endif
    }
};

const Corpus& corpus() {
    static const Corpus c;
    return c;
}

// ---------------------------------------------------------------------------------------------
// What the peers share: the record's fields by index, found in document order, and the checks our
// reader makes on a value of each member type (enumeration names, one character, date-times,
// integer ranges), each applied to a value already read as that type.

template <std::size_t I> auto& member(AlertRow& row) {
    return row.*(std::get<I>(ALERT_ROW.fields).member);
}

template <std::size_t I>
using MemberType = std::remove_cvref_t<decltype(member<I>(std::declval<AlertRow&>()))>;

template <typename T> struct IsOptional : std::false_type {};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T> struct Plain { using Type = T; };
template <typename T> struct Plain<std::optional<T>> { using Type = T; };

// The field a key names, looking from the field after the last one first (records are written in
// declaration order); ALERT_ROW_FIELD_COUNT for a key of no field.
std::size_t find_field(std::string_view key, std::size_t hint) {
    const auto& fields = ALERT_ROW_SPEC.fields;
    for (std::size_t i = hint; i < fields.size(); ++i)
        if (fields[i].key == key)
            return i;
    for (std::size_t i = 0; i < hint && i < fields.size(); ++i)
        if (fields[i].key == key)
            return i;
    return ALERT_ROW_FIELD_COUNT;
}

// A text as a member that is read from a JSON string: text, enumeration, character or date-time.
template <typename T> bool from_string(T& m, std::string_view s) {
    if constexpr (std::is_same_v<T, std::string>) {
        m.assign(s);
        return true;
    } else if constexpr (DescribedEnum<T>) {
        const auto& names = enum_spec(m).names;
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == s) {
                m = T(i);
                return true;
            }
        return false;
    } else if constexpr (std::is_same_v<T, char32_t>) {
        if (s.empty())
            return false;
        const unsigned char c = static_cast<unsigned char>(s[0]);
        const std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (len != s.size())
            return false;
        char32_t v = len == 1 ? c : c & (0x7F >> len);
        for (std::size_t i = 1; i < len; ++i)
            v = (v << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
        m = v;
        return true;
    } else if constexpr (std::is_same_v<T, UtcDateTime>) {
        std::string_view error;
        return parse_date_time(s, m, error);
    } else if constexpr (std::is_same_v<T, LocalDateTime>) {
        UtcDateTime instant;
        std::string_view error;
        if (!parse_date_time(s, instant, error))
            return false;
        m = to_local(instant);
        return true;
    } else {
        return false;
    }
}

template <typename T>
constexpr bool IS_TEXT =
    std::is_same_v<T, std::string> || DescribedEnum<T> || std::is_same_v<T, char32_t> ||
    std::is_same_v<T, UtcDateTime> || std::is_same_v<T, LocalDateTime>;
template <typename T>
constexpr bool IS_INTEGER =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char32_t>;

// An integer read as 64 bits, kept when the member's type holds it.
template <typename T, typename V> bool narrow_to(T& m, V v) {
    if (!std::in_range<T>(v))
        return false;
    m = T(v);
    return true;
}

// Which fields were met: a key twice fails, a required field never met fails at the end.
struct Met {
    std::uint64_t bits = 0;
    bool take(std::size_t i) {
        if (bits >> i & 1)
            return false;
        bits |= std::uint64_t(1) << i;
        return true;
    }
    bool complete() const { return (bits & ALERT_ROW_SPEC.required) == ALERT_ROW_SPEC.required; }
};

// One entry per field, made from each field's member type.
template <typename Entry, template <std::size_t> typename Make>
constexpr std::array<Entry, ALERT_ROW_FIELD_COUNT> field_table() {
    return []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Entry, ALERT_ROW_FIELD_COUNT>{Make<I>::entry...};
    }
    (std::make_index_sequence<ALERT_ROW_FIELD_COUNT>{});
}

// ---------------------------------------------------------------------------------------------
// rapidjson, as a tree: the document on pool allocators over two buffers that are reused for every
// text (rapidjson's own advice against heap work per parse), then each field read from the tree.

constexpr unsigned RAPID_FLAGS = rapidjson::kParseFullPrecisionFlag;

using RapidPool = rapidjson::MemoryPoolAllocator<>;
using RapidDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, RapidPool, RapidPool>;

template <typename T> bool rapid_read(const rapidjson::Value& v, T& m) {
    if constexpr (IsOptional<T>::value) {
        if (v.IsNull()) {
            m.reset();
            return true;
        }
        return rapid_read(v, m.emplace());
    } else if constexpr (IS_TEXT<T>) {
        return v.IsString() && from_string(m, {v.GetString(), v.GetStringLength()});
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!v.IsNumber())
            return false;
        m = T(v.GetDouble());
        return true;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!v.IsBool())
            return false;
        m = v.GetBool();
        return true;
    } else if constexpr (std::is_signed_v<T>) {
        return v.IsInt64() && narrow_to(m, v.GetInt64());
    } else if constexpr (IS_INTEGER<T>) {
        return v.IsUint64() && narrow_to(m, v.GetUint64());
    } else {
        static_assert(std::is_same_v<T, std::vector<std::string>>);
        if (!v.IsArray())
            return false;
        m.clear();
        m.reserve(v.Size());
        for (const auto& e : v.GetArray()) {
            if (!e.IsString())
                return false;
            m.emplace_back(e.GetString(), e.GetStringLength());
        }
        return true;
    }
}

using RapidRead = bool (*)(AlertRow&, const rapidjson::Value&);
template <std::size_t I> struct MakeRapidRead {
    static constexpr RapidRead entry = [](AlertRow& row, const rapidjson::Value& v) {
        return rapid_read(v, member<I>(row));
    };
};
constexpr auto RAPID_READS = field_table<RapidRead, MakeRapidRead>();

bool rapid_fill(const rapidjson::Value& v, AlertRow& row) {
    if (!v.IsObject())
        return false;
    Met met;
    std::size_t hint = 0;
    for (auto m = v.MemberBegin(); m != v.MemberEnd(); ++m) {
        const std::size_t i = find_field({m->name.GetString(), m->name.GetStringLength()}, hint);
        if (i == ALERT_ROW_FIELD_COUNT)
            continue;
        hint = i + 1;
        if (!met.take(i) || !RAPID_READS[i](row, m->value))
            return false;
    }
    return met.complete();
}

class RapidTree {
  public:
    RapidTree(std::size_t value_bytes, std::size_t parse_bytes)
        : values_(value_bytes), parse_(parse_bytes) {}

    // f(document) on a fresh document over the reused buffers, parsed in situ (rapidjson's
    // fastest way) on a copy of the text.
    template <typename F> auto with_document(const std::string& text, F&& f) {
        RapidPool values(values_.data(), values_.size());
        RapidPool parse(parse_.data(), parse_.size());
        RapidDocument d(&values, parse_.size() / 2, &parse);
        copy_.assign(text);
        d.ParseInsitu<RAPID_FLAGS>(copy_.data());
        return f(d);
    }

  private:
    std::vector<char> values_, parse_;
    std::string copy_;
};

std::optional<AlertRow> rapid_tree_record(RapidTree& tree, const std::string& text) {
    return tree.with_document(text, [](const RapidDocument& d) -> std::optional<AlertRow> {
        AlertRow row;
        if (d.HasParseError() || !rapid_fill(d, row))
            return std::nullopt;
        return row;
    });
}

std::optional<AlertRow> rapid_tree_live(RapidTree& tree, const std::string& text) {
    return tree.with_document(text, [](const RapidDocument& d) -> std::optional<AlertRow> {
        if (d.HasParseError() || !d.IsObject())
            return std::nullopt;
        auto type = d.FindMember("type");
        auto data = d.FindMember("data");
        if (type == d.MemberEnd() || data == d.MemberEnd() || !type->value.IsString() ||
            std::string_view(type->value.GetString(), type->value.GetStringLength()) != "Alert")
            return std::nullopt;
        AlertRow row;
        if (!rapid_fill(data->value, row))
            return std::nullopt;
        return row;
    });
}

std::optional<std::vector<AlertRow>> rapid_tree_cache(RapidTree& tree, const std::string& text) {
    return tree.with_document(text,
                              [](const RapidDocument& d) -> std::optional<std::vector<AlertRow>> {
                                  if (d.HasParseError() || !d.IsArray())
                                      return std::nullopt;
                                  std::vector<AlertRow> rows;
                                  rows.reserve(d.Size());
                                  for (const auto& e : d.GetArray()) {
                                      rows.emplace_back();
                                      if (!rapid_fill(e, rows.back()))
                                          return std::nullopt;
                                  }
                                  return rows;
                              });
}

// Buffers that hold a whole document of each shape, so that no parse reaches for the heap.
RapidTree rapid_tree_for_records() {
    return RapidTree(64 * 1024, 16 * 1024);
}
RapidTree rapid_tree_for_cache(const std::string& cache) {
    return RapidTree(cache.size() * 8, 256 * 1024);
}

// ---------------------------------------------------------------------------------------------
// rapidjson, streaming: one reused reader, its events handed straight to the current field's
// member through a table made from the member types.

struct RapidSink {
    bool (*text)(AlertRow&, std::string_view);
    bool (*uint)(AlertRow&, std::uint64_t);
    bool (*sint)(AlertRow&, std::int64_t);
    bool (*real)(AlertRow&, double);
    bool (*boolean)(AlertRow&, bool);
    bool (*null)(AlertRow&);
    std::vector<std::string>* (*list)(AlertRow&);
};

template <std::size_t I> struct MakeRapidSink {
    using M = MemberType<I>;
    using T = typename Plain<M>::Type;
    static T& plain(AlertRow& row) {
        if constexpr (IsOptional<M>::value)
            return member<I>(row).emplace();
        else
            return member<I>(row);
    }
    // An integer as rapidjson reports it, unsigned or signed.
    template <typename N> static bool integer(AlertRow& row, N n) {
        if constexpr (std::is_floating_point_v<T>) {
            plain(row) = T(n);
            return true;
        } else if constexpr (IS_INTEGER<T>) {
            return narrow_to(plain(row), n);
        } else {
            return false;
        }
    }
    static constexpr RapidSink entry{
        [](AlertRow& row, std::string_view s) {
            if constexpr (IS_TEXT<T>)
                return from_string(plain(row), s);
            else
                return false;
        },
        integer<std::uint64_t>,
        integer<std::int64_t>,
        [](AlertRow& row, double d) {
            if constexpr (std::is_floating_point_v<T>) {
                plain(row) = T(d);
                return true;
            } else {
                return false;
            }
        },
        [](AlertRow& row, bool b) {
            if constexpr (std::is_same_v<T, bool>) {
                plain(row) = b;
                return true;
            } else {
                return false;
            }
        },
        [](AlertRow& row) {
            if constexpr (IsOptional<M>::value) {
                member<I>(row).reset();
                return true;
            } else {
                return false;
            }
        },
        [](AlertRow& row) -> std::vector<std::string>* {
            if constexpr (std::is_same_v<M, std::vector<std::string>>)
                return &member<I>(row);
            else
                return nullptr;
        },
    };
};
constexpr auto RAPID_SINKS = field_table<RapidSink, MakeRapidSink>();

struct RapidFiller : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RapidFiller> {
    enum class Shape { Record, Live, Cache } shape;
    std::vector<AlertRow>* rows = nullptr;
    AlertRow* row = nullptr;
    const RapidSink* sink = nullptr; // the current field's, or none
    std::vector<std::string>* list = nullptr;
    int depth = 0;
    int record_depth = 0;   // depth inside the record's object
    int skip_depth = 0;     // > 0 inside a value of no field
    bool skip_next = false; // the next value belongs to no field
    bool type_next = false;
    bool type_ok = false;
    std::size_t hint = 0;
    Met met;

    explicit RapidFiller(Shape s) : shape(s) { record_depth = s == Shape::Record ? 1 : 2; }

    // A scalar: false when it stands where no field's value may.
    template <typename F> bool scalar(F&& f) {
        if (skip_depth > 0)
            return true;
        if (skip_next) {
            skip_next = false;
            return true;
        }
        if (list)
            return false;
        if (!sink || depth != record_depth)
            return false;
        const bool ok = f(*sink);
        sink = nullptr;
        return ok;
    }
    bool Null() {
        return scalar([&](const RapidSink& s) { return s.null(*row); });
    }
    bool Bool(bool b) {
        return scalar([&](const RapidSink& s) { return s.boolean(*row, b); });
    }
    bool Int(int i) { return Int64(i); }
    bool Uint(unsigned u) { return Uint64(u); }
    bool Int64(std::int64_t i) {
        if (i >= 0)
            return Uint64(std::uint64_t(i));
        return scalar([&](const RapidSink& s) { return s.sint(*row, i); });
    }
    bool Uint64(std::uint64_t u) {
        return scalar([&](const RapidSink& s) { return s.uint(*row, u); });
    }
    bool Double(double d) {
        return scalar([&](const RapidSink& s) { return s.real(*row, d); });
    }
    bool String(const char* s, rapidjson::SizeType n, bool) {
        if (type_next) {
            type_next = false;
            type_ok = std::string_view(s, n) == "Alert";
            return type_ok;
        }
        if (list && skip_depth == 0) {
            if (list->capacity() == 0)
                list->reserve(4); // lists of texts are short, as ours takes them
            list->emplace_back(s, n);
            return true;
        }
        return scalar([&](const RapidSink& sk) { return sk.text(*row, {s, n}); });
    }
    bool StartObject() {
        ++depth;
        if (skip_depth > 0 || skip_next) {
            skip_next = false;
            ++skip_depth;
            return true;
        }
        if (depth != record_depth)
            return shape == Shape::Live && depth == 1;
        if (shape == Shape::Live && !type_ok)
            return false;
        if (shape == Shape::Cache) {
            rows->emplace_back();
            row = &rows->back();
        }
        met = Met{};
        hint = 0;
        return true;
    }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        if (skip_depth > 0)
            return true;
        const std::string_view key(s, n);
        if (shape == Shape::Live && depth == 1) {
            type_next = key == "type";
            skip_next = !type_next && key != "data";
            return true;
        }
        const std::size_t i = find_field(key, hint);
        if (i == ALERT_ROW_FIELD_COUNT) {
            skip_next = true;
            return true;
        }
        hint = i + 1;
        sink = &RAPID_SINKS[i];
        return met.take(i);
    }
    bool EndObject(rapidjson::SizeType) {
        --depth;
        if (skip_depth > 0) {
            --skip_depth;
            return true;
        }
        if (depth == record_depth - 1)
            return met.complete();
        return true;
    }
    bool StartArray() {
        ++depth;
        if (skip_depth > 0 || skip_next) {
            skip_next = false;
            ++skip_depth;
            return true;
        }
        if (shape == Shape::Cache && depth == 1)
            return true;
        list = sink && depth == record_depth + 1 ? sink->list(*row) : nullptr;
        sink = nullptr;
        if (!list)
            return false;
        list->clear();
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        --depth;
        if (skip_depth > 0) {
            --skip_depth;
            return true;
        }
        list = nullptr;
        return true;
    }
};

// One reader and one buffer for every text: the text is parsed in situ on its copy.
struct RapidReader {
    rapidjson::Reader reader;
    std::string copy;
};

bool rapid_stream(RapidReader& r, const std::string& text, RapidFiller& filler) {
    r.copy.assign(text);
    rapidjson::InsituStringStream in(r.copy.data());
    return !r.reader.Parse<RAPID_FLAGS | rapidjson::kParseInsituFlag>(in, filler).IsError();
}

std::optional<AlertRow> rapid_stream_record(RapidReader& reader, const std::string& text,
                                            RapidFiller::Shape shape) {
    AlertRow row;
    RapidFiller filler(shape);
    filler.row = &row;
    if (!rapid_stream(reader, text, filler) ||
        (shape == RapidFiller::Shape::Live && !filler.type_ok))
        return std::nullopt;
    return row;
}

std::optional<std::vector<AlertRow>>
rapid_stream_cache(RapidReader& reader, const std::string& text, std::size_t expected_rows) {
    std::vector<AlertRow> rows;
    rows.reserve(expected_rows);
    RapidFiller filler(RapidFiller::Shape::Cache);
    filler.rows = &rows;
    if (!rapid_stream(reader, text, filler))
        return std::nullopt;
    return rows;
}

// ---------------------------------------------------------------------------------------------
// simdjson On-Demand: one reused parser over padded input; members walked in document order, keys
// compared raw (unescaped only when no field's key matches them as written), each value read once
// as its field's type.

#if OSSIVANE_BENCH_SIMDJSON
namespace od = simdjson::ondemand;

// Nothing but blanks after the value ("trailing characters" otherwise).
bool at_end(od::document& doc) {
    return doc.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

template <typename T> bool simd_read(od::value& v, T& m) {
    if constexpr (IsOptional<T>::value) {
        bool null = false;
        if (v.is_null().get(null))
            return false;
        if (null) {
            m.reset();
            return true;
        }
        return simd_read(v, m.emplace());
    } else if constexpr (IS_TEXT<T>) {
        std::string_view s;
        return !v.get_string().get(s) && from_string(m, s);
    } else if constexpr (std::is_floating_point_v<T>) {
        double d;
        if (v.get_double().get(d))
            return false;
        m = T(d);
        return true;
    } else if constexpr (std::is_same_v<T, bool>) {
        return !v.get_bool().get(m);
    } else if constexpr (std::is_signed_v<T>) {
        std::int64_t i;
        return !v.get_int64().get(i) && narrow_to(m, i);
    } else if constexpr (IS_INTEGER<T>) {
        std::uint64_t u;
        return !v.get_uint64().get(u) && narrow_to(m, u);
    } else {
        static_assert(std::is_same_v<T, std::vector<std::string>>);
        od::array list;
        if (v.get_array().get(list))
            return false;
        m.clear();
        for (auto e : list) {
            std::string_view s;
            if (e.get_string().get(s))
                return false;
            if (m.capacity() == 0)
                m.reserve(4); // lists of texts are short, as ours takes them
            m.emplace_back(s);
        }
        return true;
    }
}

using SimdRead = bool (*)(AlertRow&, od::value&);
template <std::size_t I> struct MakeSimdRead {
    static constexpr SimdRead entry = [](AlertRow& row, od::value& v) {
        return simd_read(v, member<I>(row));
    };
};
constexpr auto SIMD_READS = field_table<SimdRead, MakeSimdRead>();

// The field of a member's key, compared as written from the expected field on; a key that matches
// none as written (an unknown key, or a known one spelled with escapes) is unescaped and looked up.
bool simd_field_of(od::field& field, std::size_t hint, std::size_t& index) {
    const od::raw_json_string raw = field.key();
    const auto& fields = ALERT_ROW_SPEC.fields;
    for (std::size_t i = hint; i < fields.size(); ++i)
        if (raw.unsafe_is_equal(fields[i].key)) {
            index = i;
            return true;
        }
    for (std::size_t i = 0; i < hint && i < fields.size(); ++i)
        if (raw.unsafe_is_equal(fields[i].key)) {
            index = i;
            return true;
        }
    std::string_view key;
    if (field.unescaped_key().get(key))
        return false;
    index = find_field(key, 0);
    return true;
}

bool simd_fill(od::object& object, AlertRow& row) {
    Met met;
    std::size_t hint = 0;
    for (auto member_result : object) {
        od::field field;
        if (std::move(member_result).get(field))
            return false;
        std::size_t i;
        if (!simd_field_of(field, hint, i))
            return false;
        if (i == ALERT_ROW_FIELD_COUNT)
            continue; // On-Demand passes over what is not read
        hint = i + 1;
        if (!met.take(i) || !SIMD_READS[i](row, field.value()))
            return false;
    }
    return met.complete();
}

std::optional<AlertRow> simd_record(od::parser& parser, const simdjson::padded_string& text) {
    od::document doc;
    od::object object;
    if (parser.iterate(text).get(doc) || doc.get_object().get(object))
        return std::nullopt;
    AlertRow row;
    if (!simd_fill(object, row) || !at_end(doc))
        return std::nullopt;
    return row;
}

// The envelope walked in its written order: "type" must come before "data".
std::optional<AlertRow> simd_live(od::parser& parser, const simdjson::padded_string& text) {
    od::document doc;
    od::object envelope;
    if (parser.iterate(text).get(doc) || doc.get_object().get(envelope))
        return std::nullopt;
    bool typed = false;
    AlertRow row;
    bool filled = false;
    for (auto member_result : envelope) {
        od::field field;
        if (std::move(member_result).get(field))
            return std::nullopt;
        const od::raw_json_string raw = field.key();
        std::string_view key;
        if (raw.unsafe_is_equal("type"))
            key = "type";
        else if (raw.unsafe_is_equal("data"))
            key = "data";
        else if (field.unescaped_key().get(key))
            return std::nullopt;
        if (key == "type") {
            std::string_view name;
            if (field.value().get_string().get(name) || name != "Alert")
                return std::nullopt;
            typed = true;
        } else if (key == "data") {
            od::object object;
            if (!typed || field.value().get_object().get(object) || !simd_fill(object, row))
                return std::nullopt;
            filled = true;
        }
    }
    if (!filled || !at_end(doc))
        return std::nullopt;
    return row;
}

std::optional<std::vector<AlertRow>>
simd_cache(od::parser& parser, const simdjson::padded_string& text, std::size_t expected_rows) {
    od::document doc;
    od::array list;
    if (parser.iterate(text).get(doc) || doc.get_array().get(list))
        return std::nullopt;
    std::vector<AlertRow> rows;
    rows.reserve(expected_rows);
    for (auto e : list) {
        od::object object;
        if (e.get_object().get(object))
            return std::nullopt;
        rows.emplace_back();
        if (!simd_fill(object, rows.back()))
            return std::nullopt;
    }
    if (!at_end(doc))
        return std::nullopt;
    return rows;
}
#endif

// ---------------------------------------------------------------------------------------------
// Every reader's records must be the written ones, and every reader must refuse the same broken
// records, before anything is timed.

std::optional<AlertRow> ours_record(const std::string& text) {
    auto r = parse_alert_row(text);
    return r ? std::optional<AlertRow>(std::move(*r)) : std::nullopt;
}

// As the QUIC client reads a message: a payload that is not UTF-8 is dropped unparsed.
std::optional<AlertRow> ours_live(const std::string& text) {
    if (utf8_error(text))
        return std::nullopt;
    auto message = parse_server_message(text);
    if (!message || !std::holds_alternative<AlertRow>(*message))
        return std::nullopt;
    return std::get<AlertRow>(std::move(*message));
}

// As the alert cache is loaded: a file that is not UTF-8 is refused unparsed.
std::optional<std::vector<AlertRow>> ours_cache_load(const std::string& text) {
    if (!is_valid_utf8(text))
        return std::nullopt;
    auto rows = parse_alert_rows(text);
    return rows ? std::optional(std::move(*rows)) : std::nullopt;
}

void check_rows(const char* reader, const std::vector<AlertRow>& want,
                const std::optional<std::vector<AlertRow>>& got) {
    std::size_t wrong = 0;
    if (!got || got->size() != want.size()) {
        wrong = want.size();
    } else {
        for (std::size_t i = 0; i < want.size(); ++i)
            wrong += (*got)[i] == want[i] ? 0 : 1;
    }
    if (wrong) {
        std::fprintf(stderr, "%s: %zu of %zu records read back wrong\n", reader, wrong,
                     want.size());
        std::exit(1);
    }
}

template <typename Texts, typename Read>
std::optional<std::vector<AlertRow>> each(const Texts& texts, Read&& read) {
    std::vector<AlertRow> rows;
    for (const auto& t : texts) {
        auto r = read(t);
        if (!r)
            return std::nullopt;
        rows.push_back(std::move(*r));
    }
    return rows;
}

// The record with the value of `key` replaced (a list up to its bracket, else up to the next comma
// or brace).
std::string with_value(std::string text, std::string_view key, std::string_view value) {
    const std::string quoted = "\"" + std::string(key) + "\":";
    const std::size_t at = text.find(quoted);
    if (at == std::string::npos) {
        std::fprintf(stderr, "no key %s in the record\n", quoted.c_str());
        std::exit(1);
    }
    const std::size_t from = at + quoted.size();
    const std::size_t to =
        text[from] == '[' ? text.find(']', from) + 1 : text.find_first_of(",}", from);
    return text.replace(from, to - from, value);
}

void check_all_readers() {
    const auto& c = corpus();
    RapidTree tree = rapid_tree_for_records();
    RapidTree cache_tree = rapid_tree_for_cache(c.cache);
    RapidReader reader;
    auto ours_cache = ours_cache_load(c.cache);
    check_rows("ours, records", c.rows, each(c.texts, ours_record));
    check_rows("ours, live", c.rows, each(c.live, ours_live));
    check_rows("ours, cache", c.rows, ours_cache);
    check_rows("rapidjson tree, records", c.rows,
               each(c.texts, [&](const std::string& t) { return rapid_tree_record(tree, t); }));
    check_rows("rapidjson tree, live", c.rows,
               each(c.live, [&](const std::string& t) { return rapid_tree_live(tree, t); }));
    check_rows("rapidjson tree, cache", c.rows, rapid_tree_cache(cache_tree, c.cache));
    check_rows("rapidjson stream, records", c.rows, each(c.texts, [&](const std::string& t) {
                   return rapid_stream_record(reader, t, RapidFiller::Shape::Record);
               }));
    check_rows("rapidjson stream, live", c.rows, each(c.live, [&](const std::string& t) {
                   return rapid_stream_record(reader, t, RapidFiller::Shape::Live);
               }));
    check_rows("rapidjson stream, cache", c.rows,
               rapid_stream_cache(reader, c.cache, c.rows.size()));
#if OSSIVANE_BENCH_SIMDJSON
    od::parser parser;
    check_rows("simdjson On-Demand, records", c.rows,
               each(c.padded_texts, [&](const auto& t) { return simd_record(parser, t); }));
    check_rows("simdjson On-Demand, live", c.rows,
               each(c.padded_live, [&](const auto& t) { return simd_live(parser, t); }));
    check_rows("simdjson On-Demand, cache", c.rows,
               simd_cache(parser, c.padded_cache, c.rows.size()));
#endif
    // Broken records must fail every reader, or the checks are not the same.
    const std::string& good = c.texts[1];
    std::string renamed = good;
    renamed.replace(renamed.find(R"("symbol":)"), 9, R"("symbols":)");
    const struct {
        const char* what;
        std::string text;
    } broken[] = {
        {"an unknown tier", with_value(good, "tier", R"("Z")")},
        {"a key twice", good.substr(0, good.size() - 1) + R"(,"symbol":"X"})"},
        {"a required key missing", renamed},
        {"null for a required number", with_value(good, "price", "null")},
        {"a fraction for an integer", with_value(good, "volume", "1.5")},
        {"a u32 beyond its range", with_value(good, "break_count", "4294967296")},
        {"an i32 beyond its range", with_value(good, "sample_size", "2147483648")},
        {"two characters for one", with_value(good, "alert_type_code", R"("HH")")},
        {"a month 13", with_value(good, "timestamp", R"("2024-13-01T13:30:00Z")")},
        {"a number for a text", with_value(good, "symbol", "7")},
        {"a list of numbers", with_value(good, "reasoning", "[1]")},
        {"characters after the record", good + "x"},
    };
    for (const auto& b : broken) {
        const std::string live = R"({"type":"Alert","data":)" + b.text + "}";
        bool read_by_any = ours_record(b.text) || ours_live(live) ||
                           rapid_tree_record(tree, b.text) || rapid_tree_live(tree, live) ||
                           rapid_stream_record(reader, b.text, RapidFiller::Shape::Record) ||
                           rapid_stream_record(reader, live, RapidFiller::Shape::Live);
#if OSSIVANE_BENCH_SIMDJSON
        read_by_any = read_by_any || simd_record(parser, simdjson::padded_string(b.text)) ||
                      simd_live(parser, simdjson::padded_string(live));
#endif
        if (read_by_any) {
            std::fprintf(stderr, "a record with %s was read by some reader\n", b.what);
            std::exit(1);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Timed loops: every one reports records per second, bytes per second and allocations per record.

template <typename Body>
void timed(benchmark::State& state, std::size_t records, std::size_t bytes, Body&& body) {
    const std::size_t allocations = g_allocations.load();
    const std::size_t allocated = g_allocated_bytes.load();
    for (auto _ : state)
        body();
    const double done = double(state.iterations()) * double(records);
    state.counters["allocs/rec"] = double(g_allocations.load() - allocations) / done;
    state.counters["alloc B/rec"] = double(g_allocated_bytes.load() - allocated) / done;
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
    state.SetItemsProcessed(std::int64_t(state.iterations() * records));
}

void BM_Records_Ours(benchmark::State& state) {
    const auto& c = corpus();
    timed(state, c.texts.size(), c.text_bytes, [&] {
        for (const auto& t : c.texts) {
            auto r = parse_alert_row(t);
            benchmark::DoNotOptimize(r);
        }
    });
}

// Ours on the live and cache paths as the program runs them: the UTF-8 check, then the parse.
void BM_Live_Ours(benchmark::State& state) {
    const auto& c = corpus();
    timed(state, c.live.size(), c.live_bytes, [&] {
        for (const auto& t : c.live) {
            auto r = ours_live(t);
            benchmark::DoNotOptimize(r);
        }
    });
}

void BM_Cache_Ours(benchmark::State& state) {
    const auto& c = corpus();
    timed(state, c.rows.size(), c.cache.size(), [&] {
        auto r = ours_cache_load(c.cache);
        benchmark::DoNotOptimize(r);
    });
}

// Our parse alone and the UTF-8 check alone, for the check's share.
void BM_ParseLive_Ours(benchmark::State& state) {
    const auto& c = corpus();
    timed(state, c.live.size(), c.live_bytes, [&] {
        for (const auto& t : c.live) {
            auto r = parse_server_message(t);
            benchmark::DoNotOptimize(r);
        }
    });
}

void BM_ParseCache_Ours(benchmark::State& state) {
    const auto& c = corpus();
    timed(state, c.rows.size(), c.cache.size(), [&] {
        auto r = parse_alert_rows(c.cache);
        benchmark::DoNotOptimize(r);
    });
}

void BM_Utf8Live_Ours(benchmark::State& state) {
    const auto& c = corpus();
    timed(state, c.live.size(), c.live_bytes, [&] {
        for (const auto& t : c.live) {
            auto bad = utf8_error(t);
            benchmark::DoNotOptimize(bad);
        }
    });
}

void BM_Utf8Cache_Ours(benchmark::State& state) {
    const auto& c = corpus();
    timed(state, c.rows.size(), c.cache.size(),
          [&] { benchmark::DoNotOptimize(is_valid_utf8(c.cache)); });
}

void BM_Records_RapidjsonTree(benchmark::State& state) {
    const auto& c = corpus();
    RapidTree tree = rapid_tree_for_records();
    timed(state, c.texts.size(), c.text_bytes, [&] {
        for (const auto& t : c.texts) {
            auto r = rapid_tree_record(tree, t);
            benchmark::DoNotOptimize(r);
        }
    });
}

void BM_Live_RapidjsonTree(benchmark::State& state) {
    const auto& c = corpus();
    RapidTree tree = rapid_tree_for_records();
    timed(state, c.live.size(), c.live_bytes, [&] {
        for (const auto& t : c.live) {
            auto r = rapid_tree_live(tree, t);
            benchmark::DoNotOptimize(r);
        }
    });
}

void BM_Cache_RapidjsonTree(benchmark::State& state) {
    const auto& c = corpus();
    RapidTree tree = rapid_tree_for_cache(c.cache);
    timed(state, c.rows.size(), c.cache.size(), [&] {
        auto r = rapid_tree_cache(tree, c.cache);
        benchmark::DoNotOptimize(r);
    });
}

void BM_Records_RapidjsonStream(benchmark::State& state) {
    const auto& c = corpus();
    RapidReader reader;
    timed(state, c.texts.size(), c.text_bytes, [&] {
        for (const auto& t : c.texts) {
            auto r = rapid_stream_record(reader, t, RapidFiller::Shape::Record);
            benchmark::DoNotOptimize(r);
        }
    });
}

void BM_Live_RapidjsonStream(benchmark::State& state) {
    const auto& c = corpus();
    RapidReader reader;
    timed(state, c.live.size(), c.live_bytes, [&] {
        for (const auto& t : c.live) {
            auto r = rapid_stream_record(reader, t, RapidFiller::Shape::Live);
            benchmark::DoNotOptimize(r);
        }
    });
}

void BM_Cache_RapidjsonStream(benchmark::State& state) {
    const auto& c = corpus();
    RapidReader reader;
    timed(state, c.rows.size(), c.cache.size(), [&] {
        auto r = rapid_stream_cache(reader, c.cache, c.rows.size());
        benchmark::DoNotOptimize(r);
    });
}

#if OSSIVANE_BENCH_SIMDJSON
void BM_Records_SimdjsonOnDemand(benchmark::State& state) {
    const auto& c = corpus();
    od::parser parser;
    timed(state, c.texts.size(), c.text_bytes, [&] {
        for (const auto& t : c.padded_texts) {
            auto r = simd_record(parser, t);
            benchmark::DoNotOptimize(r);
        }
    });
}

void BM_Live_SimdjsonOnDemand(benchmark::State& state) {
    const auto& c = corpus();
    od::parser parser;
    timed(state, c.live.size(), c.live_bytes, [&] {
        for (const auto& t : c.padded_live) {
            auto r = simd_live(parser, t);
            benchmark::DoNotOptimize(r);
        }
    });
}

void BM_Cache_SimdjsonOnDemand(benchmark::State& state) {
    const auto& c = corpus();
    od::parser parser;
    timed(state, c.rows.size(), c.cache.size(), [&] {
        auto r = simd_cache(parser, c.padded_cache, c.rows.size());
        benchmark::DoNotOptimize(r);
    });
}

// The peer of the check: simdjson's validator, dispatched at run time to the best kernel.
void BM_Utf8Live_SimdjsonValidate(benchmark::State& state) {
    const auto& c = corpus();
    timed(state, c.live.size(), c.live_bytes, [&] {
        for (const auto& t : c.live)
            benchmark::DoNotOptimize(simdjson::validate_utf8(t.data(), t.size()));
    });
}

void BM_Utf8Cache_SimdjsonValidate(benchmark::State& state) {
    const auto& c = corpus();
    timed(state, c.rows.size(), c.cache.size(), [&] {
        benchmark::DoNotOptimize(simdjson::validate_utf8(c.cache.data(), c.cache.size()));
    });
}

// Floor: simdjson's tree of the whole cache, no record filled.
void BM_FloorCache_SimdjsonTree(benchmark::State& state) {
    const auto& c = corpus();
    simdjson::dom::parser parser;
    timed(state, c.rows.size(), c.cache.size(), [&] {
        auto doc = parser.parse(c.padded_cache);
        benchmark::DoNotOptimize(doc.error());
    });
}
#endif

// Floors: rapidjson's tree alone and our held value alone, no record filled.
void BM_FloorCache_RapidjsonTree(benchmark::State& state) {
    const auto& c = corpus();
    RapidTree tree = rapid_tree_for_cache(c.cache);
    timed(state, c.rows.size(), c.cache.size(), [&] {
        const bool failed =
            tree.with_document(c.cache, [](const RapidDocument& d) { return d.HasParseError(); });
        benchmark::DoNotOptimize(failed);
    });
}

void BM_FloorCache_OursHeldValue(benchmark::State& state) {
    const auto& c = corpus();
    timed(state, c.rows.size(), c.cache.size(), [&] {
        auto v = parse_value(c.cache);
        benchmark::DoNotOptimize(v);
    });
}

void BM_WriteCache_Ours(benchmark::State& state) {
    const auto& c = corpus();
    std::string out;
    timed(state, c.rows.size(), c.cache.size(), [&] {
        out.clear();
        write_alert_rows(c.rows, out);
        benchmark::DoNotOptimize(out.data());
    });
}

void BM_WriteCache_Rapidjson(benchmark::State& state) {
    const auto& c = corpus();
    rapidjson::Document d;
    d.Parse<RAPID_FLAGS>(c.cache.data(), c.cache.size());
    rapidjson::StringBuffer buf;
    timed(state, c.rows.size(), c.cache.size(), [&] {
        buf.Clear();
        rapidjson::Writer<rapidjson::StringBuffer> w(buf);
        d.Accept(w);
        benchmark::DoNotOptimize(buf.GetString());
    });
}

} // namespace

BENCHMARK(BM_Records_Ours);
BENCHMARK(BM_Records_RapidjsonTree);
BENCHMARK(BM_Records_RapidjsonStream);
BENCHMARK(BM_Live_Ours);
BENCHMARK(BM_Live_RapidjsonTree);
BENCHMARK(BM_Live_RapidjsonStream);
BENCHMARK(BM_Cache_Ours);
BENCHMARK(BM_Cache_RapidjsonTree);
BENCHMARK(BM_Cache_RapidjsonStream);
BENCHMARK(BM_ParseLive_Ours);
BENCHMARK(BM_ParseCache_Ours);
BENCHMARK(BM_Utf8Live_Ours);
BENCHMARK(BM_Utf8Cache_Ours);
#if OSSIVANE_BENCH_SIMDJSON
BENCHMARK(BM_Utf8Live_SimdjsonValidate);
BENCHMARK(BM_Utf8Cache_SimdjsonValidate);
BENCHMARK(BM_Records_SimdjsonOnDemand);
BENCHMARK(BM_Live_SimdjsonOnDemand);
BENCHMARK(BM_Cache_SimdjsonOnDemand);
BENCHMARK(BM_FloorCache_SimdjsonTree);
#endif
BENCHMARK(BM_FloorCache_RapidjsonTree);
BENCHMARK(BM_FloorCache_OursHeldValue);
BENCHMARK(BM_WriteCache_Ours);
BENCHMARK(BM_WriteCache_Rapidjson);

namespace {

void print_load(const char* when) {
    std::ifstream in("/proc/loadavg");
    std::string load;
    std::getline(in, load);
    std::printf("load %s: %s (%u cores)\n", when, load.c_str(),
                std::thread::hardware_concurrency());
    std::fflush(stdout);
}

// Keeps each benchmark's median CPU time (the thread is the one worker: other load on the machine
// stays out of it) for the ratios printed at the end.
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> medians;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.aggregate_name == "median" ||
                (run.aggregate_name.empty() && run.repetitions <= 1))
                medians[run.run_name.function_name] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

// Peer time over ours: above 1 ours is faster, below 1 the peer is, and the line says which.
void print_ratios(const std::map<std::string, double>& medians) {
    auto time_of = [&](const std::string& name) {
        auto it = medians.find("BM_" + name);
        return it == medians.end() ? 0.0 : it->second;
    };
    std::printf("UTF-8 check / our parse without it, median CPU times (goal: at most 0.10):\n");
    for (const char* shape : {"Live", "Cache"}) {
        const double parse = time_of(std::string("Parse") + shape + "_Ours");
        const struct {
            const char* suffix;
            const char* name;
        } checks[] = {
            {"Ours",
             std::string_view(shape) == "Live" ? "ours (utf8_error)" : "ours (is_valid_utf8)"},
            {"SimdjsonValidate", "simdjson validate_utf8"},
        };
        for (const auto& check : checks) {
            const double time = time_of(std::string("Utf8") + shape + "_" + check.suffix);
            if (parse <= 0 || time <= 0)
                continue;
            const std::string what = std::string(shape) + ": " + check.name;
            std::printf("  %-44s %6.3f\n", what.c_str(), time / parse);
        }
    }
    std::printf(
        "ratios of median CPU times (ours on Live and Cache with the UTF-8 check the program "
        "runs before the parse):\n");
    if (const double live = time_of("Live_Ours"), bare = time_of("Records_Ours"); live && bare)
        std::printf("  %-44s %6.2f\n", "ours: live path / bare record", live / bare);
    const struct {
        const char* suffix;
        const char* name;
    } peers[] = {
        {"RapidjsonTree", "rapidjson tree"},
        {"RapidjsonStream", "rapidjson stream"},
        {"SimdjsonOnDemand", "simdjson On-Demand"},
    };
    for (const char* shape : {"Records", "Live", "Cache"}) {
        const double ours = time_of(std::string(shape) + "_Ours");
        for (const auto& p : peers) {
            const double peer = time_of(std::string(shape) + "_" + p.suffix);
            if (ours <= 0 || peer <= 0)
                continue;
            const double ratio = peer / ours;
            const std::string what = std::string(shape) + ": " + p.name + " / ours";
            std::printf("  %-44s %6.2f  %s\n", what.c_str(), ratio,
                        ratio >= 1 ? "ours faster" : (std::string(p.name) + " faster").c_str());
        }
    }
}

} // namespace

// By default 9 repetitions in shuffled order, medians and spread only; arguments given override.
int main(int argc, char** argv) {
    check_all_readers();
    std::string reps = "--benchmark_repetitions=9";
    std::string shuffle = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    std::vector<char*> args{argv[0], reps.data(), shuffle.data(), aggregates.data()};
    args.insert(args.end(), argv + 1, argv + argc);
    int n = int(args.size());
    print_load("before");
#if OSSIVANE_BENCH_SIMDJSON
    // The structural index runs on the kernel chosen at run time; the On-Demand walk itself is
    // compiled into this program for its build target.
    std::printf("simdjson %s: active kernel %s (%s); On-Demand walk built for %s\n",
                SIMDJSON_STRINGIFY(SIMDJSON_VERSION),
                simdjson::get_active_implementation()->name().c_str(),
                simdjson::get_active_implementation()->description().c_str(),
                SIMDJSON_STRINGIFY(SIMDJSON_BUILTIN_IMPLEMENTATION));
#endif
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_ratios(reporter.medians);
    benchmark::Shutdown();
    print_load("after");
    return 0;
}
