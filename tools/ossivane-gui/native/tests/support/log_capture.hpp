#pragma once
// The shared log capture, with the whole log as one text for exact comparisons.

#include "captured_log.hpp"

#include <string>
#include <vector>

namespace ossivane_gui::testing {

class LogCapture {
  public:
    std::vector<std::string> lines() const { return log_.lines(); }
    // Every line followed by a line feed; empty when nothing was logged.
    std::string all() const {
        std::string text;
        for (const auto& line : log_.lines()) {
            text += line + "\n";
        }
        return text;
    }

  private:
    ossivane_core::testing::CapturedLog log_;
};

} // namespace ossivane_gui::testing
