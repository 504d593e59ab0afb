#include "kernel/display.hpp"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <vector>

#include "budget/poll.hpp"
#include "kernel/pool.hpp"
#include "kernel/print_meter.hpp"

namespace talvoro {

namespace {

// Appends the decimal text of `v` to `out`, converting in place at the end of the string.
void append_mpz(mpz_srcptr v, std::string& out) {
  const std::size_t at = out.size();
  out.resize(at + mpz_sizeinbase(v, 10) + 2);  // sign and terminator; sizeinbase may be one too big
  mpz_get_str(out.data() + at, 10, v);
  out.resize(at + std::char_traits<char>::length(out.data() + at));
}

template <class T>
void append_decimal(T v, std::string& out) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Appends the decimal text T of `v` (see float_decimal_text in the header) and returns
// whether T is a finite value written without "." or exponent, the one case that the float
// literal completes with ".0".
bool append_float_decimal_text(mpfr_srcptr v, std::string& out) {
  const bool neg = mpfr_signbit(v) != 0;
  if (mpfr_nan_p(v)) {
    out += neg ? "-NaN" : "NaN";
    return false;
  }
  if (mpfr_inf_p(v)) {
    out += neg ? "-inf" : "inf";
    return false;
  }
  if (mpfr_zero_p(v)) {
    out += neg ? "-0" : "0";
    return true;
  }
  // n = 1 + ceil(p log10 2) digits: enough that the decimal text reads back to the same value
  // at precision p. It is at least 2, so "d.ddd" always has digits after the point.
  const std::size_t n = mpfr_get_str_ndigits(10, mpfr_get_prec(v));
  // mpfr_get_str writes an optional "-", the n digits and a terminator.
  char small[72];
  std::string big;
  char* buf = small;
  if (n + 2 > sizeof small) {
    big.resize(n + 2);
    buf = big.data();
  }
  mpfr_exp_t e = 0;
  mpfr_get_str(buf, &e, 10, n, v, MPFR_RNDN);
  const std::string_view digits(buf + (neg ? 1 : 0), n);
  if (neg) out += '-';
  // value = 0.d1...dn * 10^e
  if (e >= 1 && static_cast<std::size_t>(e) <= n) {
    const std::size_t ue = static_cast<std::size_t>(e);
    out.append(digits.substr(0, ue));
    if (ue == n) return true;
    out += '.';
    out.append(digits.substr(ue));
  } else {
    out += digits[0];
    out += '.';
    out.append(digits.substr(1));
    out += 'e';
    append_decimal(static_cast<long long>(e) - 1, out);
  }
  return false;
}

// Appends the float literal text (see fmt_float_literal in the header).
void append_float_literal(mpfr_srcptr v, std::string& out) {
  // An integer text gets ".0" so that it still reads as a float.
  if (append_float_decimal_text(v, out)) out += ".0";
}

// Output into a string. With a meter attached, every growth of the string is counted before
// it is made: the new buffer, with the old one still live, against the limits of the meter;
// a refused growth fails the write. Without one it never fails, and polls the thread's budget
// at every kPolledBytes of text (budget/poll.hpp): a message that shows a huge expression is
// tens of megabytes of digits, work that a budget spent meanwhile stops with BudgetStop. A text
// shorter than that never polls. Printing runs at about 50 ns a byte (names looked up, numbers
// converted), so 16 KiB is about a millisecond.
struct StringOut {
  static constexpr std::size_t kPolledBytes = 16 * 1024;

  std::string& s;
  std::size_t start = s.size();
  PrintMeter* meter = nullptr;
  std::size_t polled = s.size();

