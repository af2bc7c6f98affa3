// The report window's fields as the logic that runs in it reads and writes them.
#pragma once

#include <memory>
#include <string>

#include "investigate/investigation_view.h"
#include "text/text.h"

namespace tattlo {

// The recipients field comes from RecipientsField, which the investigation window fills.
class ReportView : public RecipientsField {
 public:
  virtual std::string Subject() const = 0;
  virtual void SetSubject(const std::string& text) = 0;
  virtual std::string CC() const = 0;
  virtual void SetCC(const std::string& text) = 0;
  virtual std::string BCC() const = 0;
  virtual void SetBCC(const std::string& text) = 0;
  virtual std::string Attachment() const = 0;
  virtual void SetAttachment(const std::string& path) = 0;

  // The message field: its logical lines (however the field wraps them) and its text
  // exactly as held.
  virtual Lines MessageLines() const = 0;
  virtual std::string MessageText() const = 0;
  virtual void SetMessageText(const std::string& text) = 0;
  // The message text as it stands now, unchanged by later edits of the field. A view that
  // holds the text as a string hands out that string, so a long message is not copied.
  virtual std::shared_ptr<const std::string> MessageSnapshot() const {
    return std::make_shared<const std::string>(MessageText());
  }

  // The sent-to list: the recipients field's drop-down items.
  virtual Lines SentToItems() const = 0;
  virtual void SetSentToItems(const Lines& items) = 0;

  // The template list; the selection is -1 when no item is selected.
  virtual Lines TemplateNames() const = 0;
  virtual void SetTemplateNames(const Lines& names) = 0;
  virtual int SelectedTemplate() const = 0;
  virtual void SelectTemplate(int index) = 0;

  // Puts the input focus in the recipients field.
  virtual void FocusRecipients() {}

  // The hourglass while a command works without waiting on the network.
  virtual void ShowBusy(bool /*busy*/) {}
};

}  // namespace tattlo
