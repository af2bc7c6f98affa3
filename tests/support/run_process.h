// Runs a program (tattlo-cli in the tests) with given stdin and collects its output.
#pragma once

#include <string>
#include <vector>

namespace tattlo::testing {

struct ProcessResult {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs program with args in the folder cwd (empty: the current one), stdin from input.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input = "", const std::string& cwd = "");

// RunProcess on the built tattlo-cli.
ProcessResult RunCli(const std::vector<std::string>& args, const std::string& input = "",
                     const std::string& cwd = "");

}  // namespace tattlo::testing