  void attach(PrintMeter& m) { meter = &m; }
  // Makes room for `n` more bytes.
  bool room(std::size_t n) {
    if (meter == nullptr && s.size() - polled >= kPolledBytes) {
      polled = s.size();
      budget_poll();
    }
    if (meter == nullptr || s.size() + n <= s.capacity()) return true;
    const std::size_t grown = std::max(2 * s.capacity(), s.size() + n);
    if (!meter->before_piece(grown, written())) return false;
    s.reserve(grown);
    return true;
  }
  bool put(std::string_view t) {
    if (!room(t.size())) return false;
    s.append(t);
    return true;
  }
  bool put_mpz(mpz_srcptr v) {
    if (!room(mpz_sizeinbase(v, 10) + 2)) return false;
    append_mpz(v, s);
    return true;
  }
  bool put_float(mpfr_srcptr v) {
    // The digits, a sign, a point, an exponent and ".0" at most.
    if (!room(mpfr_get_str_ndigits(10, mpfr_get_prec(v)) + 32)) return false;
    append_float_literal(v, s);
    return true;
  }
  // The bytes this output has taken so far.
  std::uint64_t written() const { return s.size() - start; }
};

// Output into a caller's sink: every write may fail.
struct SinkOut {
  TextSink& sink;
  std::uint64_t count = 0;
  void attach(PrintMeter&) {}
  bool put(std::string_view t) {
    count += t.size();
    return sink.write(t);
  }
  bool put_mpz(mpz_srcptr v) {
    // A small integer converts on the stack; a large one needs a heap buffer anyway.
    const std::size_t len = mpz_sizeinbase(v, 10) + 2;
    if (len <= 64) {
      char buf[64];
      mpz_get_str(buf, 10, v);
      return put(std::string_view(buf));
    }
    std::string s;
    append_mpz(v, s);
    return put(s);
  }
  bool put_float(mpfr_srcptr v) {
    std::string s;
    append_float_literal(v, s);
    return put(s);
  }
  std::uint64_t written() const { return count; }
};

// True when the node's kind puts its text in parentheses as an operand of "^".
bool pow_operand_wrapped(NodeKind k) {
  switch (k) {
    case NodeKind::Rational: case NodeKind::Pow: case NodeKind::Piecewise: case NodeKind::Predicate:
    case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum:
      return true;
    default:
      return false;
  }
}

// Whether the plain text of a power operand begins with "-". Decided from the node alone:
// wrapped kinds and sums and products begin with "(", so only a name or a negative number
// can begin with "-".
bool pow_operand_starts_with_minus(const ExprPool& pool, ExprId id) {
  switch (pool.kind(id)) {
    case NodeKind::Symbol: {
      const std::string_view s = pool.symbol_name(id);
      return !s.empty() && s[0] == '-';
    }
    case NodeKind::Integer: return pool.integer(id).sign() < 0;
    case NodeKind::Float: return mpfr_signbit(pool.float_value(id).get()) != 0;
    case NodeKind::Func: {
      const std::string_view s = pool.func_name(id);
      return !s.empty() && s[0] == '-';
    }
    default: return false;
  }
}

// The writer walks the expression with an explicit stack of pending items, so its native
// stack stays flat whatever the depth. Expanding a node writes its leading text at once and
// pushes the rest of what it writes, in reverse order: fixed texts (string literals), the
// children still to expand, and for a list of children the position where it goes on. Names
// and numbers are read from the pool when their node is expanded and written at once, and the
// leaves of a list are written as the list reaches them, without a stack item of their own.
template <class Out>
class PlainWriter {
 public:
  PlainWriter(const ExprPool& pool, Out out, bool enforced) : pool_(pool), out_(out), meter_(enforced) {
    if (enforced) out_.attach(meter_);
  }

  // Writes the text of `id` (as an operand of "^" when `pow_operand`). False when a write
  // failed or a check of the meter stopped the walk.
  bool run(ExprId id, bool pow_operand) {
    stack_.push_back(pow_operand ? Item::pow_operand(id) : Item::expr(id));
    return drain(0);
  }

  const std::optional<BudgetError>& budget_error() const noexcept { return meter_.error(); }

 private:
  // The separators of lists.
  enum Sep : std::uint8_t { kPlus, kTimes, kComma, kAnd, kOr };
  static constexpr std::string_view kSeparators[] = {" + ", " * ", ", ", " ∧ ", " ∨ "};

  // Expr: the text of a node. PowOperand: the same as an operand of "^". Text: a string
  // literal. List: the children of a node from one on, separated by a separator, and ")".
  enum class Tag : std::uint8_t { Expr, PowOperand, Text, List };

  struct Item {
    const void* ptr;     // Text: its characters; List: the children
    std::uint32_t len;   // Text: its length; List: the number of children
    std::uint32_t at;    // Expr, PowOperand: the node; List: the next child
    Tag tag;
    Sep sep;             // List: the separator

    static Item expr(ExprId id) { return {nullptr, 0, id, Tag::Expr, kPlus}; }
    static Item pow_operand(ExprId id) { return {nullptr, 0, id, Tag::PowOperand, kPlus}; }
    static Item lit(std::string_view t) {
      return {t.data(), static_cast<std::uint32_t>(t.size()), 0, Tag::Text, kPlus};
    }
    static Item list(std::span<const ExprId> children, std::size_t next, Sep sep) {
      return {children.data(), static_cast<std::uint32_t>(children.size()), static_cast<std::uint32_t>(next), Tag::List,
              sep};
    }
    std::string_view text() const { return {static_cast<const char*>(ptr), len}; }
    std::span<const ExprId> children() const { return {static_cast<const ExprId*>(ptr), len}; }
  };

  bool put(std::string_view t) { return out_.put(t); }

  // Expands one node, counted by the meter.
  bool node(ExprId id) {
    const std::uint64_t written = out_.written();
    if (!meter_.step(written - metered_, written)) return false;
    metered_ = written;
    return expand(id);
  }

