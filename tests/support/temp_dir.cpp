// Temporary folders and scoped process state for tests.
#include "support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tattlo::testing {

// Uses TMPDIR when it is set and not empty, otherwise /tmp. mkdtemp creates the folder and
// overwrites the XXXXXX in `pattern` in place, so `pattern` then holds the real name.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tattlo-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // With the trailing '/', File() can join names by plain concatenation.
  path_ = pattern + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failures through ec instead of throwing, so a leftover folder
  // never throws from the destructor.
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, const std::string& content) const {
  // trunc replaces any earlier content, and binary writes the bytes unchanged.
  std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + File(name));
}

std::string TempDir::Read(const std::string& name) const { return ReadFile(File(name)); }

void TempDir::MakeDir(const std::string& name) const {
  // Parent folders are created as needed, so `name` may contain '/'.
  std::filesystem::create_directories(File(name));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ScopedEnv::ScopedEnv(const std::string& name, std::optional<std::string> value) : name_(name) {
  // The old value is saved before the change, so the destructor can restore either that value or
  // the variable's absence.
  if (const char* old = std::getenv(name.c_str())) old_ = old;
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedCurrentDir::ScopedCurrentDir(const std::string& path) {
  // getcwd with a null buffer allocates the result, which is freed once copied. If getcwd fails,
  // the destructor returns to "/".
  char* cwd = getcwd(nullptr, 0);
  old_ = cwd ? cwd : "/";
  std::free(cwd);
  if (chdir(path.c_str()) != 0) throw std::runtime_error("cannot enter " + path);
}

// A failing chdir here is ignored.
ScopedCurrentDir::~ScopedCurrentDir() { (void)chdir(old_.c_str()); }

}  // namespace tattlo::testing
