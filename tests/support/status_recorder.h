// A status line for tests that keeps every text written to it.
#pragma once

#include <string>
#include <vector>

#include "ui/text_outputs.h"

namespace tattlo::testing {

class StatusRecorder : public StatusLine {
 public:
  void SetStatus(const std::string& text) override { texts.push_back(text); }
  std::string Last() const { return texts.empty() ? std::string() : texts.back(); }
  std::vector<std::string> texts;
};

}  // namespace tattlo::testing
