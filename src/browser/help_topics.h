// Where the help file lies and how its topics are named.
#pragma once

#include <string>

namespace tattlo {

inline constexpr char kHelpFileName[] = "Tattlo.hlp";
// The report window's topic, shown by F1 there.
inline constexpr int kReportWindowHelpTopic = 60;

// The help file in the program folder (`app_path` ends in '/').
inline std::string HelpFilePath(const std::string& app_path) { return app_path + kHelpFileName; }

// The anchor of a topic in the help file: "topic60".
inline std::string HelpTopicAnchor(int topic) { return "topic" + std::to_string(topic); }

// The text the help viewer shows when the file is missing or unreadable.
inline std::string MissingHelpFileText(const std::string& path) {
  return "Cannot open the help file " + path + ".";
}

}  // namespace tattlo
