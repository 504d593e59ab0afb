// Source files, spans and the parse error of the rule language.
//
// A SourceFile is made once per parsed program text and shared, with an atomic count, by every
// span into it. A Span is a tag and a shared payload: Panic (no position), File (a byte range of
// a SourceFile, on character boundaries) or Internal (a place in the engine's own code, for forms
// the engine builds itself). Copying a span only raises a reference count.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace talvoro::egraph {

struct SourceFile {
  std::optional<std::string> name;
  std::string contents;
};

struct FileSpan {
  std::shared_ptr<const SourceFile> file;
  std::size_t start = 0;
  std::size_t end = 0;  // exclusive
};

struct CodeLocation {
  std::string path;
  uint32_t line = 0;
  uint32_t column = 0;
};

class Span {
 public:
  enum class Kind : uint8_t { Panic, File, Internal };

  Span() = default;  // Panic
  static Span file(std::shared_ptr<const SourceFile> source, std::size_t start, std::size_t end);
  static Span internal(std::source_location where = std::source_location::current());

  Kind kind() const { return kind_; }
  const FileSpan* file_span() const;
  const CodeLocation* code_location() const;
  // The text a File span covers; empty for the other kinds.
  std::string_view string() const;
  // Text form: "In L1:C1-C2 of name: text" and its variants for File spans, "At L:C of path"
  // for Internal ones; a Panic span writes nothing.
  void write(std::string& out) const;
  std::string to_string() const;

 private:
  std::shared_ptr<const void> payload_;
  Kind kind_ = Kind::Panic;
};

// The error of the reader and of every parser: the span of the wrong form and a message. The
// engine shows it as "{span}\nparse error: {message}".
struct ParseError {
  Span span;
  std::string message;
  std::string to_string() const;
};

std::shared_ptr<const SourceFile> make_source_file(std::optional<std::string> name, std::string_view text);

}  // namespace talvoro::egraph
