// The commands that look at the engine: check, fail, the print commands, and the file
// commands output and input.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "ast/text.hpp"
#include "ast/utf8.hpp"
#include "extract.hpp"
#include "lib.hpp"
#include "log.hpp"
#include "log_format.hpp"
#include "lowering.hpp"
#include "typechecking.hpp"

namespace talvoro::egraph {

namespace {

// The caller passes errno as a value, so later library calls cannot change the number reported.
// With err 2 on Linux the message reads "No such file or directory (os error 2)".
EngineError commands_io_error(const std::string& path, int err, const Span& span) {
  EngineError e;
  e.kind = EngineError::Kind::IoError;
  e.path = path;
  e.message = fmt::format("{} (os error {})", std::strerror(err), err);
  e.span = span;
  return e;
}

EngineError commands_unbound_function(InternedSymbol name, const Span& span) {
  return EngineError::type(TypeError::named(TypeError::Kind::UnboundFunction, name, span));
}

// The facts as a list in debugging form.
std::string commands_facts_debug(const std::vector<ResolvedFact>& facts) {
  std::string out = "[";
  for (std::size_t i = 0; i < facts.size(); ++i) {
    if (i) out += ", ";
    write_fact(out, facts[i]);
  }
  return out + "]";
}

}  // namespace

// The facts are turned into text only when info logging is on, since writing out every fact would
// otherwise be wasted work. A failed check returns the error of verify_facts unchanged.
std::expected<void, EngineError> check_command(EGraph& egraph, const Span& span, const std::vector<ResolvedFact>& facts) {
  auto r = verify_facts(egraph, span, facts);
  if (!r) return r;
  if (log_enabled(LogLevel::Info)) log_info("Checked fact {}.", commands_facts_debug(facts));
  return {};
}

// Inverts the result of the inner command: its error becomes success and is only logged, and its
// success becomes an ExpectFail error at the span of the fail command itself. Nothing is rolled
// back here, so what the inner command changed before failing is not undone by this function.
std::expected<void, EngineError> fail_command(EGraph& egraph, const Span& span, const ResolvedCommand& inner) {
  auto r = execute_command(egraph, inner);
  if (!r) {
    if (log_enabled(LogLevel::Info)) log_info("Command failed as expected: {}", r.error().to_string());
    return {};
  }
  EngineError e;
  e.kind = EngineError::Kind::ExpectFail;
  e.span = span;
  return std::unexpected(std::move(e));
}

// Works in two passes: first it collects the positions of up to `limit` live rows, in table order,
// then it extracts a term for each input and output. Dead rows do not use up the limit, so with
// limit 2 and rows live, dead, live, live the positions are 0 and 2. All terms land in the one dag
// that is returned with the rows, so the ids are only meaningful together with it.
std::expected<FunctionRowTerms, EngineError> function_rows_to_terms(EGraph& egraph, InternedSymbol name,
                                                                   uint64_t limit) {
  FunctionTable* f = egraph.function(name);
  // No source position is known here, so the error carries an internal span; print_function
  // replaces it with the span of its command.
  if (f == nullptr) return std::unexpected(commands_unbound_function(name, Span::internal()));
  std::vector<std::size_t> positions;
  for (std::size_t p = 0; p < f->rows.row_count() && positions.size() < limit; ++p)
    if (f->rows.row(p).live()) positions.push_back(p);
  FunctionRowTerms out;
  Extractor ex(egraph, out.dag);
  // Rows are read again after the extractor ran (it does not change the tables).
  f = egraph.function(name);
  // A value for which the extractor has no term ends the whole conversion with an ExtractError
  // naming that value; no partial list of rows is returned.
  auto term = [&](Value v, const SortRef& sort) -> std::expected<TermId, EngineError> {
    auto t = ex.best_term_for_value(v, out.dag, sort);
    if (!t) {
      EngineError e;
      e.kind = EngineError::Kind::ExtractError;
      e.values.push_back(v);
      return std::unexpected(std::move(e));
    }
    return t->second;
  };
  for (std::size_t p : positions) {
    const Row row = f->rows.row(p);
    std::vector<TermId> children;
    const std::size_t n = std::min(row.inputs.size(), f->arity());
    for (std::size_t i = 0; i < n; ++i) {
      auto t = term(row.inputs[i], f->input_sorts[i]);
      if (!t) return std::unexpected(std::move(t.error()));
      children.push_back(*t);
    }
    // The row becomes an application of the table's own name to its input terms, so a row of f
    // with inputs 1 and 2 prints as a call of f; the output stays a separate term beside it.
    const TermId row_term = out.dag.make_app(name, std::move(children));
    auto output = term(row.out.value, f->output_sort);
    if (!output) return std::unexpected(std::move(output.error()));
    out.rows.emplace_back(row_term, *output);
  }
  return out;
}

// Each row goes both to the log and to the message appended for the caller. An empty table logs
// "(none)", but its message is just the two parentheses on lines of their own.
std::expected<void, EngineError> print_function(EGraph& egraph, const Span& span, InternedSymbol name, uint64_t rows) {
  log_info("Printing up to {} tuples of table {}: ", rows, name.text());
  auto terms = function_rows_to_terms(egraph, name, rows);
  if (!terms) {
    EngineError e = std::move(terms.error());
    // Extraction failures have the kind ExtractError, so a TypeError at this point is the unbound
    // function, whose internal span is replaced by the place of the print command.
    if (e.kind == EngineError::Kind::TypeError) e.type_errors[0].span = span;
    return std::unexpected(std::move(e));
  }
  // The lookup needs no null check, because function_rows_to_terms has already failed for an
  // unknown name. Rows of a Unit table are printed without " -> " and the output, which would be
  // the same on every line.
  const bool unit = egraph.function(name)->output_sort->name().text() == "Unit";
  std::string message = "(\n";
  if (terms->rows.empty()) log_info("{}", "   (none)");
  for (const auto& [row, output] : terms->rows) {
    std::string line = "   " + terms->dag.to_text(row);
    if (!unit) line += " -> " + terms->dag.to_text(output);
    log_info("{}", line);
    message += line + "\n";
  }
  message += ")\n";
  egraph.append_message(std::move(message));
  return {};
}

// With a name the message is the bare count of live rows; without one it lists every table as
// "name: count", one per line and with no newline after the last.
std::expected<void, EngineError> print_size(EGraph& egraph, const Span& span, std::optional<InternedSymbol> name) {
  if (name) {
    const FunctionTable* f = egraph.function(*name);
    if (f == nullptr) return std::unexpected(commands_unbound_function(*name, span));
    log_info("Function {} has size {}", name->text(), f->rows.live_count());
    egraph.append_message(fmt::format("{}", f->rows.live_count()));
    return {};
  }
  std::vector<std::pair<std::string_view, std::size_t>> sizes;
  for (const auto& [n, f] : egraph.functions) sizes.emplace_back(n.text(), f.rows.live_count());
  // Sorting by name makes the listing independent of the iteration order of egraph.functions.
  std::sort(sizes.begin(), sizes.end());
  std::string message;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    log_info("Function {} has size {}", sizes[i].first, sizes[i].second);
    message += fmt::format("{}{}: {}", i ? "\n" : "", sizes[i].first, sizes[i].second);
  }
  egraph.append_message(std::move(message));
  return {};
}

