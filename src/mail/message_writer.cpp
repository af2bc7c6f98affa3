// The message writer: headers, body, MIME parts and Base64 attachment lines.
#include "mail/message_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "mail/base64.h"
#include "mail/charset_conversion.h"
#include "mail/header_encoding.h"
#include "text/errors.h"

namespace tattlo {

namespace {

// An open attachment file, shared-locked so that no cooperating writer changes it while
// it is sent.
class AttachmentFile {
 public:
  explicit AttachmentFile(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0 || S_ISDIR(info.st_mode) ||
        ::flock(fd_, LOCK_SH | LOCK_NB) != 0) {
      Close();
      throw EFileError::CannotOpen(path);
    }
  }
  ~AttachmentFile() { Close(); }
  AttachmentFile(const AttachmentFile&) = delete;
  AttachmentFile& operator=(const AttachmentFile&) = delete;

  // Fills the buffer as far as the file goes; returns the bytes read.
  size_t Read(char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
      const ssize_t got = ::read(fd_, buffer + done, size - done);
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        throw EFileError("Cannot read file " + path_);
      }
      done += static_cast<size_t>(got);
    }
    return done;
  }

 private:
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::string path_;
  int fd_ = -1;
};

// A file name as a quoted-string parameter value: no line breaks, quotes escaped.
std::string QuotedFileName(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '\r' || c == '\n') {
      out += ' ';
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Calls `write` for each line of a body entry, split as BodyLines splits it, as views: an
// entry holding a whole long message is never copied into a list of lines.
template <typename Write>
void ForEachBodyLine(std::string_view entry, Write write) {
  size_t start = 0;
  for (size_t i = 0; i < entry.size(); ++i) {
    if (entry[i] != '\r' && entry[i] != '\n') continue;
    write(entry.substr(start, i - start));
    if (entry[i] == '\r' && i + 1 < entry.size() && entry[i + 1] == '\n') ++i;
    start = i + 1;
  }
  write(entry.substr(start));
}

void WriteBody(const Lines& body, const HeaderCharset* japanese, MessageSink& sink) {
  for (const std::string& entry : body) {
    ForEachBodyLine(entry, [&](std::string_view line) {
      if (japanese != nullptr) {
        const std::string converted =
            ToIso2022Jp(line, japanese->source_codeset).value_or(std::string(line));
        sink.WriteLine(DotStuffed(converted));
      } else {
        sink.WriteLine(DotStuffed(line));
      }
    });
  }
}

// True when the text holds a byte above 127.
bool HasEightBitBytes(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) > 127) return true;
  }
  return false;
}

// A part held in memory: its lines as they are (dot-stuffed), each ending in CR LF, the
// text's last line break kept (the break before the next boundary belongs to the
// boundary). A text part with 8-bit bytes is labelled with the charset the body gets.
void WriteTextPart(const Attachment& part, const std::string& charset, MessageSink& sink) {
  const std::string& text = *part.Text;
  const bool eight_bit = HasEightBitBytes(text);
  std::string type = part.ContentType;
  if (eight_bit && type.starts_with("text/")) type += "; charset=" + charset;
  const std::string transfer =
      std::string("Content-Transfer-Encoding: ") + (eight_bit ? "8bit" : "7bit");
  if (part.ContentDisposition == "inline") {
    // A part of the report itself (an abuse report's machine-readable part), not a file.
    sink.WriteLine("Content-Type: " + type);
    sink.WriteLine(transfer);
    sink.WriteLine("Content-Disposition: inline");
  } else {
    const std::string name = QuotedFileName(part.FileName);
    sink.WriteLine("Content-Type: " + type + ";");
    sink.WriteLine("        name=" + name);
    sink.WriteLine(transfer);
    sink.WriteLine("Content-Disposition: attachment;");
    sink.WriteLine("        filename=" + name);
  }
  sink.WriteLine("");
  std::string_view lines = text;
  if (lines.ends_with("\r\n")) {
    lines.remove_suffix(2);
  } else if (lines.ends_with('\r') || lines.ends_with('\n')) {
    lines.remove_suffix(1);
  }
  ForEachBodyLine(lines, [&](std::string_view line) { sink.WriteLine(DotStuffed(line)); });
  sink.WriteLine("");
}

