// The port through which core logic asks or tells the user something; the windows show
// real dialogs, tests and the command-line front end answer with plain strings.
#pragma once

#include <optional>
#include <string>

namespace tattlo {

enum class MessageIcon { kNone, kInformation, kWarning, kError, kQuestion };
enum class MessageButtons { kOk, kOkCancel, kYesNo, kYesNoCancel };
enum class MessageResult { kOk, kCancel, kYes, kNo };

class UserNotifier {
 public:
  virtual ~UserNotifier() = default;

  virtual MessageResult MessageBox(const std::string& caption, const std::string& text,
                                   MessageIcon icon = MessageIcon::kNone,
                                   MessageButtons buttons = MessageButtons::kOk) = 0;

  // The typed text, or nothing when the box was cancelled.
  virtual std::optional<std::string> InputBox(const std::string& caption,
                                              const std::string& prompt,
                                              const std::string& default_text) = 0;

  // The chosen path, or nothing when the dialog was cancelled. The filter is written as
  // "Label|pattern|Label|pattern".
  virtual std::optional<std::string> OpenFileDialog(const std::string& start_folder,
                                                    const std::string& filter) = 0;
  virtual std::optional<std::string> FolderDialog(const std::string& caption,
                                                  const std::string& start_folder) = 0;
};

}  // namespace tattlo