void print_stats(EGraph& egraph) {
  std::string text = "Overall statistics:\n" + egraph.overall_report.text();
  log_info("{}", text);
  egraph.append_message(std::move(text));
}

namespace {

// Closes the file descriptor when the command ends, also after an error.
struct CommandsFile {
  // -1 marks "nothing open", so the destructor does nothing when open failed.
  int fd = -1;
  ~CommandsFile() {
    if (fd >= 0) ::close(fd);
  }
};

// Loops because write may accept only part of the text: if 4 of 10 bytes are taken, the next round
// offers the remaining 6. A call interrupted by a signal is repeated; on any other error the
// function returns false and leaves the reason in errno for the caller.
bool commands_write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// Each expression is lowered to actions, compiled, run and extracted, and its term is appended to
// the file as one line before the next expression starts. If a later expression fails, the lines
// already written stay in the file. Running an expression can execute actions on the engine, so
// the order of the expressions matters.
std::expected<void, EngineError> output_command(EGraph& egraph, const Span& span, const std::string& file,
                                                const std::vector<ResolvedExpr>& exprs) {
  CommandsFile out;
  // The file is opened before anything is evaluated, so an unusable path is reported before any
  // expression runs. O_APPEND keeps what the file already holds, and O_CREAT makes the file if it
  // is absent.
  out.fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (out.fd < 0) return std::unexpected(commands_io_error(file, errno, span));
  TermDag dag;
  for (const ResolvedExpr& e : exprs) {
    BoundVars bound;
    auto lowered = resolve_expr(e, egraph.type_info, bound, egraph.parser.fresh);
    if (!lowered) return std::unexpected(EngineError::type(std::move(lowered.error())));
    ActionProgram program = compile_expr_with_actions({}, lowered->actions, lowered->term);
    // A fresh stack for each expression keeps the value of an earlier one from being taken for the
    // result; the program leaves its result on top.
    std::vector<Value> stack;
    auto ran = run_action_program(egraph, program, {}, stack);
    if (!ran) return std::unexpected(std::move(ran.error()));
    if (stack.empty()) engine_stop("the program of an output expression left no value");
    auto best = extract_value(egraph, stack.back(), dag, resolved_expression_sort(e));
    if (!best) return std::unexpected(std::move(best.error()));
    if (!commands_write_all(out.fd, dag.to_text(best->second) + "\n"))
      return std::unexpected(commands_io_error(file, errno, span));
  }
  if (log_enabled(LogLevel::Info)) {
    std::string quoted;
    write_quoted_escaped(quoted, file);
    log_info("Output to '{}'.", quoted);
  }
  return {};
}

namespace {

// Steps over whole characters from both ends, so a no-break space, stored as the two bytes C2 A0,
// is removed as one unit. For text that is all whitespace the first loop reaches the end, the
// second does not run, and the result is empty.
std::string_view commands_trim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    const std::size_t len = utf8_char_length(s, b);
    if (!is_unicode_whitespace(utf8_decode(s, b, len))) break;
    b += len;
  }
  std::size_t e = s.size();
  while (e > b) {
    const std::size_t start = utf8_char_start_before(s, e);
    if (!is_unicode_whitespace(utf8_decode(s, start, e - start))) break;
    e = start;
  }
  return s.substr(b, e - b);
}

