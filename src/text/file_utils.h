// Small file operations shared by the program: text files, list files, masks, folders.
#pragma once

#include <string>
#include <string_view>

#include "text/text.h"

namespace tattlo {

class UserNotifier;

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);

// The path with a trailing '/' (unchanged when empty or when it already has one).
std::string WithTrailingSeparator(std::string path);

// Lines of an existing text file; raises EFileError when it cannot be read.
Lines LoadLines(const std::string& path);

// Writes the list text of the lines over the file; raises EFileError on failure.
void SaveLines(const std::string& path, const Lines& lines);

// The list text of an existing file.
std::string ReadTextFile(const std::string& path);

// Appends the text and one line break; on failure tells the user and returns false. A new
// file is made readable and writable by its owner alone.
bool AppendLine(const std::string& path, const std::string& text, UserNotifier& notifier);

// Wildcard match with the meaning users know from file dialogs: '*' any run, '?' one
// byte, letter case ignored, and a trailing ".*" also matches names without a dot.
bool MatchesMask(std::string_view name, std::string_view mask);

// Names of the entries of a folder that match the mask, sorted by name (hidden entries
// and folders included).
Lines FindFiles(const std::string& folder, std::string_view mask);

// Deletes the files of the folder (given with its trailing separator) matching the mask;
// failures and folders are ignored.
void DeleteFiles(const std::string& folder, std::string_view mask);

// Adds a line to an existing list file, kept sorted in locale order without regard to
// case; of lines equal apart from case the first one loaded stays. A missing file is
// left alone.
void AddToListFile(const std::string& path, const std::string& line);

// The user's settings folder (XDG_CONFIG_HOME, else ~/.config) with a trailing '/', empty
// when the user has no home.
std::string UserConfigFolder();

// The user's folder that a desktop folder variable names (XDG_CONFIG_HOME, XDG_DATA_HOME),
// else `under_home` in the user's home (HOME, else the password entry); with a trailing
// '/', empty when the user has no home. A relative value of the variable is ignored, as
// desktops do: it would put the files wherever the program happens to be started.
std::string UserFolder(const char* variable, const std::string& under_home);

// The system-wide settings folder, "/etc/".
std::string SystemSettingsFolder();

// Creates the folder and any missing parents; returns false when it cannot be made.
bool ForceDirectories(const std::string& path);

}  // namespace tattlo
