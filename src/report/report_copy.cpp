// Cutting the copy of a message and naming its form.
#include "report/report_copy.h"

#include <utility>

namespace tattlo {

namespace {

// The end of the line break at `at` (CR LF, CR or LF), or npos when there is none there.
size_t LineBreakEnd(std::string_view text, size_t at) {
  if (at >= text.size()) return std::string_view::npos;
  if (text[at] == '\r') return at + 1 < text.size() && text[at + 1] == '\n' ? at + 2 : at + 1;
  if (text[at] == '\n') return at + 1;
  return std::string_view::npos;
}

// Where the body begins: after the first empty line; npos without one.
size_t BodyStart(std::string_view text) {
  // A message that begins with an empty line has no headers.
  if (const size_t end = LineBreakEnd(text, 0); end != std::string_view::npos) return end;
  for (size_t at = 0; at < text.size(); ++at) {
    const size_t end = LineBreakEnd(text, at);
    if (end == std::string_view::npos) continue;
    if (const size_t next = LineBreakEnd(text, end); next != std::string_view::npos) {
      return next;
    }
    at = end - 1;
  }
  return std::string_view::npos;
}

}  // namespace

std::string CutLine(size_t cut_bytes) {
  return "[Tattlo cut the message here: " + std::to_string(cut_bytes) +
         " more bytes are not in this copy.]";
}

ReportCopy CutCopy(const std::shared_ptr<const std::string>& whole, size_t max_bytes) {
  const std::string_view message = *whole;
  if (max_bytes == 0 || message.size() <= max_bytes) return {whole, 0};
  const size_t body = BodyStart(message);
  if (body == std::string_view::npos || body >= message.size()) return {whole, 0};
  // The last line end within the limit, but not before the body begins.
  size_t cut = body;
  for (size_t at = body; at < max_bytes;) {
    const size_t end = LineBreakEnd(message, at);
    if (end == std::string_view::npos) {
      ++at;
    } else {
      if (end > max_bytes) break;
      cut = end;
      at = end;
    }
  }
  // The cut line ends as the line before it does.
  const std::string_view line_break =
      message.substr(cut - 1, 1) == "\n" && cut >= 2 && message[cut - 2] == '\r'
          ? std::string_view("\r\n")
          : message.substr(cut - 1, 1);
  const size_t cut_bytes = message.size() - cut;
  std::string text;
  text.reserve(cut + 80);
  text.append(message.substr(0, cut));
  text.append(CutLine(cut_bytes)).append(line_break);
  return {std::make_shared<const std::string>(std::move(text)), cut_bytes};
}

const char* CopyFileName(CopyAttachmentType type) {
  return type == CopyAttachmentType::kText ? "message.txt" : "message.eml";
}

const char* CopyContentType(CopyAttachmentType type) {
  return type == CopyAttachmentType::kText ? "text/plain" : "message/rfc822";
}

std::string ReportFormText(const ReportOptions& options, const ReportCopy& copy) {
  std::string text;
  if (options.format == ReportFormat::kArf) {
    text = std::string("ARF report (feedback type ") + FeedbackTypeName(options.feedback_type) +
           "), the message as " +
           (options.arf_headers_only ? "text/rfc822-headers" : "message/rfc822");
  } else if (options.copy_as == CopyForm::kInline) {
    text = "plain report, the message inline";
  } else {
    text = std::string("plain report, the message attached as ") +
           CopyContentType(options.copy_attachment_type);
  }
  if (copy.masked) text += ", the reporter's addresses masked";
  if (copy.cut_bytes > 0) text += ", cut by " + std::to_string(copy.cut_bytes) + " bytes";
  return text;
}

}  // namespace tattlo
