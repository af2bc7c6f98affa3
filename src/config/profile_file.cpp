// Profile files: "[Section]" lines, "key=value" lines, ';' comments.
#include "config/profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "text/file_utils.h"
#include "text/text.h"

namespace tattlo {

namespace {

// The section name of a "[name]" line, or nothing.
std::optional<std::string> SectionName(const std::string& line) {
  // A trimmed line that starts with '[' and holds a ']' is a section header, and anything after
  // ']' is ignored. "[ Mail ]" names "Mail".
  std::string t = Trimmed(line);
  if (t.size() < 2 || t.front() != '[') return std::nullopt;
  size_t close = t.find(']');
  if (close == std::string::npos) return std::nullopt;
  return Trimmed(std::string_view(t).substr(1, close - 1));
}

bool IsComment(const std::string& line) {
  std::string t = Trimmed(line);
  return !t.empty() && t.front() == ';';
}

// Splits a "key=value" line; nothing for lines without '='.
std::optional<std::pair<std::string, std::string>> KeyValue(const std::string& line) {
  // Comments and section headers are never key lines, so "[a=b]" stays a section.
  if (IsComment(line) || SectionName(line)) return std::nullopt;
  // The split is at the first '=', so values may hold '=': "a=b=c" gives key "a" and value "b=c".
  size_t eq = line.find('=');
  if (eq == std::string::npos) return std::nullopt;
  return std::make_pair(Trimmed(std::string_view(line).substr(0, eq)),
                        Trimmed(std::string_view(line).substr(eq + 1)));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<long long> ParseProfileInteger(std::string_view text) {
  // Two forms are accepted. The first is "0x" hex read as a 32-bit pattern; a bare "0x" falls
  // through to the decimal form and fails on 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    unsigned long long value = 0;
    for (char c : text.substr(2)) {
      int d = HexDigit(c);
      if (d < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(d);
      // Checking after each digit keeps the sum from overflowing and rejects more than eight
      // significant hex digits.
      if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    // A 32-bit pattern: 0xFFFFFFFF is -1.
    return static_cast<long long>(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
  }
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    // INT_MAX+1 is let through so that "-2147483648" parses. "+2147483648" is then rejected by the
    // range check below.
    if (value > static_cast<long long>(INT_MAX) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT_MAX || value < INT_MIN) return std::nullopt;
  return value;
}

// True only when Value would read back exactly this text. That means no line break or NUL, no
// blanks at either end for Trimmed to drop, no matching quotes at both ends for Value to strip,
// and no more than kProfileValueLimit characters.
bool ProfileValueStorable(std::string_view value) {
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;
  if (Trimmed(value) != value) return false;
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return false;
  }
  return value.size() <= kProfileValueLimit;
}

ProfileFile ProfileFile::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file, or a folder, gives an empty profile and no error.
  if (!in || DirectoryExists(path)) return ProfileFile();
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Parse(content);
}

ProfileFile ProfileFile::Parse(std::string_view content) {
  ProfileFile file;
  file.lines_ = SplitLines(content);
  return file;
}

// Sections and keys match ignoring case. A repeated section is searched again, and the first
// matching key anywhere in it wins. One pair of matching quotes is stripped, so "'x'" gives x, and
// the value is cut to kProfileValueLimit.
std::optional<std::string> ProfileFile::Value(std::string_view section,
                                              std::string_view key) const {
  bool in_section = false;
  for (const std::string& line : lines_) {
    if (auto name = SectionName(line)) {
      in_section = EqualsIgnoringCase(*name, section);
      continue;
    }
    if (!in_section) continue;
    auto kv = KeyValue(line);
    if (!kv || !EqualsIgnoringCase(kv->first, key)) continue;
    std::string value = kv->second;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (value.size() > kProfileValueLimit) value.resize(kProfileValueLimit);
    return value;
  }
  return std::nullopt;
}

std::string ProfileFile::ReadString(std::string_view section, std::string_view key,
                                    const std::string& default_value) const {
  auto value = Value(section, key);
  return value ? *value : default_value;
}

bool ProfileFile::ReadFlag(std::string_view section, std::string_view key,
                           bool default_value) const {
  auto value = Value(section, key);
  if (!value) return default_value;
  auto number = ParseProfileInteger(*value);
  // Any integer other than zero is true. A word such as "yes" gives the default.
  return number ? *number != 0 : default_value;
}

void ProfileFile::SetValue(std::string_view section, std::string_view key,
                           std::string_view value) {
  if (value.find_first_of("\r\n") != std::string_view::npos) {
    // A line break would start a new line of the file and so could never be read back as part of
    // this value.
    throw EProfileError("The setting " + std::string(key) + " in section [" +
                        std::string(section) +
                        "] holds a line break, which a settings file cannot store.");
  }
  std::string new_line = std::string(key) + "=" + std::string(value);

  // Find the section; within it, the key or the last line that belongs to it.
  size_t section_line = lines_.size();
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (auto name = SectionName(lines_[i]); name && EqualsIgnoringCase(*name, section)) {
      section_line = i;
      break;
    }
  }
  // The section is missing. A blank line is added before the new section unless the file is empty
  // or already ends in a blank line.
  if (section_line == lines_.size()) {
    if (!lines_.empty() && !Trimmed(lines_.back()).empty()) lines_.emplace_back();
    // Appended rather than "[" + std::string(section): GCC 12 at -O3 warns falsely
    // (-Wrestrict) on a literal added to a temporary string.
    lines_.push_back(std::string("[").append(section).append("]"));
    lines_.push_back(new_line);
    return;
  }
  // insert_at follows the last non-blank line of the section, comments included. In "[A]", "x=1",
  // "", "[B]" a new key goes after "x=1" and before the blank line.
  size_t insert_at = section_line + 1;
  for (size_t i = section_line + 1; i < lines_.size() && !SectionName(lines_[i]); ++i) {
    if (auto kv = KeyValue(lines_[i]); kv && EqualsIgnoringCase(kv->first, key)) {
      // Only the first matching key of the first matching section is replaced.
      lines_[i] = new_line;
      return;
    }
    if (!Trimmed(lines_[i]).empty()) insert_at = i + 1;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert_at), new_line);
}

std::string ProfileFile::Text() const {
  std::string text;
  // Every line, the last included, ends with "\n".
  for (const std::string& line : lines_) text += line + "\n";
  return text;
}

void ProfileFile::Save(const std::string& path, bool private_file) const {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  if (!folder.empty() && !DirectoryExists(folder)) ForceDirectories(folder);

  // The temporary file lies beside the target, so rename replaces the file in one step and readers
  // see either the old file or the new one whole. mkstemp needs the six X's and creates the file
  // 0600.
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) throw EFileError("Cannot write file " + path + ": " + std::strerror(errno));
  std::string text = Text();
  const char* data = text.data();
  size_t left = text.size();
  bool ok = true;
  while (ok && left > 0) {
    ssize_t n = write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 is taken as failure, so the loop cannot spin.
    ok = n > 0;
    if (ok) {
      data += n;
      left -= static_cast<size_t>(n);
    }
  }
  // Keep the mode of the file it replaces; the temporary file is already 0600.
  struct stat old{};
  // The existing file's mode is kept, a new file gets 0644, and private_file forces 0600.
  mode_t mode = stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  if (private_file) mode = 0600;
  ok = ok && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  int saved_errno = errno;
  ok = (close(fd) == 0) && ok;
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    saved_errno = errno;
    ok = false;
  }
  // On any failure the temporary file is removed and the existing file stays as it was.
  if (!ok) {
    unlink(temp.c_str());
    throw EFileError("Cannot write file " + path + ": " + std::strerror(saved_errno));
  }
}

}  // namespace tattlo