void WriteAttachment(const Attachment& part, const std::string& boundary,
                     const std::string& charset, MessageSink& sink) {
  sink.Status(kStatusEncodingAttachment);
  sink.WriteLine("");
  sink.WriteLine("--" + boundary);
  if (part.Text) {
    WriteTextPart(part, charset, sink);
    return;
  }
  const std::string transfer = part.ContentTransfer.empty() ? "base64" : part.ContentTransfer;
  const std::string disposition =
      part.ContentDisposition.empty() ? "attachment" : part.ContentDisposition;
  std::string type = part.ContentType;
  if (type.empty() && EqualsIgnoringCase(transfer, "base64")) type = "application/octet-stream";
  const std::string name = QuotedFileName(part.FileName);
  sink.WriteLine("Content-Type: " + type + ";");
  sink.WriteLine("        name=" + name);
  sink.WriteLine("Content-Transfer-Encoding: " + transfer);
  sink.WriteLine("Content-Disposition: " + disposition + ";");
  sink.WriteLine("        filename=" + name);
  if (!part.ContentID.empty()) sink.WriteLine("Content-Id: " + part.ContentID);
  for (const std::string& line : part.ExtraHeaders.Entries()) sink.WriteLine(line);
  sink.WriteLine("");

  AttachmentFile file(part.SourcePath);
  // Read many blocks at a time; every block of 57 bytes is still its own line.
  std::vector<char> buffer(kBase64BlockSize * 1024);
  std::string line;
  line.reserve(80);
  while (true) {
    const size_t got = file.Read(buffer.data(), buffer.size());
    for (size_t offset = 0; offset < got; offset += kBase64BlockSize) {
      line.clear();
      const size_t size = std::min(kBase64BlockSize, got - offset);
      AppendBase64(line, std::string_view(buffer.data() + offset, size));
      sink.WriteLine(line);
    }
    if (got < buffer.size()) break;
  }
  sink.WriteLine("");
}

}  // namespace

std::string DotStuffed(std::string_view line) {
  // Appended rather than "." + std::string(line): GCC 12 at -O3 warns falsely (-Wrestrict)
  // on a literal added to a temporary string.
  if (!line.empty() && line[0] == '.') return std::string(1, '.').append(line);
  return std::string(line);
}

Lines BodyLines(std::string_view entry) {
  Lines lines;
  ForEachBodyLine(entry, [&lines](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

void WriteMessageTo(MailMessage& message, const LocaleInfo& locale, MessageSink& sink) {
  const HeaderList headers = message.BuildHeaders(locale);
  for (const std::string& line : headers.Entries()) sink.WriteLine(line);
  sink.WriteLine("");

  const HeaderCharset charset = HeaderCharsetFor(locale);
  if (message.MessageParts.empty()) {
    sink.Status(kStatusEncodingText);
    WriteBody(message.Body, charset.source_codeset.empty() ? nullptr : &charset, sink);
    return;
  }
  sink.WriteLine("This is a multi-part message in MIME format");
  sink.WriteLine("");
  sink.WriteLine("--" + message.Boundary);
  if (message.TextCharset.empty()) {
    sink.WriteLine("Content-Type: text/plain");
    sink.WriteLine("Content-Transfer-Encoding: 7bit");
  } else {
    sink.WriteLine("Content-Type: text/plain; charset=" + message.TextCharset);
    sink.WriteLine("Content-Transfer-Encoding: 8bit");
  }
  sink.WriteLine("");
  WriteBody(message.Body, nullptr, sink);
  const std::string& part_charset =
      charset.source_codeset.empty() ? charset.name : charset.source_codeset;
  for (const Attachment& part : message.MessageParts) {
    WriteAttachment(part, message.Boundary, part_charset, sink);
  }
  sink.WriteLine("--" + message.Boundary + "--");
}

}  // namespace tattlo
