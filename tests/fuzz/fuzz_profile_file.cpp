// Profile (INI) files as found on disk: parsing, reading values and flags, writing a key.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/profile_file.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tattlo;
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  ProfileFile file = ProfileFile::Parse(content);
  // What is read back from the written text is what was read from the file.
  const std::string text = file.Text();
  FUZZ_CHECK(ProfileFile::Parse(text).Text() == text);
  for (const char* key : {"HostAddress", "DefaultWhoisHost", "UseEhlo", "Port"}) {
    for (const char* section : {"MailOptions", "Options", "Defaults"}) {
      const auto value = file.Value(section, key);
      if (value) FUZZ_CHECK(value->size() <= kProfileValueLimit);
      file.ReadFlag(section, key, true);
      if (value) ParseProfileInteger(*value);
    }
  }
  file.SetValue("Fuzz", "Key", "value=1");
  FUZZ_CHECK(file.Value("Fuzz", "Key") == "value=1");
  FUZZ_CHECK(ProfileFile::Parse(file.Text()).Value("fuzz", "KEY") == "value=1");
  return 0;
}
