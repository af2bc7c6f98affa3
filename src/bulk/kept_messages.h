// Messages set aside in the unprocessable-spam folder as "_TL" files, so none is lost.
#pragma once

#include <string>

namespace tattlo {

// The folder of the program folder that keeps them.
inline constexpr char kUnprocessableFolderName[] = "UnProcessableSpam/";
inline constexpr char kKeptFileMask[] = "_TL*.*";

// How many short names ("_TL" + 1 to 4 hex digits + ".TMP") a folder offers.
inline constexpr unsigned kShortKeptNames = 0xFFFF;

// The folder of kept messages in the program folder (given with its trailing separator),
// created with its parents when missing, with its trailing separator. Raises EFileError
// when it cannot be created or is no folder.
std::string KeptMessagesFolder(const std::string& app_path);

// Creates a new "_TL" file in the folder (given with its trailing separator), writes the
// text into it and flushes it to disk; returns its path. When the short names are all
// taken, the name gets more hex digits, so a free name is always found. Raises EFileError
// when the file cannot be created or written (nothing is left behind then).
std::string KeepMessage(const std::string& folder, const std::string& text,
                        unsigned short_names = kShortKeptNames);

// The same for a message file kept whole: its bytes as they were read, under a "_TL" name
// that shows the file's own, "_TL1A2B-spam42.eml" (cut to the longest name a folder takes).
std::string KeepMessageFile(const std::string& folder, const std::string& bytes,
                            const std::string& file_name);

}  // namespace tattlo
