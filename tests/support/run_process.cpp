// Child processes for tests: stdin, stdout and stderr go through temporary files so that
// no pipe can fill up and block either side.
#include "support/run_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "support/temp_dir.h"

namespace tattlo::testing {

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input, const std::string& cwd,
                         const std::function<void(pid_t)>& started) {
  // The input goes into a file before the fork, so the child reads all of it from stdin; the
  // outputs are written to files rather than pipes.
  TempDir io;
  io.Write("in", input);
  const std::string in = io.File("in"), out = io.File("out"), err = io.File("err");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // In the child, exit status 126 means the working folder or an I/O file could not be set up,
    // and 127 that execv itself failed.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    int fd_in = open(in.c_str(), O_RDONLY);
    int fd_out = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int fd_err = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd_in < 0 || fd_out < 0 || fd_err < 0) _exit(126);
    dup2(fd_in, 0);
    dup2(fd_out, 1);
    dup2(fd_err, 2);
    // argv[0] is the program path itself, then args, then the null entry that execv needs to find
    // the end.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // Runs in the parent with the child's pid before waiting, so a caller can act on the child while
  // it runs.
  if (started) started(pid);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  ProcessResult result;
  // A child ended by a signal gets -1; out and err are read only after the child has exited, so
  // they hold all its output.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = io.Read("out");
  result.err = io.Read("err");
  return result;
}

ProcessResult RunCli(const std::vector<std::string>& args, const std::string& input,
                     const std::string& cwd) {
  // TATTLO_CLI_PATH is a preprocessor macro, so the path is fixed when this file is compiled.
  return RunProcess(TATTLO_CLI_PATH, args, input, cwd);
}

}  // namespace tattlo::testing
