// The two text outputs that long-running logic writes to: a status line that each write
// replaces, and info lines that are appended and can be cleared.
#pragma once

#include <string>

namespace tattlo {

class StatusLine {
 public:
  virtual ~StatusLine() = default;
  virtual void SetStatus(const std::string& text) = 0;
};

class InfoLines {
 public:
  virtual ~InfoLines() = default;
  virtual void AppendInfo(const std::string& line) = 0;
  virtual void ClearInfo() = 0;
};

}  // namespace tattlo
