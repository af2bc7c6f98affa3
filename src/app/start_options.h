// The desktop program's own command-line options.
#pragma once

#include <string>
#include <vector>

namespace tattlo {

struct StartOptions {
  bool help = false;
  bool version = false;
  bool enter_program_folder = false;       // what the desktop menu asks for
  std::vector<std::string> message_files;  // to load into the message field; one at most
  std::vector<std::string> unknown;        // left over after the toolkit took its own
};

// Reads the arguments after the program's own path. An argument that does not start with
// '-', and every argument after "--", names a message file.
StartOptions ParseStartOptions(const std::vector<std::string>& args);

// The text of "tattlo --help".
std::string StartUsage();

}  // namespace tattlo
