// The template options read from the settings file: the words each key takes, and the
// defaults that anything else keeps.
#include "config/report_options.h"

#include <gtest/gtest.h>

#include "config/profile_file.h"

namespace tattlo {
namespace {

// Parses the text and reads the options of the template section named by name, which defaults to
// SpamReport.txt.
ReportOptions Read(const std::string& text, const std::string& name = "SpamReport.txt") {
  return ReadReportOptions(ProfileFile::Parse(text), name);
}

TEST(ReportOptionsTest, NoSectionGivesTheDefaults) {
  EXPECT_EQ(Read(""), ReportOptions{});
  // Another template's section leaves SpamReport.txt at its defaults.
  EXPECT_EQ(Read("[VirusReport.txt]\nCopyAs=attachment\n"), ReportOptions{});
}

TEST(ReportOptionsTest, ReadsEachKeyInAnyCase) {
  // Section names, keys and word values are matched in any case. OwnAddresses comes from
  // [MailOptions], split at commas, semicolons and blanks or tabs.
  const ReportOptions o = Read(
      "[spamreport.TXT]\n"
      "reportformat=arf\nFeedbackType=VIRUS\nARFHeadersOnly=1\nMaskOwnAddresses=1\n"
      "CopyAs=Attachment\nCopyAttachmentType=text\nMaxCopyBytes=65536\nRequestReadReceipt=0\n"
      "[MailOptions]\nOwnAddresses=me@home.example, old@isp.example;\tx@y.example\n");
  EXPECT_EQ(o.format, ReportFormat::kArf);
  EXPECT_EQ(o.feedback_type, FeedbackType::kVirus);
  EXPECT_TRUE(o.arf_headers_only);
  EXPECT_TRUE(o.mask_own_addresses);
  EXPECT_EQ(o.own_addresses,
            (std::vector<std::string>{"me@home.example", "old@isp.example", "x@y.example"}));
  EXPECT_EQ(o.copy_as, CopyForm::kAttachment);
  EXPECT_EQ(o.copy_attachment_type, CopyAttachmentType::kText);
  EXPECT_EQ(o.max_copy_bytes, 65536u);
  EXPECT_FALSE(o.request_read_receipt);
}

TEST(ReportOptionsTest, UnknownValuesKeepTheDefault) {
  for (const char* line :
       {"ReportFormat=html", "FeedbackType=spam", "ARFHeadersOnly=yes", "MaskOwnAddresses=2",
        "CopyAs=inline attachment", "CopyAttachmentType=eml", "MaxCopyBytes=-1", "MaxCopyBytes=1e6",
        "RequestReadReceipt=-1", "RequestReadReceipt="}) {
    // Each bad line leaves every option at its default. Flags here take only 0 or 1, and
    // MaxCopyBytes takes only a non-negative whole number.
    EXPECT_EQ(Read(std::string("[SpamReport.txt]\n") + line + "\n"), ReportOptions{}) << line;
  }
}

TEST(ReportOptionsTest, EntriesUseTheFilesWords) {
  ReportOptions o;
  o.format = ReportFormat::kArf;
  o.feedback_type = FeedbackType::kVirus;
  o.arf_headers_only = true;
  o.mask_own_addresses = true;
  o.copy_as = CopyForm::kAttachment;
  o.copy_attachment_type = CopyAttachmentType::kText;
  o.max_copy_bytes = 10;
  o.request_read_receipt = false;
  // Each entry name is the template name, a '.', and the key.
  const auto entries = ReportOptionEntries(o, "SpamReport.txt");
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{
                         {"SpamReport.txt.ReportFormat", "ARF"},
                         {"SpamReport.txt.FeedbackType", "virus"},
                         {"SpamReport.txt.ARFHeadersOnly", "1"},
                         {"SpamReport.txt.MaskOwnAddresses", "1"},
                         {"SpamReport.txt.CopyAs", "attachment"},
                         {"SpamReport.txt.CopyAttachmentType", "text"},
                         {"SpamReport.txt.MaxCopyBytes", "10"},
                         {"SpamReport.txt.RequestReadReceipt", "0"}}));
  // Read back, the entries give the same options.
  std::string text = "[SpamReport.txt]\n";
  for (const auto& [name, value] : entries) {
    // rfind takes the last '.', because the template name has one of its own. For example,
    // "SpamReport.txt.CopyAs" gives "CopyAs".
    text += name.substr(name.rfind('.') + 1) + "=" + value + "\n";
  }
  EXPECT_EQ(Read(text), o);
}

}  // namespace
}  // namespace tattlo