  static bool is_leaf(NodeKind k) {
    return k == NodeKind::Symbol || k == NodeKind::Integer || k == NodeKind::Rational || k == NodeKind::Float;
  }

  // Processes the items above the first `base` ones until only those are left.
  bool drain(std::size_t base) {
    while (stack_.size() > base) {
      // The fields are read one by one, as they were written: a copy of the whole item would
      // read across several recent stores at once, which costs the processor a stall.
      const Item& top = stack_.back();
      const Tag tag = top.tag;
      const std::uint32_t at = top.at;
      switch (tag) {
        case Tag::Text: {
          const std::string_view text = top.text();
          stack_.pop_back();
          if (!put(text)) return false;
          break;
        }
        case Tag::PowOperand:
          stack_.pop_back();
          if (!pow_operand_wrapped(pool_.kind(at))) {
            if (!node(at)) return false;
          } else if (!wrapped(at, "(", ")")) {
            return false;
          }
          break;
        case Tag::Expr:
          stack_.pop_back();
          if (!node(at)) return false;
          break;
        case Tag::List: {
          const std::span<const ExprId> children = top.children();
          const Sep sep = top.sep;
          stack_.pop_back();
          if (!continue_list(children, at, sep)) return false;
          break;
        }
      }
    }
    return true;
  }

  // Writes `children` from `next` on, separated by `sep`, then ")". Leaves are written at
  // once. Another child is written in place, through a nested drain of the stack, while the
  // lists being written in place are fewer than kInPlaceLists, so the native stack holds at
  // most that many levels; deeper, the rest of the list is pushed, then the child.
  bool continue_list(std::span<const ExprId> children, std::size_t next, Sep sep) {
    for (std::size_t i = next; i < children.size(); ++i) {
      if (i > 0 && !put(kSeparators[sep])) return false;
      const ExprId c = children[i];
      if (is_leaf(pool_.kind(c))) {
        if (!node(c)) return false;
      } else if (in_place_ < kInPlaceLists) {
        ++in_place_;
        const std::size_t base = stack_.size();
        const bool ok = node(c) && drain(base);
        --in_place_;
        if (!ok) return false;
      } else {
        stack_.push_back(Item::list(children, i + 1, sep));
        stack_.push_back(Item::expr(c));
        return true;
      }
    }
    return put(")");
  }

  // Pushes `items` so that the first of them comes next.
  void then(std::initializer_list<Item> items) {
    for (auto it = items.end(); it != items.begin();) stack_.push_back(*--it);
  }

  // Writes `open`, then `children` separated by `sep`, then ")".
  bool list(std::string_view open, std::span<const ExprId> children, Sep sep) {
    return put(open) && continue_list(children, 0, sep);
  }

  // Writes `open` now; then the child, then `close`.
  bool wrapped(ExprId id, std::string_view open, std::string_view close) {
    then({Item::expr(id), Item::lit(close)});
    return put(open);
  }

  bool expand(ExprId id) {
    const auto a = pool_.args(id);
    switch (pool_.kind(id)) {
      case NodeKind::Symbol: return put(pool_.symbol_name(id));
      case NodeKind::Integer: {
        const IntRef v = pool_.integer(id);
        return out_.put_mpz(v.mpz());
      }
      case NodeKind::Rational: {
        mpq_srcptr q = pool_.rational(id).get();
        if (!out_.put_mpz(mpq_numref(q))) return false;
        if (mpz_cmp_ui(mpq_denref(q), 1) == 0) return true;
        return put("/") && out_.put_mpz(mpq_denref(q));
      }
      case NodeKind::Float: return out_.put_float(pool_.float_value(id).get());
      case NodeKind::Add: return list("(", a, kPlus);
      case NodeKind::Mul: return list("(", a, kTimes);
      case NodeKind::Pow:
        // A base that prints with a leading "-" is parenthesised so that -2^x cannot be
        // misread as -(2^x); wrapped kinds already begin with "(".
        if (pow_operand_starts_with_minus(pool_, a[0])) {
          then({Item::expr(a[0]), Item::lit(")^"), Item::pow_operand(a[1])});
          return put("(");
        }
        then({Item::pow_operand(a[0]), Item::lit("^"), Item::pow_operand(a[1])});
        return true;
      case NodeKind::Func: return put(pool_.func_name(id)) && list("(", a, kComma);
      case NodeKind::Piecewise:
        stack_.push_back(Item::lit(")"));
        stack_.push_back(Item::expr(a.back()));
        stack_.push_back(Item::lit("; default="));
        for (std::size_t i = a.size() - 1; i >= 2; i -= 2) {
          then({Item::lit("("), Item::expr(a[i - 2]), Item::lit(", "), Item::expr(a[i - 1]), Item::lit(")")});
          if (i > 2) stack_.push_back(Item::lit(", "));
        }
        return put("Piecewise(");
      case NodeKind::Predicate: return predicate(pool_.predicate_kind(id), a);
      case NodeKind::Forall:
        then({Item::expr(a[0]), Item::lit(" . "), Item::expr(a[1])});
        return put("∀ ");
      case NodeKind::Exists:
        then({Item::expr(a[0]), Item::lit(" . "), Item::expr(a[1])});
        return put("∃ ");
      case NodeKind::BigO: return wrapped(a[0], "O(", ")");
      case NodeKind::RootSum:
        then({Item::expr(a[0]), Item::lit(", "), Item::expr(a[1]), Item::lit(" . "), Item::expr(a[2]), Item::lit(")")});
        return put("RootSum(");
    }
    return true;
  }

