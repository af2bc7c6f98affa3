// A ReportView, status line and info lines held in plain strings, for logic tests.
#pragma once

#include <string>

#include "report/report_view.h"
#include "ui/text_outputs.h"

namespace tattlo::testing {

// Each getter returns what its setter last stored, and the fields are public, so tests can preset
// them and check them after the code under test ran.
class FakeReportView : public ReportView, public StatusLine, public InfoLines {
 public:
  std::string Recipients() const override { return recipients; }
  void SetRecipients(const std::string& text) override { recipients = text; }
  std::string Subject() const override { return subject; }
  void SetSubject(const std::string& text) override { subject = text; }
  std::string CC() const override { return cc; }
  void SetCC(const std::string& text) override { cc = text; }
  std::string BCC() const override { return bcc; }
  void SetBCC(const std::string& text) override { bcc = text; }
  std::string Attachment() const override { return attachment; }
  void SetAttachment(const std::string& path) override { attachment = path; }
  // Split from the current message text on every call, so it follows any SetMessageText or direct
  // write to the field.
  Lines MessageLines() const override { return SplitLines(message); }
  std::string MessageText() const override { return message; }
  void SetMessageText(const std::string& text) override { message = text; }
  Lines SentToItems() const override { return sent_to; }
  void SetSentToItems(const Lines& items) override { sent_to = items; }
  Lines TemplateNames() const override { return templates; }
  void SetTemplateNames(const Lines& names) override {
    templates = names;
    // Setting the names drops any earlier selection, so a test has to select a template after
    // filling the list.
    selected = -1;
  }
  int SelectedTemplate() const override { return selected; }
  void SelectTemplate(int index) override { selected = index; }
  void ShowBusy(bool on) override {
    busy = on;
    // Counts every call, including those that repeat the current state.
    ++busy_changes;
  }
  void SetStatus(const std::string& text) override {
    status = text;
    // status holds only the latest text; statuses keeps each one so a test can check the sequence.
    statuses.push_back(text);
  }
  void AppendInfo(const std::string& line) override { info.push_back(line); }
  // Empties only info; status and statuses stay as they were.
  void ClearInfo() override { info.clear(); }

  std::string recipients, subject, cc, bcc, attachment, message, status;
  Lines sent_to, templates, info;
  Lines statuses;  // every status text, in order
  int selected = -1;
  bool busy = false;
  int busy_changes = 0;
};

}  // namespace tattlo::testing
