// Reading a report template's options from the settings file.
#include "config/report_options.h"

#include <utility>

#include "config/profile_file.h"
#include "text/text.h"

namespace tattlo {

namespace {

// OwnAddresses is read from this shared section, not from the template's own section, so every
// template sees the same list.
constexpr char kMailOptions[] = "MailOptions";

// The choice whose word the file holds (any case); the default for a missing or unknown
// word.
template <typename Choice, size_t N>
Choice ReadChoice(const ProfileFile& file, const std::string& section, const char* key,
                  const std::pair<const char*, Choice> (&words)[N], Choice fallback) {
  // A missing key reads as the empty string, which matches no word and so gives the fallback.
  const std::string value = file.ReadString(section, key, "");
  for (const auto& [word, choice] : words) {
    // Words are tried in table order and the first case-insensitive match wins, so "arf" and "ARF"
    // both give ReportFormat::kArf.
    if (EqualsIgnoringCase(value, word)) return choice;
  }
  return fallback;
}

// A flag that is 0 or 1; anything else keeps the default.
bool ReadStrictFlag(const ProfileFile& file, const std::string& section, const char* key,
                    bool fallback) {
  // Text that is no integer gives an empty optional, which compares unequal to both 0 and 1 and
  // reaches the fallback; "0x1" reads as 1 and gives true, while "2" keeps the default.
  const auto value = ParseProfileInteger(file.ReadString(section, key, ""));
  if (value == 0) return false;
  if (value == 1) return true;
  return fallback;
}

// Each table lists its ReportOptions default first, which is also the word WordOf falls back to;
// ReadChoice accepts the same words that ReportOptionEntries writes, so written options read back
// unchanged.
constexpr std::pair<const char*, ReportFormat> kFormats[] = {{"plain", ReportFormat::kPlain},
                                                             {"ARF", ReportFormat::kArf}};
constexpr std::pair<const char*, FeedbackType> kFeedbackTypes[] = {{"abuse", FeedbackType::kAbuse},
                                                                   {"virus", FeedbackType::kVirus}};
constexpr std::pair<const char*, CopyForm> kCopyForms[] = {{"inline", CopyForm::kInline},
                                                           {"attachment", CopyForm::kAttachment}};
constexpr std::pair<const char*, CopyAttachmentType> kAttachmentTypes[] = {
    {"rfc822", CopyAttachmentType::kRfc822}, {"text", CopyAttachmentType::kText}};

// The reverse of ReadChoice: the word of the first entry holding the choice, else the first
// entry's word.
template <typename Choice, size_t N>
const char* WordOf(const std::pair<const char*, Choice> (&words)[N], Choice choice) {
  for (const auto& [word, each] : words) {
    if (each == choice) return word;
  }
  return words[0].first;
}

// Addresses separated by commas, semicolons or blanks.
std::vector<std::string> AddressList(const std::string& text) {
  std::vector<std::string> addresses;
  std::string address;
  // The appended blank acts as a final separator and flushes the last address without a check
  // after the loop; separators in a row add nothing, so "a@x, ;b@y" gives two addresses.
  for (const char c : text + ' ') {
    if (c == ',' || c == ';' || c == ' ' || c == '\t') {
      if (!address.empty()) addresses.push_back(std::move(address));
      // A moved-from string is left in an unspecified state, so it is cleared before the next
      // address is collected.
      address.clear();
    } else {
      address += c;
    }
  }
  return addresses;
}

}  // namespace

const char* ReportFormatName(ReportFormat format) { return WordOf(kFormats, format); }
const char* CopyFormName(CopyForm form) { return WordOf(kCopyForms, form); }
const char* CopyAttachmentTypeName(CopyAttachmentType type) {
  return WordOf(kAttachmentTypes, type);
}
const char* FeedbackTypeName(FeedbackType type) { return WordOf(kFeedbackTypes, type); }

ReportOptions ReadReportOptions(const ProfileFile& file, const std::string& template_name) {
  const std::string& section = template_name;
  ReportOptions o;
  o.format = ReadChoice(file, section, "ReportFormat", kFormats, o.format);
  o.feedback_type = ReadChoice(file, section, "FeedbackType", kFeedbackTypes, o.feedback_type);
  o.arf_headers_only = ReadStrictFlag(file, section, "ARFHeadersOnly", o.arf_headers_only);
  o.mask_own_addresses = ReadStrictFlag(file, section, "MaskOwnAddresses", o.mask_own_addresses);
  o.own_addresses = AddressList(file.ReadString(kMailOptions, "OwnAddresses", ""));
  o.copy_as = ReadChoice(file, section, "CopyAs", kCopyForms, o.copy_as);
  o.copy_attachment_type =
      ReadChoice(file, section, "CopyAttachmentType", kAttachmentTypes, o.copy_attachment_type);
  // An integer below zero, or no integer at all, keeps the default of 0 (no limit); "0x400" gives
  // 1024.
  const auto max_bytes = ParseProfileInteger(file.ReadString(section, "MaxCopyBytes", ""));
  if (max_bytes && *max_bytes >= 0) o.max_copy_bytes = static_cast<size_t>(*max_bytes);
  o.request_read_receipt =
      ReadStrictFlag(file, section, "RequestReadReceipt", o.request_read_receipt);
  return o;
}

std::vector<std::pair<std::string, std::string>> ReportOptionEntries(
    const ReportOptions& o, const std::string& template_name) {
  // Keys take the form "<template>.<Key>", so the template "VirusReport.txt" gives
  // "VirusReport.txt.ReportFormat".
  const std::string s = template_name + ".";
  auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
  return {
      {s + "ReportFormat", ReportFormatName(o.format)},
      {s + "FeedbackType", FeedbackTypeName(o.feedback_type)},
      {s + "ARFHeadersOnly", flag(o.arf_headers_only)},
      {s + "MaskOwnAddresses", flag(o.mask_own_addresses)},
      {s + "CopyAs", CopyFormName(o.copy_as)},
      {s + "CopyAttachmentType", CopyAttachmentTypeName(o.copy_attachment_type)},
      {s + "MaxCopyBytes", std::to_string(o.max_copy_bytes)},
      {s + "RequestReadReceipt", flag(o.request_read_receipt)},
  };
}

}  // namespace tattlo