  bool predicate(PredicateKind kind, std::span<const ExprId> args) {
    const std::string_view sym = predicate_kind_symbol(kind);
    switch (kind) {
      case PredicateKind::And: return list("(", args, kAnd);
      case PredicateKind::Or: return list("(", args, kOr);
      case PredicateKind::True:
      case PredicateKind::False:
        return put(sym);
      case PredicateKind::Not:
        if (args.size() == 1) return wrapped(args[0], "¬(", ")");
        break;
      default:
        break;
    }
    if (args.size() == 2) {
      then({Item::expr(args[0]), Item::lit(" "), Item::lit(sym), Item::lit(" "), Item::expr(args[1]), Item::lit(")")});
      return put("(");
    }
    return put(sym) && list("(", args, kComma);
  }

  const ExprPool& pool_;
  Out out_;
  PrintMeter meter_;
  std::uint64_t metered_ = 0;  // out_.written() at the last step of the meter
  std::vector<Item> stack_;
  static constexpr int kInPlaceLists = 16;
  int in_place_ = 0;  // lists being written in place (native recursion levels)
};

}  // namespace

FmtResult fmt_expr(const ExprPool& pool, ExprId id, TextSink& sink) {
  PlainWriter<SinkOut> w(pool, SinkOut{sink}, false);
  if (!w.run(id, false)) return std::unexpected(SinkError{});
  return {};
}

void fmt_expr(const ExprPool& pool, ExprId id, std::string& out) {
  PlainWriter<StringOut> w(pool, StringOut{out}, false);
  w.run(id, false);
}

std::string fmt_expr(const ExprPool& pool, ExprId id) {
  std::string out;
  fmt_expr(pool, id, out);
  return out;
}

std::expected<std::string, BudgetError> fmt_expr_checked(const ExprPool& pool, ExprId id) {
  std::string out;
  PlainWriter<StringOut> w(pool, StringOut{out}, true);
  if (!w.run(id, false)) return std::unexpected(*w.budget_error());
  return out;
}

std::string fmt_pow_operand(const ExprPool& pool, ExprId id) {
  std::string out;
  PlainWriter<StringOut> w(pool, StringOut{out}, false);
  w.run(id, true);
  return out;
}

FmtResult fmt_float_literal(mpfr_srcptr value, TextSink& sink) {
  if (!SinkOut{sink}.put_float(value)) return std::unexpected(SinkError{});
  return {};
}

std::string fmt_float_literal(mpfr_srcptr value) {
  std::string out;
  append_float_literal(value, out);
  return out;
}

std::string float_decimal_text(mpfr_srcptr value) {
  std::string out;
  append_float_decimal_text(value, out);
  return out;
}

std::string_view predicate_kind_symbol(PredicateKind kind) noexcept {
  switch (kind) {
    case PredicateKind::Lt: return "<";
    case PredicateKind::Le: return "≤";
    case PredicateKind::Gt: return ">";
    case PredicateKind::Ge: return "≥";
    case PredicateKind::Eq: return "=";
    case PredicateKind::Ne: return "≠";
    case PredicateKind::And: return "∧";
    case PredicateKind::Or: return "∨";
    case PredicateKind::Not: return "¬";
    case PredicateKind::True: return "True";
    case PredicateKind::False: return "False";
  }
  return "?";
}

FmtResult fmt_predicate_kind(PredicateKind kind, TextSink& sink) {
  if (!sink.write(predicate_kind_symbol(kind))) return std::unexpected(SinkError{});
  return {};
}

std::string smtlib_int_literal(const BigInt& value) {
  std::string out;
  if (value.sign() < 0) {
    out += "(- ";
    const std::size_t at = out.size();
    append_mpz(value.get(), out);
    out.erase(at, 1);  // the "-" of the decimal text
    out += ')';
  } else {
    append_mpz(value.get(), out);
  }
  return out;
}

}  // namespace talvoro
