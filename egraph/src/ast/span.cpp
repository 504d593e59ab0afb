/*
 * Builds spans and turns them and parse errors into text. The two factories set a kind and a
 * matching payload, and the accessors check that kind before casting the untyped payload back.
 * Writing a File span scans its source from the start to turn byte offsets into lines and columns,
 * so that cost falls on output and not on making spans.
 */
#include "ast/span.hpp"

#include <fmt/format.h>

#include "ast/utf8.hpp"

namespace talvoro::egraph {

Span Span::file(std::shared_ptr<const SourceFile> source, std::size_t start, std::size_t end) {
  Span s;
  s.kind_ = Kind::File;
  s.payload_ = std::make_shared<const FileSpan>(FileSpan{std::move(source), start, end});
  return s;
}

Span Span::internal(std::source_location where) {
  Span s;
  s.kind_ = Kind::Internal;
  s.payload_ = std::make_shared<const CodeLocation>(
      CodeLocation{where.file_name(), static_cast<uint32_t>(where.line()), static_cast<uint32_t>(where.column())});
  return s;
}

const FileSpan* Span::file_span() const {
  // The cast is valid only because the factories set kind_ and payload_ together; a new kind must
  // keep that pairing.
  return kind_ == Kind::File ? static_cast<const FileSpan*>(payload_.get()) : nullptr;
}

const CodeLocation* Span::code_location() const {
  return kind_ == Kind::Internal ? static_cast<const CodeLocation*>(payload_.get()) : nullptr;
}

std::string_view Span::string() const {
  const FileSpan* f = file_span();
  if (f == nullptr) return {};
  // The view points into the SourceFile, so it must not outlive the last owner of that file. It
  // needs start <= end, and substr throws if start lies past the text.
  return std::string_view(f->file->contents).substr(f->start, f->end - f->start);
}

namespace {

struct SpanLineColumn {
  std::size_t line = 1;
  std::size_t column = 1;
};

// Lines and columns from 1; a line feed starts a new line, every other character (a Unicode
// scalar, however many bytes it takes) advances the column.
SpanLineColumn span_line_column_of(std::string_view text, std::size_t offset) {
  SpanLineColumn lc;
  std::size_t i = 0;
  while (i < offset && i < text.size()) {
    if (text[i] == '\n') {
      ++lc.line;
      lc.column = 1;
      ++i;
    } else {
      ++lc.column;
      i += utf8_char_length(text, i);
    }
  }
  return lc;
}

}  // namespace

void Span::write(std::string& out) const {
  if (const FileSpan* f = file_span()) {
    std::string_view text = f->file->contents;
    SpanLineColumn a = span_line_column_of(text, f->start);
    // The span's last character: the one that ends at `end`, or `start` for an empty span.
    std::size_t last = f->start;
    // `end` is exclusive, while the printed column is that of the last character: "(f)" at the
    // start of a text prints as 1:1-3. Using end - 1 could land inside a multi-byte character and
    // count one column too many.
    if (f->end > f->start) last = utf8_char_start_before(text, f->end);
    SpanLineColumn b = span_line_column_of(text, last);
    std::string_view body = string();
    const auto& name = f->file->name;
    if (name) {
      if (a.line == b.line)
        fmt::format_to(std::back_inserter(out), "In {}:{}-{} of {}: {}", a.line, a.column, b.column, *name, body);
      else
        fmt::format_to(std::back_inserter(out), "In {}:{}-{}:{} of {}: {}", a.line, a.column, b.line, b.column, *name,
                       body);
    } else if (a.line == b.line) {
      fmt::format_to(std::back_inserter(out), "In {}:{}-{}: {}", a.line, a.column, b.column, body);
    } else {
      fmt::format_to(std::back_inserter(out), "In {}:{}-{}:{}: {}", a.line, a.column, b.line, b.column, body);
    }
  } else if (const CodeLocation* c = code_location()) {
    fmt::format_to(std::back_inserter(out), "At {}:{} of {}", c->line, c->column, c->path);
  }
}

std::string Span::to_string() const {
  std::string out;
  write(out);
  return out;
}

std::string ParseError::to_string() const { return span.to_string() + "\nparse error: " + message; }

// Copies the text, so the caller's buffer may go away while spans still use the file.
std::shared_ptr<const SourceFile> make_source_file(std::optional<std::string> name, std::string_view text) {
  return std::make_shared<const SourceFile>(SourceFile{std::move(name), std::string(text)});
}

}  // namespace talvoro::egraph