// utf8_char_length checks only the lead byte and the continuation bytes, so the stricter rules of
// UTF-8 are applied here to the decoded value.
bool commands_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t len = utf8_char_length(s, i);
    // A length of 1 for a byte of 0x80 or more means that no well-formed sequence starts here.
    if (len == 1 && c >= 0x80) return false;
    if (len > 1) {
      const uint32_t cp = utf8_decode(s, i, len);
      // An overlong form spends more bytes than the value needs: C0 80 decodes to 0, which is
      // below 0x80. The next line also turns away surrogates, such as ED A0 80 for 0xD800, and
      // values past the Unicode range, such as F4 90 80 80 for 0x110000.
      const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
      if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    }
    i += len;
  }
  return true;
}

// A field of an input line as a literal: a decimal i64 (optional sign), else an f64 (forms such
// as 1.5, -2e3, inf and NaN), else the text.
Literal commands_field_literal(std::string_view f) {
  std::string_view num = f;
  // from_chars does not accept a leading plus, so it is taken off first. A second sign after it
  // makes the field text; otherwise "+-5" would be read as -5.
  if (!num.empty() && num[0] == '+') {
    num.remove_prefix(1);
    if (num.empty() || num[0] == '+' || num[0] == '-') return Literal::string(InternedSymbol(f));
  }
  const char* first = num.data();
  const char* last = num.data() + num.size();
  int64_t v = 0;
  // The whole field must be consumed, so "12ab" is not an integer. A number too large for i64,
  // such as 9223372036854775808, fails here and is read as a floating-point value below.
  if (auto [p, ec] = std::from_chars(first, last, v); ec == std::errc() && p == last && !num.empty())
    return Literal::integer(v);
  double d = 0;
  auto [p, ec] = std::from_chars(first, last, d);
  // from_chars also accepts NaN with a parenthesised suffix; the search for '(' leaves such fields
  // as text.
  if (!num.empty() && p == last && num.find('(') == std::string_view::npos) {
    if (ec == std::errc()) return Literal::floating(d);
    // from_chars gives no value when the number is out of range, whereas strtod returns infinity
    // for 1e999 and a value at or near zero for 1e-999.
    if (ec == std::errc::result_out_of_range) return Literal::floating(std::strtod(std::string(num).c_str(), nullptr));
  }
  return Literal::string(InternedSymbol(f));
}

}  // namespace

