// The port through which the trace loop fills its table: one row per hop, by hop number.
#pragma once

#include <string>

namespace tattlo {

// The columns after "Hop #".
struct TraceRow {
  std::string ip;
  std::string note;
  std::string rdns;
};

class TraceTable {
 public:
  virtual ~TraceTable() = default;

  virtual void ClearRows() = 0;
  // Sets the row whose hop number is hop, adding it at the end when there is none.
  virtual void SetRow(int hop, const TraceRow& row) = 0;
  // True once the table is gone (the user closed its tab while the trace waited); the
  // trace then writes nothing more and stops.
  virtual bool Removed() const { return false; }
};

}  // namespace tattlo
