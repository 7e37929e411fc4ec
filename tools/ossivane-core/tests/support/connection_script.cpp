/*
 * Turns a connection machine's actions into short lines of text and plays a script of events
 * through the machine, so a test can compare a whole exchange as a list of strings.
 * describe_action checks the variant's alternatives in a fixed order and gives "end" for any
 * alternative that none of its branches names. play_machine records the start actions first, then
 * the actions produced by each event in turn.
 */
#include "connection_script.hpp"

#include <fmt/format.h>

#include <chrono>
#include <stdexcept>
#include <variant>

namespace ossivane_core::testing {

namespace {

std::string source_name(connection::Source source) {
    switch (source) {
    case connection::Source::Pause:
        return "pause";
    case connection::Source::Stop:
        return "stop";
    case connection::Source::Control:
        return "control";
    case connection::Source::Connection:
        return "connection";
    }
    return "?";
}

// Drops the leading spaces of the level text, so the line starts at the level's first letter.
std::string trimmed(std::string_view text) {
    return std::string(text.substr(text.find_first_not_of(' ')));
}

} // namespace

std::string describe_action(const connection::Action& action) {
    if (const auto* read = std::get_if<connection::ReadStop>(&action)) {
        return read->mark_seen ? "read stop, mark seen" : "read stop";
    }
    if (const auto* line = std::get_if<connection::LogLine>(&action)) {
        return trimmed(log_level_text(line->level)) + " " + line->text;
    }
    if (const auto* report = std::get_if<connection::Report>(&action)) {
        return report->connected ? "report true" : "report false";
    }
    if (const auto* connect = std::get_if<connection::Connect>(&action)) {
        return connect->control ? "connect+control" : "connect";
    }
    if (std::holds_alternative<connection::Close>(action)) {
        return "close";
    }
    if (const auto* wait = std::get_if<connection::Wait>(&action)) {
        std::string out = "wait";
        for (std::size_t i = 0; i < wait->sources.size(); ++i) {
            // The first source follows a space and each later one a plus; a pause source also
            // carries its length. Sources {Pause, Stop} with a 250 ms pause and random order give
            // "wait pause 250ms+stop random".
            out += fmt::format("{}{}", i == 0 ? " " : "+", source_name(wait->sources[i]));
            if (wait->sources[i] == connection::Source::Pause) {
                out += fmt::format(
                    " {}ms",
                    std::chrono::duration_cast<std::chrono::milliseconds>(wait->pause).count());
            }
        }
        return out + (wait->order == connection::WaitOrder::Fixed ? " fixed" : " random");
    }
    return "end";
}

std::vector<std::string> play_machine(connection::Machine& machine,
                                      const std::vector<connection::Event>& events) {
    std::vector<std::string> out;
    for (const auto& action : machine.start()) {
        out.push_back(describe_action(action));
    }
    for (const auto& event : events) {
        // Only a std::logic_error counts as a refusal. "refused" then becomes the last line and no
        // later event is played, while any other exception passes to the caller.
        try {
            for (const auto& action : machine.on(event)) {
                out.push_back(describe_action(action));
            }
        } catch (const std::logic_error&) {
            out.push_back("refused");
            break;
        }
    }
    return out;
}

} // namespace ossivane_core::testing
