// Cutting the copy of a message and naming its form.
#include "report/report_copy.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "report/message_copy.h"
#include "text/text.h"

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

// The sentence in place of the note in the templates shipped before the note followed the
// form; users keep their copies of them.
constexpr char kOlderCopySentence[] =
    "The complete message, with all its headers, follows this note.";

// Note lines are wrapped at this width, as the shipped templates are.
constexpr size_t kNoteWidth = 76;

Lines Wrapped(const std::string& text) { return WrappedWords(text, kNoteWidth); }

bool IsNotePlace(const std::string& line) {
  const std::string trimmed = Trimmed(line);
  return EqualsIgnoringCase(trimmed, kCopyNoteMacro) || trimmed == kOlderCopySentence;
}

// "----- Original message -----" and the like: dashes around words naming the message.
bool IsSeparator(const std::string& line) {
  const std::string trimmed = Trimmed(line);
  return trimmed.starts_with("---") && trimmed.ends_with("---") &&
         LowerCased(trimmed).find("message") != std::string::npos;
}

}  // namespace

std::string CopyNote(const ReportOptions& options, const ReportCopy& copy) {
  const bool cut = copy.cut_bytes > 0;
  const std::string what =
      cut ? "The message, with all its headers," : "The complete message, with all its headers,";
  const std::string cut_words =
      cut ? ", cut: the last " + std::to_string(copy.cut_bytes) +
                " bytes of its body are left out, where a line in the copy says so"
          : "";
  if (options.format == ReportFormat::kArf) {
    const std::string arf = "This report is in the Abuse Reporting Format (RFC 5965). ";
    if (options.arf_headers_only) {
      return arf + "Its third part holds the message's headers; the body is left out.";
    }
    return arf + what + " is its third part" + cut_words + ".";
  }
  if (options.copy_as == CopyForm::kInline) return what + " follows this note" + cut_words + ".";
  return what + " is attached as " + CopyFileName(options.copy_attachment_type) + cut_words + ".";
}

Lines FitTemplateToCopy(const Lines& template_lines, const ReportOptions& options,
                        const ReportCopy& copy) {
  Lines note = Wrapped(CopyNote(options, copy));
  Lines lines;
  bool placed = false;
  size_t added_from = 0, added_to = 0;  // the note's lines
  for (const std::string& line : template_lines) {
    if (placed || !IsNotePlace(line)) {
      lines.push_back(line);
      continue;
    }
    placed = true;
    added_from = lines.size();
    lines.insert(lines.end(), note.begin(), note.end());
    if (copy.masked) lines.push_back(kTextCopyMasked);
    added_to = lines.size();
  }
  // A note placed below the closing separator would open the copy: the separator goes
  // below it, so that an inline copy starts with its headers.
  for (size_t at = lines.size(); placed && at-- > 0;) {
    if (at >= added_from && at < added_to) continue;
    if (Trimmed(lines[at]).empty()) continue;
    if (IsSeparator(lines[at]) && at < added_from) {
      std::string separator = std::move(lines[at]);
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
      while (!lines.empty() && Trimmed(lines.back()).empty()) lines.pop_back();
      lines.emplace_back();
      lines.push_back(std::move(separator));
    }
    break;
  }
  // The separator of an inline copy closes the template: what the form adds goes above it.
  size_t end = lines.size();
  while (end > 0 && Trimmed(lines[end - 1]).empty()) --end;
  const bool separated = end > 0 && IsSeparator(lines[end - 1]);
  const bool below = options.format != ReportFormat::kArf && options.copy_as == CopyForm::kInline;
  Lines closing;
  if (separated) {
    closing.assign(lines.begin() + static_cast<std::ptrdiff_t>(end - 1), lines.end());
    lines.resize(end - 1);
    if (!below) {
      // Attached, the copy has no separator above it; nor do the empty lines before it.
      closing.clear();
      while (!lines.empty() && Trimmed(lines.back()).empty()) lines.pop_back();
    }
  }
  if (!placed) {
    if (copy.masked) lines.push_back(kTextCopyMasked);
    if (copy.cut_bytes > 0) lines.insert(lines.end(), note.begin(), note.end());
    if (separated && below && (copy.masked || copy.cut_bytes > 0)) lines.emplace_back();
  }
  lines.insert(lines.end(), closing.begin(), closing.end());
  return lines;
}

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
