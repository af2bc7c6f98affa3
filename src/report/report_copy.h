// The copy of the pasted message that a report carries: cut to the template's size limit,
// and its form (inline, or an attachment of which type) for the part, the mail program
// and the log.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "config/report_options.h"

namespace tattlo {

// The copy as it goes out (the message itself, shared, when it goes whole), and what was
// cut from it.
struct ReportCopy {
  std::shared_ptr<const std::string> text = std::make_shared<const std::string>();
  size_t cut_bytes = 0;  // bytes of the message left out; 0 when it goes whole
  bool masked = false;   // the reporter's own addresses in it are masked
};

// The message whole when it has at most `max_bytes` bytes (or `max_bytes` is 0). A longer
// one is cut after the last line end within `max_bytes`, but never inside its headers (the
// header block goes whole, whatever its size), and a line at the cut says how much was left
// out. A message without a body after its headers goes whole.
ReportCopy CutCopy(const std::shared_ptr<const std::string>& message, size_t max_bytes);

// The line that ends a cut copy.
std::string CutLine(size_t cut_bytes);

// The attached copy's file name and MIME type.
const char* CopyFileName(CopyAttachmentType type);
const char* CopyContentType(CopyAttachmentType type);

// The form of a report for the mail log, such as "plain report, the message attached as
// message/rfc822, the reporter's addresses masked, cut by 1200 bytes".
std::string ReportFormText(const ReportOptions& options, const ReportCopy& copy);

}  // namespace tattlo
