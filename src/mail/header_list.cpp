// Header lines and their folding.
#include "mail/header_list.h"

namespace tattlo {

namespace {

bool IsBreakChar(char c) { return c == ' ' || c == '\t' || c == ','; }
bool IsSkippedAfterBreak(char c) { return IsBreakChar(c) || c == '\r' || c == '\n'; }

// The length of the encoded word ("=?charset?X?text?=", RFC 2047) that starts at pos, or 0.
size_t EncodedWordLength(std::string_view line, size_t pos) {
  if (line.substr(pos, 2) != "=?") return 0;
  size_t i = pos + 2;
  int marks = 0;  // the question marks after the charset and after the encoding
  for (; i < line.size() && marks < 2; ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return 0;
    if (c == '?') ++marks;
  }
  for (; i + 1 < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return 0;
    if (c == '?') return line[i + 1] == '=' ? i + 2 - pos : 0;
  }
  return 0;
}

std::string WithoutTrailingBlanks(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

// The pieces between line breaks. A line break that is not CR LF, or one that is not
// followed by a blank or tab, would start a header line of its own: the piece after it is
// made a continuation instead.
Lines CutAtLineBreaks(const std::string& text) {
  Lines pieces;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\r' && text[i] != '\n') {
      ++i;
      continue;
    }
    pieces.push_back(WithoutTrailingBlanks(text.substr(start, i - start)));
    i += (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    start = i;
  }
  pieces.push_back(WithoutTrailingBlanks(text.substr(start)));
  Lines result;
  for (size_t n = 0; n < pieces.size(); ++n) {
    if (n > 0 && pieces[n].empty()) continue;  // an empty line would end the header block
    if (n > 0 && pieces[n][0] != ' ' && pieces[n][0] != '\t')
      pieces[n] = std::string(" ") + pieces[n];
    result.push_back(std::move(pieces[n]));
  }
  return result;
}

}  // namespace

Lines FoldHeaderLine(std::string_view line, size_t fold_length) {
  std::string out;
  const size_t n = line.size();
  // The blank after "Name:" is no break: a value moved whole onto a continuation line would
  // be read with a leading blank.
  const size_t colon = line.find(':');
  const size_t first_break = colon == std::string_view::npos ? 0 : colon + 2;
  size_t column = 1;
  size_t line_start = 0;  // first character of the current output line
  size_t last_break = 0;  // one past the last break character; 0 when none
  size_t last_blank = 0;  // one past the last blank or tab, inside quotes too
  bool quoted = false;
  size_t pos = 0;
  // Ends the current output line after the break character at fold_at (pos is the next
  // scan position).
  const auto fold = [&](size_t fold_at) {
    out.append(line.substr(line_start, fold_at - line_start));
    const size_t length = fold_at - line_start;
    line_start = fold_at;
    // The break characters that follow go with the next line, but never so many that they
    // alone make it too long: the rest of such a run is folded like any other text.
    while (pos < n && IsSkippedAfterBreak(line[pos]) && pos - line_start + 1 < fold_length) {
      ++pos;
    }
    column = pos - line_start + 1;
    // A last character is left on its line, unless that would make the line too long.
    if (pos + 1 < n || length + (n - line_start) > kFoldInQuotesLength) out += "\r\n ";
  };
  while (pos < n) {
    const char c = line[pos];
    if (quoted && c == '\\' && pos + 1 < n) {
      pos += 2;  // an escaped character never closes the quoted string
      column += 2;
    } else if (const size_t word = quoted ? 0 : EncodedWordLength(line, pos); word > 0) {
      // An encoded word is never cut, whatever it holds: the line ends before it when it
      // does not fit.
      if (column + word > fold_length + 1 && last_break > line_start + 1) {
        fold(last_break);
        continue;
      }
      pos += word;
      column += word;
    } else {
      if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && IsBreakChar(c) && pos >= first_break) {
        last_break = pos + 1;
      }
      if ((c == ' ' || c == '\t') && pos >= first_break) last_blank = pos + 1;
      ++pos;
      ++column;
    }
    // Fold only at a break character that lies after the first character of this line. A
    // quoted string is kept whole unless it would make the line longer than the standard
    // allows; then it is folded at a blank, which a quoted string may hold folded.
    if (!quoted && column > fold_length && last_break > line_start + 1) {
      fold(last_break);
    } else if (quoted && column > kFoldInQuotesLength && last_blank > line_start + 1) {
      fold(last_blank);
    }
  }
  out.append(line.substr(line_start));
  return CutAtLineBreaks(out);
}

void HeaderList::SetValue(std::string_view name, std::string_view value) {
  const size_t index = Find(name);
  if (index != std::string::npos)
    lines_.erase(lines_.begin() + index, lines_.begin() + index + Extent(index));
  if (value.empty()) return;
  std::string line(name);
  line += ": ";
  line += value;
  Lines folded = FoldHeaderLine(line);
  const size_t at = index == std::string::npos ? lines_.size() : index;
  lines_.insert(lines_.begin() + at, folded.begin(), folded.end());
}

std::string HeaderList::Value(std::string_view name) const {
  const size_t index = Find(name);
  if (index == std::string::npos) return "";
  std::string value = lines_[index].substr(name.size() + 1);
  if (!value.empty() && value[0] == ' ') value.erase(0, 1);
  for (size_t i = index + 1; i < index + Extent(index); ++i) value += lines_[i];
  return value;
}

void HeaderList::Append(const HeaderList& other) {
  lines_.insert(lines_.end(), other.lines_.begin(), other.lines_.end());
}

size_t HeaderList::Find(std::string_view name) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    const std::string& line = lines_[i];
    if (line.size() > name.size() && line[name.size()] == ':' &&
        EqualsIgnoringCase(std::string_view(line).substr(0, name.size()), name)) {
      return i;
    }
  }
  return std::string::npos;
}

size_t HeaderList::Extent(size_t index) const {
  size_t end = index + 1;
  while (end < lines_.size() && !lines_[end].empty() &&
         (lines_[end][0] == ' ' || lines_[end][0] == '\t')) {
    ++end;
  }
  return end - index;
}

}  // namespace tattlo
