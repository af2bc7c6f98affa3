// Runs a program (tattlo-cli in the tests) with given stdin and collects its output.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace tattlo::testing {

struct ProcessResult {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs program with args in the folder cwd (empty: the current one), stdin from input.
// `started`, when given, learns the child's process id as soon as it runs (a server the
// child talks to can then look into the child while it waits for an answer).
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input = "", const std::string& cwd = "",
                         const std::function<void(pid_t)>& started = {});

// RunProcess on the built tattlo-cli.
ProcessResult RunCli(const std::vector<std::string>& args, const std::string& input = "",
                     const std::string& cwd = "");

}  // namespace tattlo::testing
