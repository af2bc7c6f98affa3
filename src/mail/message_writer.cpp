// The message writer: headers, body, MIME parts and Base64 attachment lines.
#include "mail/message_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <vector>

#include "mail/base64.h"
#include "mail/charset_conversion.h"
#include "mail/header_encoding.h"
#include "text/errors.h"
#include "text/text.h"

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

// `attribute` with the file name: a quoted string, or for a name with 8-bit bytes, which a
// header may not hold, the name's bytes escaped and labelled with their charset
// (attribute*=charset''...).
std::string FileNameParameter(std::string_view attribute, const std::string& name,
                              const std::string& charset) {
  const bool eight_bit = std::any_of(name.begin(), name.end(),
                                     [](char c) { return static_cast<unsigned char>(c) > 127; });
  if (!eight_bit) return std::string(attribute) + "=" + QuotedFileName(name);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = std::string(attribute) + "*=" + charset + "''";
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = std::isalnum(c) != 0 && c < 128;
    if (plain || std::string_view("!#$&+-.^_`|~").find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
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

// What decides whether a text may go as it is.
struct TextShape {
  size_t longest = 0;  // the longest line in bytes, without its line end
  bool nul = false;
  bool eight_bit = false;

  void Add(std::string_view line) {
    longest = std::max(longest, line.size());
    for (const char c : line) {
      if (c == '\0') nul = true;
      if (static_cast<unsigned char>(c) > 127) eight_bit = true;
    }
  }
};

// Why a text cannot go as it is, in words that follow "the message"; nullptr when it can.
const char* Obstacle(const TextShape& shape, const WriteOptions& options) {
  if (shape.longest > kMaxMailLine) return "has a line longer than 998 bytes";
  if (shape.nul) return "holds NUL bytes";
  if (shape.eight_bit && !options.eight_bit) {
    return "holds 8-bit bytes, and the SMTP server does not take 8-bit data";
  }
  return nullptr;
}

// The text of a part held in memory without its last line break (the break before the next
// boundary belongs to the boundary).
std::string_view PartLines(const std::string& text) {
  std::string_view lines = text;
  if (lines.ends_with("\r\n")) {
    lines.remove_suffix(2);
  } else if (lines.ends_with('\r') || lines.ends_with('\n')) {
    lines.remove_suffix(1);
  }
  return lines;
}

TextShape ShapeOf(std::string_view text) {
  TextShape shape;
  ForEachBodyLine(text, [&](std::string_view line) { shape.Add(line); });
  return shape;
}

// A body line as it goes, converted to ISO-2022-JP for a Japanese single-part body.
std::string BodyLine(std::string_view line, const HeaderCharset* japanese) {
  if (japanese == nullptr) return std::string(line);
  return ToIso2022Jp(line, japanese->source_codeset).value_or(std::string(line));
}

TextShape ShapeOfBody(const Lines& body, const Lines& note, const HeaderCharset* japanese) {
  TextShape shape;
  for (const Lines* lines : {&body, &note}) {
    for (const std::string& entry : *lines) {
      ForEachBodyLine(entry, [&](std::string_view line) {
        if (japanese == nullptr) {
          shape.Add(line);
        } else {
          shape.Add(BodyLine(line, japanese));
        }
      });
    }
  }
  return shape;
}

// Writes one line as it is (dot-stuffed) or as quoted-printable.
void WriteTextLine(std::string_view line, bool quoted_printable, MessageSink& sink) {
  if (!quoted_printable) {
    sink.WriteLine(DotStuffed(line));
    return;
  }
  for (const std::string& piece : QuotedPrintableLines(line)) sink.WriteLine(DotStuffed(piece));
}

void WriteBody(const Lines& body, const Lines& note, const HeaderCharset* japanese,
               bool quoted_printable, MessageSink& sink) {
  for (const Lines* lines : {&body, &note}) {
    for (const std::string& entry : *lines) {
      ForEachBodyLine(entry, [&](std::string_view line) {
        if (japanese == nullptr) {
          WriteTextLine(line, quoted_printable, sink);
        } else {
          WriteTextLine(BodyLine(line, japanese), quoted_printable, sink);
        }
      });
    }
  }
}

// True when the text holds a byte above 127.
bool HasEightBitBytes(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) > 127) return true;
  }
  return false;
}

bool IsMailMessageType(const std::string& type) {
  return EqualsIgnoringCase(type, "message/rfc822");
}

// The headers of a part: an inline part of the report itself (an abuse report's
// machine-readable part) has no file name; an attachment is named.
void WritePartHeaders(const std::string& type, const std::string& transfer,
                      const std::string& disposition, const std::string& file_name,
                      const std::string& charset, MessageSink& sink) {
  if (disposition == "inline") {
    sink.WriteLine("Content-Type: " + type);
    sink.WriteLine("Content-Transfer-Encoding: " + transfer);
    sink.WriteLine("Content-Disposition: inline");
  } else {
    sink.WriteLine("Content-Type: " + type + ";");
    sink.WriteLine("        " + FileNameParameter("name", file_name, charset));
    sink.WriteLine("Content-Transfer-Encoding: " + transfer);
    sink.WriteLine("Content-Disposition: attachment;");
    sink.WriteLine("        " + FileNameParameter("filename", file_name, charset));
  }
  sink.WriteLine("");
}

