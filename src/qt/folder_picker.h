// The folder picker of bulk reporting: the toolkit's folder dialog, folders only.
#pragma once

#include <optional>
#include <string>

class QWidget;

namespace tattlo {

// The folder the dialog opens on for a selection: a trailing separator is taken off,
// except from the root.
std::string PreselectedFolder(const std::string& selection);

// Shows the folder dialog modally over `owner`, opened on `selection` when that folder
// exists (else where file dialogs open: FileDialogFolder). The chosen folder's
// full path (the root ends in "/", any other folder does not), or nothing after Cancel.
std::optional<std::string> PickFolder(QWidget* owner, const std::string& caption,
                                      const std::string& selection);

}  // namespace tattlo
