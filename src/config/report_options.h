// The options of one report template: the form of the report and of the message copy it
// carries, read from the template's section of the settings file.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tattlo {

class ProfileFile;

enum class ReportFormat { kPlain, kArf };
enum class FeedbackType { kAbuse, kVirus };
// Where the pasted message goes: into the body after the template, or as an attachment.
enum class CopyForm { kInline, kAttachment };
// The attachment's type: message/rfc822, or text/plain named ".txt" for desks that refuse
// message/rfc822.
enum class CopyAttachmentType { kRfc822, kText };

// Every default gives the report as it always was, apart from its Message-ID.
struct ReportOptions {
  ReportFormat format = ReportFormat::kPlain;
  FeedbackType feedback_type = FeedbackType::kAbuse;
  bool arf_headers_only = false;
  bool mask_own_addresses = false;
  // The user's addresses besides the sender address, as the settings file lists them.
  std::vector<std::string> own_addresses;
  CopyForm copy_as = CopyForm::kInline;
  CopyAttachmentType copy_attachment_type = CopyAttachmentType::kRfc822;
  // A longer copy is cut at a line end after its headers; 0 is no limit.
  size_t max_copy_bytes = 0;
  bool request_read_receipt = true;

  bool operator==(const ReportOptions&) const = default;
};

// The options of the template `template_name` (its section in `file`, named after the
// template file); the own addresses come from [MailOptions], as they belong to the user
// and not to a desk. A value that is not one of a key's words or numbers keeps the key's
// default, so a typing error never changes what goes to a desk.
ReportOptions ReadReportOptions(const ProfileFile& file, const std::string& template_name);

// The options that take effect as ("Section.Key", value) pairs, in the file's words.
std::vector<std::pair<std::string, std::string>> ReportOptionEntries(
    const ReportOptions& options, const std::string& template_name);

// The words of the settings file for each choice.
const char* ReportFormatName(ReportFormat format);
const char* CopyFormName(CopyForm form);
const char* CopyAttachmentTypeName(CopyAttachmentType type);
const char* FeedbackTypeName(FeedbackType type);

}  // namespace tattlo
