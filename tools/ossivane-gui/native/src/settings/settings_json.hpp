#pragma once
// The one JSON form of RuntimeSettings: read from the settings file or from the
// update_settings argument (object or array form), written compactly for get_settings and
// indented for the file.

#include "settings/api_key.hpp"
#include "settings/runtime_settings.hpp"
#include "json/json_reader.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ossivane_gui {

// Reads one record at `in`; fields not given take their defaults when absent from JSON.
bool read_runtime_settings(ossivane_core::ValueIn& in, RuntimeSettings& out);

// A whole document (the settings file's text); errors carry their position.
ossivane_core::Result<RuntimeSettings, ossivane_core::JsonError>
read_settings_document(std::string_view text);

// The update_settings argument, already parsed; errors carry no position. A key given twice
// takes its last value, as in any parsed argument object.
ossivane_core::Result<RuntimeSettings, ossivane_core::JsonError>
read_settings_value(ossivane_core::BufferedValue& value);

// All 33 keys in declaration order, the record's values as they stand (key included).
std::string write_settings_compact(const RuntimeSettings& settings);
// The same, one key per line indented by two blanks, no line break after the closing brace.
std::string write_settings_indented(const RuntimeSettings& settings);

// The settings file's text: the record indented; with a clear, the members
// "api_key_cleared": true and, when its time is known, "api_key_cleared_at" (whole seconds since
// the epoch) last, which the record's reader passes over like any key it does not have.
std::string write_settings_file_text(const RuntimeSettings& settings,
                                     const std::optional<KeyClear>& clear);
// The clear a settings file's text records ("api_key_cleared": true), also when the record in it
// does not load, or the text is no JSON document at all (its marks then read token by token, as
// the writer puts them); a time that cannot be read, or at or before the epoch, leaves the
// clear's time unknown.
std::optional<KeyClear> recorded_clear(std::string_view text);

} // namespace ossivane_gui
