// What the report history is told about a report, and the question asked before one goes
// again: the marks that recognise a message, and an earlier report of it or of its relay.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "history/report_history.h"

namespace tattlo {

class Clock;

// What recognises a reported message: the SHA-256 of its text (its lines, each ended by
// CR LF, without trailing empty lines, whatever line ends it was pasted or saved with),
// and its own Message-ID and Date fields (unfolded, trimmed; empty when it has none). A
// message without text has no digest either.
struct MessageMarks {
  std::string sha256;
  std::string message_id;
  std::string date;
};

MessageMarks MarksOf(std::string_view message);

// The guard against reporting one message (or one relay) again by accident.
struct RepeatGuardSettings {
  bool same_message = false;  // RepeatGuard
  int relay_days = 0;         // RepeatRelayDays; 0 is off
  bool On() const { return same_message || relay_days > 0; }
};

// An earlier report that the guard found.
struct EarlierReport {
  HistoryEntry entry;
  bool same_message = false;  // the same message; else the same relay, recently
};

// The earlier report the guard stops at: the same message when it guards messages, else a
// report about the same relay within its days; nothing when the guard is off or finds none.
std::optional<EarlierReport> FindEarlierReport(ReportHistory& history, const MessageMarks& marks,
                                               const std::string& relay,
                                               const RepeatGuardSettings& guard);

// What the earlier report was: "This message was reported on 2026-12-10 14:03:00 to
// abuse@example.net", or "The relay 192.0.2.1 was reported on ...". Local time.
std::string EarlierReportText(const EarlierReport& earlier, const Clock& clock);

}  // namespace tattlo