void WriteBase64(std::string_view bytes, MessageSink& sink) {
  std::string line;
  for (size_t offset = 0; offset < bytes.size(); offset += kBase64BlockSize) {
    line.clear();
    AppendBase64(line, bytes.substr(offset, kBase64BlockSize));
    sink.WriteLine(line);
  }
}

// A part held in memory: its lines as they are (dot-stuffed), each ending in CR LF, when
// they may go so; else text quoted-printable and anything else Base64. A text part with
// 8-bit bytes is labelled with the charset the body gets.
void WriteTextPart(const Attachment& part, const std::string& type_of_part,
                   const std::string& charset, const WriteOptions& options, MessageSink& sink) {
  const std::string& text = *part.Text;
  const std::string_view lines = PartLines(text);
  const bool eight_bit = HasEightBitBytes(text);
  std::string type = type_of_part;
  const bool is_text = type.starts_with("text/");
  if (eight_bit && is_text) type += "; charset=" + charset;
  const bool as_is = Obstacle(ShapeOf(lines), options) == nullptr;
  std::string transfer = as_is ? (eight_bit ? "8bit" : "7bit") : "quoted-printable";
  if (!as_is && !is_text) transfer = "base64";
  WritePartHeaders(type, transfer, part.ContentDisposition, part.FileName, charset, sink);
  if (transfer == "base64") {
    WriteBase64(text, sink);
  } else {
    ForEachBodyLine(lines, [&](std::string_view line) { WriteTextLine(line, !as_is, sink); });
  }
  sink.WriteLine("");
}

// The header block of a message: its lines up to the first empty one, each with its line
// end; the whole text when it has no empty line.
std::string_view HeaderBlock(std::string_view message) {
  size_t start = 0;
  for (size_t i = 0; i <= message.size(); ++i) {
    if (i < message.size() && message[i] != '\r' && message[i] != '\n') continue;
    if (i == start) return message.substr(0, start);
    if (i == message.size()) break;
    if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
    start = i + 1;
  }
  return message;
}

// A mail message that cannot go as one: its headers as text, then (outside a report, whose
// parts are fixed) the whole of it byte for byte in Base64, named as the part.
void WriteMailMessageAsFile(const Attachment& part, const std::string& boundary, bool report,
                            const std::string& charset, const WriteOptions& options,
                            MessageSink& sink) {
  Attachment headers = Attachment::FromText(
      "", "text/rfc822-headers", std::make_shared<const std::string>(HeaderBlock(*part.Text)));
  headers.ContentDisposition = "inline";
  WriteTextPart(headers, headers.ContentType, charset, options, sink);
  if (report) return;
  // The headers' last line break is the boundary's.
  sink.WriteLine("--" + boundary);
  WritePartHeaders("application/octet-stream", "base64", "attachment",
                   part.FileName.empty() ? "message.eml" : part.FileName, charset, sink);
  WriteBase64(*part.Text, sink);
  sink.WriteLine("");
}

bool GoesAsMailMessage(const Attachment& part, const WriteOptions& options) {
  return !part.Text || !IsMailMessageType(part.ContentType) ||
         Obstacle(ShapeOf(PartLines(*part.Text)), options) == nullptr;
}

void WriteAttachment(const Attachment& part, const std::string& boundary, bool report,
                     const std::string& charset, const WriteOptions& options, MessageSink& sink) {
  sink.Status(kStatusEncodingAttachment);
  sink.WriteLine("");
  sink.WriteLine("--" + boundary);
  if (part.Text) {
    if (!GoesAsMailMessage(part, options)) {
      WriteMailMessageAsFile(part, boundary, report, charset, options, sink);
    } else {
      WriteTextPart(part, part.ContentType, charset, options, sink);
    }
    return;
  }
  const std::string transfer = part.ContentTransfer.empty() ? "base64" : part.ContentTransfer;
  const std::string disposition =
      part.ContentDisposition.empty() ? "attachment" : part.ContentDisposition;
  std::string type = part.ContentType;
  if (type.empty() && EqualsIgnoringCase(transfer, "base64")) type = "application/octet-stream";
  sink.WriteLine("Content-Type: " + type + ";");
  sink.WriteLine("        " + FileNameParameter("name", part.FileName, charset));
  sink.WriteLine("Content-Transfer-Encoding: " + transfer);
  sink.WriteLine("Content-Disposition: " + disposition + ";");
  sink.WriteLine("        " + FileNameParameter("filename", part.FileName, charset));
  if (!part.ContentID.empty()) sink.WriteLine("Content-Id: " + part.ContentID);
  for (const std::string& line : part.ExtraHeaders.Entries()) sink.WriteLine(line);
  sink.WriteLine("");

  AttachmentFile file(part.SourcePath);
  // Read many blocks at a time; every block of 57 bytes is still its own line.
  std::vector<char> buffer(kBase64BlockSize * 1024);
  while (true) {
    const size_t got = file.Read(buffer.data(), buffer.size());
    WriteBase64(std::string_view(buffer.data(), got), sink);
    if (got < buffer.size()) break;
  }
  sink.WriteLine("");
}

