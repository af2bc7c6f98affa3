// The investigation window's controls as its commands read and write them: the address,
// whois host and argument fields, result tabs, the clipboard.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "investigate/trace_table.h"

namespace tattlo {

// One text tab of a command's result. The user may delete the tab while its command waits:
// then writing to it does nothing.
class ResultPage {
 public:
  virtual ~ResultPage() = default;
  virtual void SetText(const std::string& text) = 0;
};

// The report window's recipients field, which the paste commands fill.
class RecipientsField {
 public:
  virtual ~RecipientsField() = default;
  virtual std::string Recipients() const = 0;
  virtual void SetRecipients(const std::string& text) = 0;
};

// A result tab's title, and the whole question for its tooltip.
struct ResultTitle {
  std::string text;
  std::string question;
};

class InvestigationView {
 public:
  virtual ~InvestigationView() = default;

  virtual std::string Url() const = 0;  // the address field
  virtual void SetUrl(const std::string& text) = 0;
  virtual std::string WhoisHost() const = 0;  // the whois host box
  virtual std::string Args() const = 0;       // the argument field

  // A new tab at the end, made the active one: a text area, or the trace table.
  virtual std::unique_ptr<ResultPage> AddTextTab(const ResultTitle& title) = 0;
  virtual std::unique_ptr<TraceTable> AddTraceTab(const ResultTitle& title) = 0;
  virtual int TabCount() const = 0;
  // Destroys the active tab with its contents.
  virtual void DeleteActiveTab() = 0;

  // The clipboard's text, or nothing when it holds none.
  virtual std::optional<std::string> ClipboardText() const = 0;
};

}  // namespace tattlo
