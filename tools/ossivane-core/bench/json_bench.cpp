// Reading alert records the way the program does, against rapidjson (full precision, as a tree
// and streaming) and simdjson On-Demand filling the same records with the same checks: single
// records, the live message path (the record inside its stream envelope) and the alert cache.
// Every reader's records are compared with the written ones before any timing. The bare parses of
// rapidjson and simdjson (a tree, no record) are kept as a floor. Runs in shuffled, repeated
// rounds; the load is printed before and after, the ratios of the medians at the end.
#include "records/alert_row.hpp"
#include "records/server_message.hpp"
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

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

using namespace ossivane_core;

// Every allocation is counted, so that each reader's allocations per record can be shown. Kept out
// of line: g++ takes an inlined free() of a new'd pointer for a mismatch.
namespace {
std::size_t g_allocations = 0;
std::size_t g_allocated_bytes = 0;
} // namespace

[[gnu::noinline]] void* operator new(std::size_t n) {
    ++g_allocations;
    g_allocated_bytes += n;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t n) {
    return operator new(n);
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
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
        ::tzset();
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
// The same record filling for the peers: one field met as a string, number, boolean, null or list
// of strings, with the checks our reader makes (kinds, integer ranges, enumeration names, one
// character, date-times, duplicates and required fields).

template <typename T> struct IsOptional : std::false_type {};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T> bool set_string(T& m, std::string_view s) {
    if constexpr (IsOptional<T>::value) {
        return set_string(m.emplace(), s);
    } else if constexpr (std::is_same_v<T, std::string>) {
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

template <typename T> bool set_uint(T& m, std::uint64_t v) {
    if constexpr (IsOptional<T>::value) {
        return set_uint(m.emplace(), v);
    } else if constexpr (std::is_floating_point_v<T>) {
        m = T(v);
        return true;
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                         !std::is_same_v<T, char32_t>) {
        if (v > std::uint64_t(std::numeric_limits<T>::max()))
            return false;
        m = T(v);
        return true;
    } else {
        return false;
    }
}

template <typename T> bool set_int(T& m, std::int64_t v) {
    if constexpr (IsOptional<T>::value) {
        return set_int(m.emplace(), v);
    } else if constexpr (std::is_floating_point_v<T>) {
        m = T(v);
        return true;
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        if (v < std::int64_t(std::numeric_limits<T>::min()))
            return false;
        m = T(v);
        return true;
    } else {
        return false;
    }
}

template <typename T> bool set_double(T& m, double v) {
    if constexpr (IsOptional<T>::value) {
        return set_double(m.emplace(), v);
    } else if constexpr (std::is_floating_point_v<T>) {
        m = T(v);
        return true;
    } else {
        return false;
    }
}

template <typename T> bool set_bool(T& m, bool v) {
    if constexpr (IsOptional<T>::value) {
        return set_bool(m.emplace(), v);
    } else if constexpr (std::is_same_v<T, bool>) {
        m = v;
        return true;
    } else {
        return false;
    }
}

template <typename T> bool set_null(T& m) {
    if constexpr (IsOptional<T>::value) {
        m.reset();
        return true;
    } else {
        return false;
    }
}

// The list member of a field, or nullptr.
template <typename T> std::vector<std::string>* list_of(T& m) {
    if constexpr (std::is_same_v<T, std::vector<std::string>>)
        return &m;
    else
        return nullptr;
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

template <typename F> bool with_field(AlertRow& row, std::size_t i, F&& f) {
    return visit_field<ALERT_ROW>(row, i, f);
}

// ---------------------------------------------------------------------------------------------
// rapidjson, as a tree: parse, then fill from the tree.

constexpr unsigned RAPID_FLAGS = rapidjson::kParseFullPrecisionFlag;

bool rapid_fill(const rapidjson::Value& v, AlertRow& row) {
    if (!v.IsObject())
        return false;
    Met met;
    for (auto m = v.MemberBegin(); m != v.MemberEnd(); ++m) {
        const std::size_t i =
            field_index(ALERT_ROW_SPEC, {m->name.GetString(), m->name.GetStringLength()});
        if (i == ALERT_ROW_FIELD_COUNT)
            continue;
        if (!met.take(i))
            return false;
        const rapidjson::Value& f = m->value;
        const bool ok = with_field(row, i, [&](auto& member) {
            if (f.IsString())
                return set_string(member, {f.GetString(), f.GetStringLength()});
            if (f.IsUint64())
                return set_uint(member, f.GetUint64());
            if (f.IsInt64())
                return set_int(member, f.GetInt64());
            if (f.IsDouble())
                return set_double(member, f.GetDouble());
            if (f.IsBool())
                return set_bool(member, f.GetBool());
            if (f.IsNull())
                return set_null(member);
            auto* list = list_of(member);
            if (!list || !f.IsArray())
                return false;
            list->clear();
            for (const auto& e : f.GetArray()) {
                if (!e.IsString())
                    return false;
                list->emplace_back(e.GetString(), e.GetStringLength());
            }
            return true;
        });
        if (!ok)
            return false;
    }
    return met.complete();
}

std::optional<AlertRow> rapid_tree_record(const std::string& text) {
    rapidjson::Document d;
    d.Parse<RAPID_FLAGS>(text.data(), text.size());
    AlertRow row;
    if (d.HasParseError() || !rapid_fill(d, row))
        return std::nullopt;
    return row;
}

std::optional<AlertRow> rapid_tree_live(const std::string& text) {
    rapidjson::Document d;
    d.Parse<RAPID_FLAGS>(text.data(), text.size());
    if (d.HasParseError() || !d.IsObject())
        return std::nullopt;
    auto type = d.FindMember("type");
    auto data = d.FindMember("data");
    if (type == d.MemberEnd() || data == d.MemberEnd() || !type->value.IsString() ||
        std::string_view(type->value.GetString()) != "Alert")
        return std::nullopt;
    AlertRow row;
    if (!rapid_fill(data->value, row))
        return std::nullopt;
    return row;
}

std::optional<std::vector<AlertRow>> rapid_tree_cache(const std::string& text) {
    rapidjson::Document d;
    d.Parse<RAPID_FLAGS>(text.data(), text.size());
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
}

// rapidjson, streaming: the records are filled from the reader's events, no tree.
struct RapidFiller : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RapidFiller> {
    enum class Shape { Record, Live, Cache } shape;
    std::vector<AlertRow>* rows = nullptr;
    AlertRow* row = nullptr;
    int depth = 0;
    int record_depth = 0; // depth inside the record's object
    std::size_t field = ALERT_ROW_FIELD_COUNT;
    bool skipping = false; // a member of no field, or the envelope's other keys
    int skip_depth = 0;
    bool in_list = false;
    bool type_next = false;
    bool type_ok = false;
    Met met;

    explicit RapidFiller(Shape s) : shape(s) { record_depth = s == Shape::Record ? 1 : 2; }

    template <typename F> bool scalar(F&& f) {
        if (skipping)
            return skip_scalar();
        if (depth != record_depth || field == ALERT_ROW_FIELD_COUNT)
            return false;
        if (in_list)
            return false;
        return with_field(*row, field, f);
    }
    bool skip_scalar() {
        if (skip_depth == 0)
            skipping = false;
        return true;
    }
    bool Null() {
        return scalar([](auto& m) { return set_null(m); });
    }
    bool Bool(bool b) {
        return scalar([&](auto& m) { return set_bool(m, b); });
    }
    bool Int(int i) { return Int64(i); }
    bool Uint(unsigned u) { return Uint64(u); }
    bool Int64(std::int64_t i) {
        if (i >= 0)
            return Uint64(std::uint64_t(i));
        return scalar([&](auto& m) { return set_int(m, i); });
    }
    bool Uint64(std::uint64_t u) {
        return scalar([&](auto& m) { return set_uint(m, u); });
    }
    bool Double(double d) {
        return scalar([&](auto& m) { return set_double(m, d); });
    }
    bool String(const char* s, rapidjson::SizeType n, bool) {
        if (type_next) {
            type_next = false;
            type_ok = std::string_view(s, n) == "Alert";
            return type_ok;
        }
        if (in_list && !skipping) {
            auto* list = with_list();
            list->emplace_back(s, n);
            return true;
        }
        return scalar([&](auto& m) { return set_string(m, {s, n}); });
    }
    std::vector<std::string>* with_list() {
        std::vector<std::string>* list = nullptr;
        with_field(*row, field, [&](auto& m) {
            list = list_of(m);
            return true;
        });
        return list;
    }
    bool StartObject() {
        ++depth;
        if (skipping) {
            ++skip_depth;
            return true;
        }
        if (depth != record_depth)
            return shape == Shape::Live && depth == 1;
        if (shape == Shape::Cache) {
            rows->emplace_back();
            row = &rows->back();
        }
        if (shape == Shape::Live && !type_ok)
            return false;
        met = Met{};
        return true;
    }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        if (skipping)
            return true;
        if (shape == Shape::Live && depth == 1) {
            const std::string_view key(s, n);
            type_next = key == "type";
            if (!type_next && key != "data")
                skipping = true, skip_depth = 0;
            return true;
        }
        field = field_index(ALERT_ROW_SPEC, {s, n});
        if (field == ALERT_ROW_FIELD_COUNT) {
            skipping = true;
            skip_depth = 0;
            return true;
        }
        return met.take(field);
    }
    bool EndObject(rapidjson::SizeType) {
        --depth;
        if (skipping) {
            --skip_depth;
            return skip_scalar();
        }
        if (depth == record_depth - 1)
            return met.complete();
        return true;
    }
    bool StartArray() {
        ++depth;
        if (skipping) {
            ++skip_depth;
            return true;
        }
        if (shape == Shape::Cache && depth == 1)
            return true;
        auto* list = depth == record_depth + 1 ? with_list() : nullptr;
        if (!list)
            return false;
        list->clear();
        in_list = true;
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        --depth;
        if (skipping) {
            --skip_depth;
            return skip_scalar();
        }
        in_list = false;
        return true;
    }
};

template <typename Out> bool rapid_stream(const std::string& text, RapidFiller& filler) {
    rapidjson::Reader reader;
    rapidjson::StringStream in(text.c_str());
    return !reader.Parse<RAPID_FLAGS>(in, filler).IsError();
}

std::optional<AlertRow> rapid_stream_record(const std::string& text, RapidFiller::Shape shape) {
    AlertRow row;
    RapidFiller filler(shape);
    filler.row = &row;
    if (!rapid_stream<AlertRow>(text, filler) ||
        (shape == RapidFiller::Shape::Live && !filler.type_ok))
        return std::nullopt;
    return row;
}

std::optional<std::vector<AlertRow>> rapid_stream_cache(const std::string& text) {
    std::vector<AlertRow> rows;
    RapidFiller filler(RapidFiller::Shape::Cache);
    filler.rows = &rows;
    if (!rapid_stream<std::vector<AlertRow>>(text, filler))
        return std::nullopt;
    return rows;
}

// ---------------------------------------------------------------------------------------------
// simdjson On-Demand: fields filled as the document is walked.

#if OSSIVANE_BENCH_SIMDJSON
namespace od = simdjson::ondemand;

// Nothing but blanks after the value ("trailing characters" otherwise).
bool at_end(od::document& doc) {
    return doc.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

bool simd_fill(od::value record, AlertRow& row) {
    od::object object;
    if (record.get_object().get(object))
        return false;
    Met met;
    for (auto member : object) {
        std::string_view key;
        if (member.unescaped_key().get(key))
            return false;
        const std::size_t i = field_index(ALERT_ROW_SPEC, key);
        if (i == ALERT_ROW_FIELD_COUNT)
            continue; // On-Demand passes over what is not read
        if (!met.take(i))
            return false;
        od::value v = member.value();
        od::json_type type;
        if (v.type().get(type))
            return false;
        const bool ok = with_field(row, i, [&](auto& m) {
            switch (type) {
            case od::json_type::string: {
                std::string_view s;
                return !v.get_string().get(s) && set_string(m, s);
            }
            case od::json_type::number: {
                od::number_type kind;
                if (v.get_number_type().get(kind))
                    return false;
                if (kind == od::number_type::unsigned_integer) {
                    std::uint64_t u;
                    return !v.get_uint64().get(u) && set_uint(m, u);
                }
                if (kind == od::number_type::signed_integer) {
                    std::int64_t s;
                    if (v.get_int64().get(s))
                        return false;
                    return s >= 0 ? set_uint(m, std::uint64_t(s)) : set_int(m, s);
                }
                double d;
                return !v.get_double().get(d) && set_double(m, d);
            }
            case od::json_type::boolean: {
                bool b;
                return !v.get_bool().get(b) && set_bool(m, b);
            }
            case od::json_type::null:
                return set_null(m);
            case od::json_type::array: {
                auto* list = list_of(m);
                if (!list)
                    return false;
                list->clear();
                for (auto e : v.get_array()) {
                    std::string_view s;
                    if (e.get_string().get(s))
                        return false;
                    list->emplace_back(s);
                }
                return true;
            }
            default:
                return false;
            }
        });
        if (!ok)
            return false;
    }
    return met.complete();
}

std::optional<AlertRow> simd_record(od::parser& parser, const simdjson::padded_string& text) {
    od::document doc;
    od::value value;
    if (parser.iterate(text).get(doc) || doc.get_value().get(value))
        return std::nullopt;
    AlertRow row;
    if (!simd_fill(value, row) || !at_end(doc))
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
    for (auto member : envelope) {
        std::string_view key;
        if (member.unescaped_key().get(key))
            return std::nullopt;
        if (key == "type") {
            std::string_view name;
            if (member.value().get_string().get(name) || name != "Alert")
                return std::nullopt;
            typed = true;
        } else if (key == "data") {
            if (!typed || !simd_fill(member.value(), row))
                return std::nullopt;
            filled = true;
        }
    }
    if (!filled || !at_end(doc))
        return std::nullopt;
    return row;
}

std::optional<std::vector<AlertRow>> simd_cache(od::parser& parser,
                                                const simdjson::padded_string& text) {
    od::document doc;
    od::array list;
    if (parser.iterate(text).get(doc) || doc.get_array().get(list))
        return std::nullopt;
    std::vector<AlertRow> rows;
    for (auto e : list) {
        od::value v;
        if (e.get(v))
            return std::nullopt;
        rows.emplace_back();
        if (!simd_fill(v, rows.back()))
            return std::nullopt;
    }
    if (!at_end(doc))
        return std::nullopt;
    return rows;
}
#endif

// ---------------------------------------------------------------------------------------------
// Every reader's records must be the written ones before anything is timed.

std::optional<AlertRow> ours_live(const std::string& text) {
    auto message = parse_server_message(text);
    if (!message || !std::holds_alternative<AlertRow>(*message))
        return std::nullopt;
    return std::get<AlertRow>(std::move(*message));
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

void check_all_readers() {
    const auto& c = corpus();
    auto ours_record = [](const std::string& t) -> std::optional<AlertRow> {
        auto r = parse_alert_row(t);
        return r ? std::optional<AlertRow>(std::move(*r)) : std::nullopt;
    };
    auto ours_cache = parse_alert_rows(c.cache);
    check_rows("ours, records", c.rows, each(c.texts, ours_record));
    check_rows("ours, live", c.rows, each(c.live, ours_live));
    check_rows("ours, cache", c.rows,
               ours_cache ? std::optional(std::move(*ours_cache)) : std::nullopt);
    check_rows("rapidjson tree, records", c.rows, each(c.texts, rapid_tree_record));
    check_rows("rapidjson tree, live", c.rows, each(c.live, rapid_tree_live));
    check_rows("rapidjson tree, cache", c.rows, rapid_tree_cache(c.cache));
    check_rows("rapidjson stream, records", c.rows, each(c.texts, [](const std::string& t) {
                   return rapid_stream_record(t, RapidFiller::Shape::Record);
               }));
    check_rows("rapidjson stream, live", c.rows, each(c.live, [](const std::string& t) {
                   return rapid_stream_record(t, RapidFiller::Shape::Live);
               }));
    check_rows("rapidjson stream, cache", c.rows, rapid_stream_cache(c.cache));
#if OSSIVANE_BENCH_SIMDJSON
    od::parser parser;
    check_rows("simdjson On-Demand, records", c.rows,
               each(c.padded_texts, [&](const auto& t) { return simd_record(parser, t); }));
    check_rows("simdjson On-Demand, live", c.rows,
               each(c.padded_live, [&](const auto& t) { return simd_live(parser, t); }));
    check_rows("simdjson On-Demand, cache", c.rows, simd_cache(parser, c.padded_cache));
#endif
    // A broken record must fail every filler, or the checks are not the same.
    std::string broken = c.texts[1];
    broken.replace(broken.find(R"("tier":")"), 8, R"("tier":"Z)");
    bool refused = !ours_record(broken) && !rapid_tree_record(broken) &&
                   !rapid_stream_record(broken, RapidFiller::Shape::Record);
#if OSSIVANE_BENCH_SIMDJSON
    refused = refused && !simd_record(parser, simdjson::padded_string(broken));
#endif
    if (!refused) {
        std::fprintf(stderr, "a record with an unknown tier was read by some reader\n");
        std::exit(1);
    }
}

// ---------------------------------------------------------------------------------------------
// Timed loops: every one reports records per second, bytes per second and allocations per record.

template <typename Body>
void timed(benchmark::State& state, std::size_t records, std::size_t bytes, Body&& body) {
    const std::size_t allocations = g_allocations;
    const std::size_t allocated = g_allocated_bytes;
    for (auto _ : state)
        body();
    const double done = double(state.iterations()) * double(records);
    state.counters["allocs/rec"] = double(g_allocations - allocations) / done;
    state.counters["alloc B/rec"] = double(g_allocated_bytes - allocated) / done;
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

void BM_Live_Ours(benchmark::State& state) {
    const auto& c = corpus();
    timed(state, c.live.size(), c.live_bytes, [&] {
        for (const auto& t : c.live) {
            auto r = parse_server_message(t);
            benchmark::DoNotOptimize(r);
        }
    });
}

void BM_Cache_Ours(benchmark::State& state) {
    const auto& c = corpus();
    timed(state, c.rows.size(), c.cache.size(), [&] {
        auto r = parse_alert_rows(c.cache);
        benchmark::DoNotOptimize(r);
    });
}

void BM_Records_RapidjsonTree(benchmark::State& state) {
    const auto& c = corpus();
    timed(state, c.texts.size(), c.text_bytes, [&] {
        for (const auto& t : c.texts) {
            auto r = rapid_tree_record(t);
            benchmark::DoNotOptimize(r);
        }
    });
}

void BM_Live_RapidjsonTree(benchmark::State& state) {
    const auto& c = corpus();
    timed(state, c.live.size(), c.live_bytes, [&] {
        for (const auto& t : c.live) {
            auto r = rapid_tree_live(t);
            benchmark::DoNotOptimize(r);
        }
    });
}

void BM_Cache_RapidjsonTree(benchmark::State& state) {
    const auto& c = corpus();
    timed(state, c.rows.size(), c.cache.size(), [&] {
        auto r = rapid_tree_cache(c.cache);
        benchmark::DoNotOptimize(r);
    });
}

void BM_Records_RapidjsonStream(benchmark::State& state) {
    const auto& c = corpus();
    timed(state, c.texts.size(), c.text_bytes, [&] {
        for (const auto& t : c.texts) {
            auto r = rapid_stream_record(t, RapidFiller::Shape::Record);
            benchmark::DoNotOptimize(r);
        }
    });
}

void BM_Live_RapidjsonStream(benchmark::State& state) {
    const auto& c = corpus();
    timed(state, c.live.size(), c.live_bytes, [&] {
        for (const auto& t : c.live) {
            auto r = rapid_stream_record(t, RapidFiller::Shape::Live);
            benchmark::DoNotOptimize(r);
        }
    });
}

void BM_Cache_RapidjsonStream(benchmark::State& state) {
    const auto& c = corpus();
    timed(state, c.rows.size(), c.cache.size(), [&] {
        auto r = rapid_stream_cache(c.cache);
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
        auto r = simd_cache(parser, c.padded_cache);
        benchmark::DoNotOptimize(r);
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
    timed(state, c.rows.size(), c.cache.size(), [&] {
        rapidjson::Document d;
        d.Parse<RAPID_FLAGS>(c.cache.data(), c.cache.size());
        benchmark::DoNotOptimize(d.HasParseError());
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
    timed(state, c.rows.size(), c.cache.size(), [&] {
        rapidjson::StringBuffer buf;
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
#if OSSIVANE_BENCH_SIMDJSON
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

void print_ratios(const std::map<std::string, double>& medians) {
    auto time_of = [&](const std::string& name) {
        auto it = medians.find("BM_" + name);
        return it == medians.end() ? 0.0 : it->second;
    };
    auto ratio = [&](const char* what, const std::string& a, const std::string& b) {
        const double ta = time_of(a), tb = time_of(b);
        if (ta > 0 && tb > 0)
            std::printf("  %-52s %6.2f\n", what, ta / tb);
    };
    std::printf("ratios of median CPU times:\n");
    ratio("live path / bare record (goal <= 1.15)", "Live_Ours", "Records_Ours");
    for (const char* shape : {"Records", "Live", "Cache"}) {
        const std::string s = shape;
        ratio((s + ": rapidjson tree / ours (goal >= 2)").c_str(), s + "_RapidjsonTree",
              s + "_Ours");
        ratio((s + ": rapidjson stream / ours (goal >= 2)").c_str(), s + "_RapidjsonStream",
              s + "_Ours");
        ratio((s + ": simdjson On-Demand / ours (goal >= 1.25)").c_str(), s + "_SimdjsonOnDemand",
              s + "_Ours");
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
    std::printf("simdjson On-Demand kernel: %s\n",
                simdjson::builtin_implementation()->name().c_str());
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
