// The copy of the pasted message that a report carries: cut to the template's size limit,
// and its form (inline, or an attachment of which type) for the part, the mail program
// and the log.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "config/report_options.h"
#include "text/text.h"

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

// A template line that is this, alone (in any letter case), is where the report says what
// it carries of the message, in the words of the report's form.
inline constexpr char kCopyNoteMacro[] = "%COPY%";

// What the report says about its copy of the message, after its form: where the copy is
// (below the note, attached as message.eml or message.txt, or the third part of an ARF
// report) and, for a cut copy, how much of its body was left out.
std::string CopyNote(const ReportOptions& options, const ReportCopy& copy);

// The template's lines fitted to the report's form: the line "%COPY%" (or the sentence
// older templates had there, "The complete message, with all its headers, follows this
// note.") becomes CopyNote, and the masking line follows it; a template without such a
// line gets the masking line and a cut copy's note at its end. A closing separator line
// ("----- Original message -----") stays only above an inline copy; the others come
// before it.
Lines FitTemplateToCopy(const Lines& template_lines, const ReportOptions& options,
                        const ReportCopy& copy);

// The form of a report for the mail log, such as "plain report, the message attached as
// message/rfc822, the reporter's addresses masked, cut by 1200 bytes".
std::string ReportFormText(const ReportOptions& options, const ReportCopy& copy);

}  // namespace tattlo
