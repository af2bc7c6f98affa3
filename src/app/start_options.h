// The desktop program's own command-line options.
#pragma once

#include <string>
#include <vector>

namespace tattlo {

struct StartOptions {
  bool help = false;
  bool version = false;
  bool enter_program_folder = false;  // what the desktop menu asks for
  std::vector<std::string> unknown;   // left over after the toolkit took its own
};

// Reads the arguments after the program's own path.
StartOptions ParseStartOptions(const std::vector<std::string>& args);

// The text of "tattlo --help".
std::string StartUsage();

}  // namespace tattlo
