// What the commands of tattlo-cli share: the report session of the program folder, with
// status lines, message boxes and info lines on stderr.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "cli/command.h"
#include "config/settings.h"
#include "contacts/contact_cache.h"
#include "report/report_session.h"
#include "ui/text_outputs.h"
#include "ui/user_notifier.h"

namespace tattlo::cli {

// Each info line of a send on a line of its own.
class StreamInfoLines : public InfoLines {
 public:
  explicit StreamInfoLines(std::ostream& out) : out_(out) {}
  void AppendInfo(const std::string& line) override;
  void ClearInfo() override {}
  const std::string& LastLine() const { return last_line_; }

 private:
  std::ostream& out_;
  std::string last_line_;
};

// Each status text on a line of its own; CR LF inside a text becomes a plain line break. A
// status that repeats the info line just written to the same stream, or the status just
// written, is not written again.
class StreamStatusLine : public StatusLine {
 public:
  explicit StreamStatusLine(std::ostream& out, const StreamInfoLines* info = nullptr)
      : out_(out), info_(info) {}
  void SetStatus(const std::string& text) override;

 private:
  std::ostream& out_;
  const StreamInfoLines* info_;
  std::string last_;
};

// Message boxes as "caption: text" lines; questions are answered with their default.
class StreamNotifier : public UserNotifier {
 public:
  explicit StreamNotifier(std::ostream& out) : out_(out) {}
  MessageResult MessageBox(const std::string& caption, const std::string& text, MessageIcon,
                           MessageButtons buttons) override;
  std::optional<std::string> InputBox(const std::string&, const std::string&,
                                      const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> OpenFileDialog(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> FolderDialog(const std::string&, const std::string&) override {
    return std::nullopt;
  }

 private:
  std::ostream& out_;
};

class CliSession {
 public:
  explicit CliSession(Context& context);

  Settings& Config() { return report.Config(); }
  // The cache of the current directory.
  ContactCache& Cache() { return report.Cache(); }
  Investigation& Investigator() { return report.Investigator(); }
  // The report window's template index: the position of DefaultFile among the report
  // templates of the current directory, or -1 (no selection).
  int TemplateIndex() const;

  StreamInfoLines info;
  StreamStatusLine status;
  StreamNotifier notifier;
  ReportSession report;
};

// Parses a search level 0..65535; nothing when the text is none.
std::optional<std::uint16_t> ParseLevel(const std::string& text);

// Writes the text and a line break; the exit status says whether stdout took it.
int PrintLine(Context& context, const std::string& text, bool found);

}  // namespace tattlo::cli
