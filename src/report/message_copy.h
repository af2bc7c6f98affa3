// The copy of the reported message that a report carries, made from the request's message
// by the template's options; the message itself (the window's) is never changed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/report_options.h"
#include "report/report_request.h"

namespace tattlo {

// The report's line, after the template, when the copy's addresses were masked.
inline constexpr char kTextCopyMasked[] =
    "The reporter's own addresses in the copy of the message are masked as x@domain.";

struct MessageCopy {
  // The request's own message when the options changed nothing, so that a long message is
  // held once.
  std::shared_ptr<const std::string> text;
  bool masked = false;
};

// The addresses masked in a report sent from `from_address`: with MaskOwnAddresses, that
// address and the OwnAddresses; none without.
std::vector<std::string> MaskedAddresses(const ReportOptions& options,
                                         const std::string& from_address);

// The copy for a report sent from `from_address`: with MaskOwnAddresses, that address and
// the OwnAddresses masked. A forward has no copy of its own (its files go as they are).
MessageCopy CopyForReport(const ReportRequest& request, const ReportOptions& options,
                          const std::string& from_address);

}  // namespace tattlo