// Words wrapped into lines of at most 76 characters.
Lines WrappedNote(const std::string& text) { return WrappedWords(text, 76); }

// What the text says about each mail message that goes in another form, after an empty
// line; empty when every one goes as it is.
Lines NoteOnMailMessages(const MailMessage& message, bool report, const WriteOptions& options) {
  Lines note;
  for (const Attachment& part : message.MessageParts) {
    if (GoesAsMailMessage(part, options)) continue;
    const std::string why = Obstacle(ShapeOf(PartLines(*part.Text)), options);
    const std::string name = part.FileName.empty() ? "message.eml" : part.FileName;
    const std::string text =
        report ? "In place of the complete message said above, this report's last part "
                 "holds only its headers: the message " +
                     why + ", which mail cannot carry as it is."
               : "The message is attached as " + name +
                     " (application/octet-stream), byte for byte, with its headers as text "
                     "before it: the message " +
                     why + ", which mail cannot carry as it is.";
    note.emplace_back();
    const Lines wrapped = WrappedNote(text);
    note.insert(note.end(), wrapped.begin(), wrapped.end());
  }
  return note;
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

bool HoldsEightBitData(const MailMessage& message) {
  if (HasEightBitText(message.Body)) return true;
  for (const Attachment& part : message.MessageParts) {
    if (part.Text && HasEightBitBytes(*part.Text)) return true;
  }
  return false;
}

Lines QuotedPrintableLines(std::string_view line) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  Lines lines;
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    // A blank at the end of a line is escaped: mail may drop it there.
    const bool blank = (c == ' ' || c == '\t') && i + 1 < line.size();
    const bool plain = (c >= 33 && c <= 126 && c != '=') || blank;
    const size_t width = plain ? 1 : 3;
    if (out.size() + width > 75) {
      out += '=';
      lines.push_back(std::move(out));
      out.clear();
    }
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '=';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  lines.push_back(std::move(out));
  return lines;
}

void WriteMessageTo(MailMessage& message, const LocaleInfo& locale, MessageSink& sink,
                    const WriteOptions& options) {
  HeaderList headers = message.BuildHeaders(locale);
  const HeaderCharset charset = HeaderCharsetFor(locale);
  if (message.MessageParts.empty()) {
    const HeaderCharset* japanese = charset.source_codeset.empty() ? nullptr : &charset;
    const bool quoted_printable =
        Obstacle(ShapeOfBody(message.Body, {}, japanese), options) != nullptr;
    if (quoted_printable) {
      if (headers.Value("Content-Type").empty()) {
        headers.SetValue("MIME-Version", "1.0");
        headers.SetValue("Content-Type", "text/plain; charset=" + (message.TextCharset.empty()
                                                                       ? std::string("us-ascii")
                                                                       : message.TextCharset));
      }
      headers.SetValue("Content-Transfer-Encoding", "quoted-printable");
    }
    for (const std::string& line : headers.Entries()) sink.WriteLine(line);
    sink.WriteLine("");
    sink.Status(kStatusEncodingText);
    WriteBody(message.Body, {}, japanese, quoted_printable, sink);
    return;
  }
  for (const std::string& line : headers.Entries()) sink.WriteLine(line);
  sink.WriteLine("");
  const bool report = EqualsIgnoringCase(message.MultipartType, "report");
  const Lines note = NoteOnMailMessages(message, report, options);
  const bool quoted_printable =
      Obstacle(ShapeOfBody(message.Body, note, nullptr), options) != nullptr;
  sink.WriteLine("This is a multi-part message in MIME format");
  sink.WriteLine("");
  sink.WriteLine("--" + message.Boundary);
  if (message.TextCharset.empty()) {
    sink.WriteLine("Content-Type: text/plain");
    sink.WriteLine(quoted_printable ? "Content-Transfer-Encoding: quoted-printable"
                                    : "Content-Transfer-Encoding: 7bit");
  } else {
    sink.WriteLine("Content-Type: text/plain; charset=" + message.TextCharset);
    sink.WriteLine(quoted_printable ? "Content-Transfer-Encoding: quoted-printable"
                                    : "Content-Transfer-Encoding: 8bit");
  }
  sink.WriteLine("");
  WriteBody(message.Body, note, nullptr, quoted_printable, sink);
  const std::string& part_charset =
      charset.source_codeset.empty() ? charset.name : charset.source_codeset;
  for (const Attachment& part : message.MessageParts) {
    WriteAttachment(part, message.Boundary, report, part_charset, options, sink);
  }
  sink.WriteLine("--" + message.Boundary + "--");
}

}  // namespace tattlo