// Every line becomes one action on the table: tab-separated fields are the arguments, and for a
// custom function the last field is the value to set. The checks on the column sorts come first,
// so an unsuitable table is refused before the file is opened. The actions carry internal spans,
// because their positions in the data file are not tracked.
std::expected<void, EngineError> read_input_file(EGraph& egraph, const Span& span, InternedSymbol function,
                                                 const std::string& file) {
  const FuncType* type = egraph.type_info.function_type(function);
  if (type == nullptr)
    return std::unexpected(EngineError::text(fmt::format("Unrecognized function name {}", function.text())));
  for (const SortRef& s : type->input) {
    const std::string_view n = s->name().text();
    if (n != "i64" && n != "f64" && n != "String")
      return std::unexpected(EngineError::text(fmt::format("Unsupported type {} for input", n)));
  }
  // The output is checked only when it is not a constructor's, since a constructor line supplies
  // inputs alone.
  if (type->subtype != FunctionSubtype::Constructor) {
    const std::string_view n = type->output->name().text();
    if (n != "i64" && n != "String" && n != "Unit")
      return std::unexpected(EngineError::text(fmt::format("Unsupported type {} for input", n)));
  }
  const FunctionSubtype subtype = type->subtype;
  if (log_enabled(LogLevel::Info)) {
    std::string quoted;
    write_quoted_escaped(quoted, file);
    log_info("Opening file '{}'...", quoted);
  }
  std::ifstream in(file, std::ios::binary);
  // errno may still be zero after a failed stream open, so a plausible code stands in for it; the
  // read check below does the same with EIO.
  if (!in) return std::unexpected(commands_io_error(file, errno ? errno : ENOENT, span));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::unexpected(commands_io_error(file, errno ? errno : EIO, span));
  const std::string text = buffer.str();
  if (!commands_valid_utf8(text)) {
    EngineError e = commands_io_error(file, EILSEQ, span);
    e.message = "stream did not contain valid UTF-8";
    return std::unexpected(std::move(e));
  }
  std::vector<CoreCommand> actions;
  std::size_t lines = 0;
  const Span here = Span::internal();
  for (std::size_t start = 0; start < text.size();) {
    checkpoint();
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    // The carriage return is dropped only in front of a newline. One at the end of an unterminated
    // last line is left to commands_trim, which counts it as whitespace.
    if (!line.empty() && line.back() == '\r' && end < text.size()) line.remove_suffix(1);
    start = next;
    ++lines;
    std::vector<Expr> fields;
    // Splitting keeps empty fields: "a", tab, "b", tab gives three fields, the last an empty
    // string. An empty line therefore still yields one field and one action.
    for (std::size_t b = 0;;) {
      const std::size_t t = line.find('\t', b);
      const std::string_view field = line.substr(b, t == std::string_view::npos ? std::string_view::npos : t - b);
      fields.push_back(Expr::literal(here, commands_field_literal(commands_trim(field))));
      if (t == std::string_view::npos) break;
      b = t + 1;
    }
    Action a;
    a.span = here;
    if (subtype == FunctionSubtype::Custom) {
      a.kind = Action::Kind::Set;
      a.head = function;
      a.e1 = std::move(fields.back());
      fields.pop_back();
      a.args = std::move(fields);
    } else {
      a.kind = Action::Kind::Expression;
      a.e1 = Expr::call(here, function, std::move(fields));
    }
    CoreCommand c(CoreCommand::Kind::RunAction);
    c.action = std::move(a);
    actions.push_back(std::move(c));
  }
  // The whole file is type checked before the first action runs, so a badly typed line keeps every
  // line from being executed. A failure while executing stops at that action, and the ones before
  // it are not undone here.
  auto typed = typecheck_program(egraph.type_info, egraph.parser.fresh, actions);
  if (!typed) return std::unexpected(std::move(typed.error()));
  for (const ResolvedCommand& c : *typed)
    if (auto r = execute_command(egraph, c); !r) return r;
  log_info("Read {} facts into {} from '{}'.", lines, function.text(), file);
  return {};
}

}  // namespace talvoro::egraph
