// Parsers of expressions, facts, actions, schedules, signatures, datatype pieces and commands.
#include "ast/parse.hpp"

#include <fmt/format.h>

namespace talvoro::egraph {
namespace {

// Returns std::unexpected rather than a full std::expected, so one helper serves parsers with
// different result types: the return statement of the caller converts it.
std::unexpected<ParseError> parse_fail(const Span& span, std::string message) {
  return std::unexpected(ParseError{span, std::move(message)});
}

// Only an Atom can match. A string literal holding the same text has kind Literal and is treated
// as an ordinary value.
bool parse_is_atom(const SExpression& e, std::string_view text) {
  return e.kind == SExpression::Kind::Atom && e.atom.text() == text;
}

// The emptiness test must come before the read of character 0. A lone ":" counts as a key, while a
// string literal such as ":x" does not, because its kind is Literal.
bool parse_is_option_key(const SExpression& e) {
  return e.kind == SExpression::Kind::Atom && !e.atom.text().empty() && e.atom.text()[0] == ':';
}

// Moves the elements one by one, so the source vector keeps its length but holds moved-from
// values; callers must not read it afterwards.
template <class T>
void parse_append(std::vector<T>& out, std::vector<T>&& more) {
  for (T& x : more) out.push_back(std::move(x));
}

// Parses every item with `one`, in order; the first error ends the list.
template <class T, class F>
std::expected<std::vector<T>, ParseError> parse_each(std::span<const SExpression> items, F&& one) {
  // The caller names T explicitly, because it cannot be deduced from the arguments. An empty span
  // gives an empty vector and no error, so a form that needs at least one item has to check that
  // itself. On an error the results gathered so far are dropped with this vector.
  std::vector<T> out;
  out.reserve(items.size());
  for (const SExpression& item : items) {
    auto r = one(item);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

std::expected<std::vector<Expr>, ParseError> parse_exprs(ProgramParser& p, std::span<const SExpression> items) {
  return parse_each<Expr>(items, [&](const SExpression& e) { return parse_expr(p, e); });
}

std::expected<std::vector<Fact>, ParseError> parse_facts(ProgramParser& p, std::span<const SExpression> items) {
  return parse_each<Fact>(items, [&](const SExpression& e) { return parse_fact(p, e); });
}

// Does not go through parse_each, because one action form can yield several actions through an
// extension. The per-form lists are joined into one flat list in source order, which is also why
// the final size is not reserved up front.
std::expected<std::vector<Action>, ParseError> parse_actions(ProgramParser& p, std::span<const SExpression> items) {
  std::vector<Action> out;
  for (const SExpression& item : items) {
    auto r = parse_action(p, item);
    if (!r) return std::unexpected(std::move(r.error()));
    parse_append(out, std::move(*r));
  }
  return out;
}

// The label describes a single item, since it ends up in the error for the first item that is not
// an atom, for example "expected input sort".
std::expected<std::vector<InternedSymbol>, ParseError> parse_symbols(std::span<const SExpression> items,
                                                                     std::string_view label) {
  return parse_each<InternedSymbol>(items, [&](const SExpression& e) { return expect_symbol(e, label); });
}

}  // namespace

// ---------------------------------------------------------------------------- shape checks

std::expected<InternedSymbol, ParseError> expect_symbol(const SExpression& item, std::string_view label) {
  // Accepts any atom without looking at its text, so a name starting with ':' passes too. Literals
  // and lists are refused, which is why 5 or "x" cannot serve as a name.
  if (item.kind == SExpression::Kind::Atom) return item.atom;
  return parse_fail(item.span, fmt::format("expected {}", label));
}

// The result is a view into item.items, so the expression tree must outlive it. An empty list is
// accepted here, unlike in expect_call.
std::expected<std::span<const SExpression>, ParseError> expect_list(const SExpression& item, std::string_view label) {
  if (item.kind == SExpression::Kind::List) return std::span<const SExpression>(item.items);
  return parse_fail(item.span, fmt::format("expected {}", label));
}

// Succeeds only for a list that starts with an atom; "()", "((f) x)" and "(1 2)" all fail. The
// returned rest is a view of the items after the head, so it is valid only while the expression
// tree lives. For "(f)" it is an empty span.
std::expected<CallShape, ParseError> expect_call(const SExpression& item, std::string_view label) {
  if (item.kind == SExpression::Kind::List && !item.items.empty() && item.items[0].kind == SExpression::Kind::Atom)
    return CallShape{item.items[0].atom, std::span<const SExpression>(item.items).subspan(1), item.span};
  return parse_fail(item.span, fmt::format("expected {}", label));
}

// Literals hold a signed 64-bit integer, so once the sign is checked the cast loses nothing and
// the result lies between 0 and 2^63 - 1. Zero is accepted; callers that need a positive number
// must test for it.
std::expected<uint64_t, ParseError> expect_uint(const SExpression& item, std::string_view label) {
  if (item.kind == SExpression::Kind::Literal && item.literal.kind() == Literal::Kind::Int && item.literal.as_int() >= 0)
    return static_cast<uint64_t>(item.literal.as_int());
  return parse_fail(item.span, fmt::format("expected {} to be a nonnegative integer literal", label));
}

std::expected<std::string, ParseError> expect_string(const SExpression& item, std::string_view label) {
  if (item.kind == SExpression::Kind::Literal && item.literal.kind() == Literal::Kind::String)
    return item.literal.as_string().str();
  return parse_fail(item.span, fmt::format("expected {} to be a string literal", label));
}

// Cuts a flat item list into a key and the values up to the next key. For :ruleset r :name "n",
// the first pass has i = 0 and stops at j = 2, giving :ruleset with one value; the second runs
// from 2 to 4 and gives :name with one value. Repeated keys stay separate groups in source order,
// and the value spans point into the caller's items.
std::expected<std::vector<OptionGroup>, ParseError> split_options(std::span<const SExpression> items) {
  std::vector<OptionGroup> groups;
  std::size_t i = 0;
  while (i < items.size()) {
    // Can fail only on the first item: the inner scan below stops at a key or at the end, so every
    // later group starts on a key.
    if (!parse_is_option_key(items[i])) return parse_fail(items[i].span, "option key must start with ':'");
    std::size_t j = i + 1;
    while (j < items.size() && !parse_is_option_key(items[j])) ++j;
    // A key followed directly by another key, or by the end, has j = i + 1 and so gets an empty
    // value span. Flags such as :subsume are recognised by that.
    groups.emplace_back(items[i].atom.str(), items.subspan(i + 1, j - i - 1));
    i = j;
  }
  return groups;
}

// ---------------------------------------------------------------------------- inner parsers

std::expected<Expr, ParseError> parse_expr(ProgramParser& parser, const SExpression& root) {
  // Finds the extension registered for the head of a list, or null for every other shape. The kind
  // and emptiness tests must precede the read of items[0].
  auto extension_of = [&](const SExpression& n) -> const ExprExtension* {
    if (parser.expr_extensions.empty() || n.kind != SExpression::Kind::List || n.items.empty() ||
        n.items[0].kind != SExpression::Kind::Atom)
      return nullptr;
    auto it = parser.expr_extensions.find(n.items[0].atom);
    return it == parser.expr_extensions.end() ? nullptr : it->second.get();
  };
  // An extension form reports no children, so its arguments are not parsed as expressions
  // beforehand; the extension receives them raw and decides what they mean. Otherwise the children
  // are the items after the head.
  auto children = [&](const SExpression& n) -> std::span<const SExpression> {
    if (n.kind != SExpression::Kind::List || n.items.empty() || n.items[0].kind != SExpression::Kind::Atom ||
        extension_of(n) != nullptr)
      return {};
    return std::span<const SExpression>(n.items).subspan(1);
  };
  // A non-empty list must start with an atom, since post takes items[0].atom as the function name
  // without checking again. The empty list is let through because it denotes the unit literal.
  auto pre = [&](const SExpression& n) -> std::expected<void, ParseError> {
    if (n.kind == SExpression::Kind::List && !n.items.empty()) {
      auto c = expect_call(n, "call expression");
      if (!c) return std::unexpected(std::move(c.error()));
    }
    return {};
  };
  auto post = [&](const SExpression& n, std::span<Expr> kids) -> std::expected<Expr, ParseError> {
    switch (n.kind) {
      case SExpression::Kind::Literal:
        return Expr::literal(n.span, n.literal);
      case SExpression::Kind::Atom:
        return Expr::var(n.span, n.atom);
      case SExpression::Kind::List:
        break;
    }
    // Must stay ahead of the code below that reads items[0], which an empty list does not have.
    if (n.items.empty()) return Expr::literal(n.span, Literal::unit());
    if (extension_of(n) != nullptr) {
      auto hold = parser.expr_extensions.find(n.items[0].atom)->second;  // a reference for the call
      return (*hold)(std::span<const SExpression>(n.items).subspan(1), n.span, parser);
    }
    std::vector<Expr> args;
    args.reserve(kids.size());
    // The parsed arguments are moved out of kids, so the entries there are spent once the call
    // expression is built.
    for (Expr& k : kids) args.push_back(std::move(k));
    return Expr::call(n.span, n.items[0].atom, std::move(args));
  };
  return detail::try_fold_tree<Expr, ParseError>(root, children, pre, post);
}

// A fact must have call shape, so a bare variable or literal is refused here although parse_expr
// would accept it. The head "=" is tested first and needs exactly two operands: (= a b c) is an
// error, not a call to a function named "=".
std::expected<Fact, ParseError> parse_fact(ProgramParser& parser, const SExpression& item) {
  auto c = expect_call(item, "fact");
  if (!c) return std::unexpected(std::move(c.error()));
  if (c->head.text() == "=") {
    if (c->rest.size() != 2) return parse_fail(item.span, "usage: (= <expr> <expr>)");
    auto a = parse_expr(parser, c->rest[0]);
    if (!a) return std::unexpected(std::move(a.error()));
    auto b = parse_expr(parser, c->rest[1]);
    if (!b) return std::unexpected(std::move(b.error()));
    return Fact::eq(item.span, std::move(*a), std::move(*b));
  }
  // Passes the whole item rather than c->rest, so the head becomes the function of the call and an
  // expression extension registered for it still applies.
  auto e = parse_expr(parser, item);
  if (!e) return std::unexpected(std::move(e.error()));
  return Fact::fact(std::move(*e));
}

// Returns a list because an extension may produce any number of actions; the built-in branches
// yield exactly one. Extensions are looked up first, so one registered under a built-in head such
// as "set" replaces that form.
std::expected<std::vector<Action>, ParseError> parse_action(ProgramParser& parser, const SExpression& item) {
  auto c = expect_call(item, "action");
  if (!c) return std::unexpected(std::move(c.error()));
  if (!parser.action_extensions.empty()) {
    if (auto it = parser.action_extensions.find(c->head); it != parser.action_extensions.end()) {
      // Copies the handle out of the map before the call. The extension receives the parser that
      // owns the map, and the copy keeps the callee alive even if its entry is replaced or removed
      // meanwhile.
      auto hold = it->second;
      return (*hold)(c->rest, item.span, parser);
    }
  }
  std::string_view h = c->head.text();
  std::size_t n = c->rest.size();
  const Span& s = item.span;
  Action a;
  a.span = s;
  // Splits a table form into a.head and a.args, writing straight into the action being built. For
  // (set (f 1 2) 3) it stores f and the two arguments, and the caller then puts 3 into e1. After
  // an error the action is half filled, so callers return at once.
  auto table = [&](const SExpression& t) -> std::expected<void, ParseError> {
    auto tc = expect_call(t, "table lookup");
    if (!tc) return std::unexpected(std::move(tc.error()));
    a.head = tc->head;
    auto args = parse_exprs(parser, tc->rest);
    if (!args) return std::unexpected(std::move(args.error()));
    a.args = std::move(*args);
    return {};
  };
  if (h == "let") {
    if (n != 2) return parse_fail(s, "usage: (let <name> <expr>)");
    auto name = expect_symbol(c->rest[0], "binding name");
    if (!name) return std::unexpected(std::move(name.error()));
    auto e = parse_expr(parser, c->rest[1]);
    if (!e) return std::unexpected(std::move(e.error()));
    a.kind = Action::Kind::Let;
    a.leaf = *name;
    a.e1 = std::move(*e);
  } else if (h == "set") {
    if (n != 2) return parse_fail(s, "usage: (set (<table name> <expr>*) <expr>)");
    if (auto t = table(c->rest[0]); !t) return std::unexpected(std::move(t.error()));
    auto v = parse_expr(parser, c->rest[1]);
    if (!v) return std::unexpected(std::move(v.error()));
    a.kind = Action::Kind::Set;
    a.e1 = std::move(*v);
  } else if (h == "delete" || h == "subsume") {
    bool del = h == "delete";
    if (n != 1)
      return parse_fail(s, del ? "usage: (delete (<table name> <expr>*))" : "usage: (subsume (<table name> <expr>*))");
    if (auto t = table(c->rest[0]); !t) return std::unexpected(std::move(t.error()));
    // Deletion and subsumption share one action kind and differ only in a.change. Both name a row
    // by its table and arguments, so no expression is stored in e1.
    a.kind = Action::Kind::Change;
    a.change = del ? ChangeKind::Delete : ChangeKind::Subsume;
  } else if (h == "union") {
    if (n != 2) return parse_fail(s, "usage: (union <expr> <expr>)");
    auto x = parse_expr(parser, c->rest[0]);
    if (!x) return std::unexpected(std::move(x.error()));
    auto y = parse_expr(parser, c->rest[1]);
    if (!y) return std::unexpected(std::move(y.error()));
    a.kind = Action::Kind::Union;
    a.e1 = std::move(*x);
    a.e2 = std::move(*y);
  } else if (h == "panic") {
    if (n != 1) return parse_fail(s, "usage: (panic <string>)");
    auto m = expect_string(c->rest[0], "error message");
    if (!m) return std::unexpected(std::move(m.error()));
    a.kind = Action::Kind::Panic;
    a.message = std::move(*m);
  } else if (h == "extract") {
    if (n != 1 && n != 2) return parse_fail(s, "usage: (extract <expr> <number of variants>?)");
    auto x = parse_expr(parser, c->rest[0]);
    if (!x) return std::unexpected(std::move(x.error()));
    a.kind = Action::Kind::Extract;
    a.e1 = std::move(*x);
    if (n == 2) {
      // The number of variants is a full expression here, not just an integer literal, so a
      // variable or a call passes the parser as well.
      auto v = parse_expr(parser, c->rest[1]);
      if (!v) return std::unexpected(std::move(v.error()));
      a.e2 = std::move(*v);
    } else {
      // An omitted count is stored as the literal 0 with the span of the whole form, so e2 is set
      // for every extract action and an omitted count looks the same as an explicit 0.
      a.e2 = Expr::literal(s, Literal::integer(0));
    }
  } else {
    // Any other head is taken as an expression evaluated as an action. A mistyped keyword
    // therefore gives no error here: it becomes a call to a function of that name.
    auto e = parse_expr(parser, item);
    if (!e) return std::unexpected(std::move(e.error()));
    a.kind = Action::Kind::Expression;
    a.e1 = std::move(*e);
  }
  std::vector<Action> out;
  out.push_back(std::move(a));
  return out;
}

namespace {

// Keeps three outcomes apart: an error, an empty optional when there are no options, and a fact
// list when :until is given. The facts follow the key directly, one per item, so :until (= a b) (f
// a) gives two facts. A bare :until gives a present but empty list, which is not the same as no
// option.
std::expected<std::optional<std::vector<Fact>>, ParseError> parse_until_option(ProgramParser& parser,
                                                                              std::span<const SExpression> options,
                                                                              const Span& form) {
  auto groups = split_options(options);
  if (!groups) return std::unexpected(std::move(groups.error()));
  if (groups->empty()) return std::optional<std::vector<Fact>>();
  if (groups->size() != 1 || (*groups)[0].first != ":until") return parse_fail(form, "could not parse run options");
  auto facts = parse_facts(parser, (*groups)[0].second);
  if (!facts) return std::unexpected(std::move(facts.error()));
  return std::optional<std::vector<Fact>>(std::move(*facts));
}

}  // namespace

std::expected<Schedule, ParseError> parse_schedule(ProgramParser& parser, const SExpression& root) {
  // Which items of a schedule form are themselves schedules.
  auto children = [](const SExpression& n) -> std::span<const SExpression> {
    if (n.kind != SExpression::Kind::List || n.items.empty() || n.items[0].kind != SExpression::Kind::Atom) return {};
    std::string_view h = n.items[0].atom.text();
    std::span<const SExpression> rest = std::span<const SExpression>(n.items).subspan(1);
    if (h == "saturate" || h == "seq") return rest;
    // The first item after "repeat" is the count, not a schedule, so it is left out. The emptiness
    // test guards subspan(1), which is undefined on an empty span.
    if (h == "repeat" && !rest.empty()) return rest.subspan(1);
    return {};
  };
  auto pre = [&](const SExpression& n) -> std::expected<void, ParseError> {
    // A bare atom is a complete schedule: post turns it into a run of the ruleset with that name.
    // A literal or "()" fails the call check below.
    if (n.kind == SExpression::Kind::Atom) return {};
    auto c = expect_call(n, "schedule");
    if (!c) return std::unexpected(std::move(c.error()));
    std::string_view h = c->head.text();
    if (h == "repeat") {
      if (c->rest.empty()) return parse_fail(n.span, "usage: (repeat <number of iterations> <schedule>*)");
      // The number is only validated here and then discarded. Post reads it again from the same
      // literal and casts it without a test, so the two places must keep agreeing on which item
      // holds the count.
      auto count = expect_uint(c->rest[0], "number of iterations");
      if (!count) return std::unexpected(std::move(count.error()));
    } else if (h != "saturate" && h != "seq" && h != "run") {
      return parse_fail(n.span, "expected either saturate, seq, repeat, or run");
    }
    return {};
  };
  auto post = [&](const SExpression& n, std::span<Schedule> kids) -> std::expected<Schedule, ParseError> {
    if (n.kind == SExpression::Kind::Atom) return Schedule::run(n.span, n.atom, std::nullopt);
    std::string_view h = n.items[0].atom.text();
    std::span<const SExpression> rest = std::span<const SExpression>(n.items).subspan(1);
    std::vector<Schedule> members;
    members.reserve(kids.size());
    for (Schedule& k : kids) members.push_back(std::move(k));
    // The children are always wrapped in a sequence, even a single one, since saturate and repeat
    // each take one inner schedule. (saturate a b) becomes a saturate over the sequence of run a
    // and run b.
    if (h == "saturate") return Schedule::saturate(n.span, Schedule::sequence(n.span, std::move(members)));
    if (h == "seq") return Schedule::sequence(n.span, std::move(members));
    if (h == "repeat")
      return Schedule::repeat(n.span, static_cast<uint64_t>(rest[0].literal.as_int()),
                              Schedule::sequence(n.span, std::move(members)));
    // run
    InternedSymbol ruleset = empty_symbol();
    std::span<const SExpression> options = rest;
    // The ruleset name is optional, and only the key :until in first place means that it was left
    // out. A number there is refused by expect_symbol: within a schedule, repetition is written
    // with repeat, unlike in the run command, which takes a count.
    if (!rest.empty() && !parse_is_atom(rest[0], ":until")) {
      auto r = expect_symbol(rest[0], "ruleset name");
      if (!r) return std::unexpected(std::move(r.error()));
      ruleset = *r;
      options = rest.subspan(1);
    }
    auto until = parse_until_option(parser, options, n.span);
    if (!until) return std::unexpected(std::move(until.error()));
    return Schedule::run(n.span, ruleset, std::move(*until));
  };
  return detail::try_fold_tree<Schedule, ParseError>(root, children, pre, post);
}

std::expected<Schema, ParseError> parse_schema(ProgramParser&, const SExpression& inputs, const SExpression& output) {
  auto list = expect_list(inputs, "input sorts");
  if (!list) return std::unexpected(std::move(list.error()));
  auto in = parse_symbols(*list, "input sort");
  if (!in) return std::unexpected(std::move(in.error()));
  auto out = expect_symbol(output, "output sort");
  if (!out) return std::unexpected(std::move(out.error()));
  return Schema{std::move(*in), *out};
}

// The cost is recognised only as the last two items. For (Add E E :cost 3) there are four items
// after the head, item 2 is the key, and the first two remain as argument sorts. Anywhere else, as
// in (Add :cost 3 E), the number reaches parse_symbols and is refused as an argument type.
std::expected<DatatypeVariant, ParseError> parse_variant(ProgramParser&, const SExpression& item) {
  auto c = expect_call(item, "datatype variant");
  if (!c) return std::unexpected(std::move(c.error()));
  DatatypeVariant v;
  v.span = item.span;
  v.name = c->head;
  std::span<const SExpression> sorts = c->rest;
  if (sorts.size() >= 2 && parse_is_atom(sorts[sorts.size() - 2], ":cost")) {
    auto cost = expect_uint(sorts.back(), "cost");
    if (!cost) return std::unexpected(std::move(cost.error()));
    v.cost = *cost;
    sorts = sorts.first(sorts.size() - 2);
  }
  auto args = parse_symbols(sorts, "variant argument type");
  if (!args) return std::unexpected(std::move(args.error()));
  v.args = std::move(*args);
  return v;
}

std::expected<DatatypePart, ParseError> parse_datatype_part(ProgramParser& parser, const SExpression& item) {
  auto c = expect_call(item, "datatype");
  if (!c) return std::unexpected(std::move(c.error()));
  DatatypePart part;
  part.span = item.span;
  // The head "sort" is reserved in this position, so a datatype inside the group cannot be called
  // "sort". Unlike the sort command, this form always needs the container declaration, hence
  // exactly two items.
  if (c->head.text() == "sort") {
    if (c->rest.size() != 2)
      return parse_fail(item.span, "usage: (sort <name> (<container sort> <argument sort>*))");
    auto name = expect_symbol(c->rest[0], "sort name");
    if (!name) return std::unexpected(std::move(name.error()));
    auto decl = expect_call(c->rest[1], "container sort declaration");
    if (!decl) return std::unexpected(std::move(decl.error()));
    auto args = parse_exprs(parser, decl->rest);
    if (!args) return std::unexpected(std::move(args.error()));
    part.kind = DatatypePart::Kind::ContainerSort;
    part.name = *name;
    part.container = decl->head;
    part.args = std::move(*args);
    return part;
  }
  part.kind = DatatypePart::Kind::Datatype;
  part.name = c->head;
  auto variants = parse_each<DatatypeVariant>(c->rest, [&](const SExpression& e) { return parse_variant(parser, e); });
  if (!variants) return std::unexpected(std::move(variants.error()));
  part.variants = std::move(*variants);
  return part;
}

// ---------------------------------------------------------------------------- commands

namespace {

std::expected<std::vector<Command>, ParseError> parse_one_command(ProgramParser& parser, const SExpression& form,
                                                                 const CallShape& call);

// Moves the command into the vector; brace-initialising the vector would copy its element instead.
std::expected<std::vector<Command>, ParseError> one_command(Command c) {
  std::vector<Command> out;
  out.push_back(std::move(c));
  return out;
}

// The caller must have checked that a holds at least two items, because both are read without a
// test. Conditions start out empty and are filled in by the caller from :when.
std::expected<RewriteDefinition, ParseError> parse_rewrite_core(ProgramParser& parser, const Span& s,
                                                                std::span<const SExpression> a) {
  auto lhs = parse_expr(parser, a[0]);
  if (!lhs) return std::unexpected(std::move(lhs.error()));
  auto rhs = parse_expr(parser, a[1]);
  if (!rhs) return std::unexpected(std::move(rhs.error()));
  return RewriteDefinition{s, std::move(*lhs), std::move(*rhs), {}};
}

// Tests the keywords one after another, and each matching branch returns, so reaching the end
// means that no keyword applied. A keyword therefore wins over an action or function of the same
// name at the top level. Command extensions and "fail" have already been handled by parse_command.
std::expected<std::vector<Command>, ParseError> parse_one_command(ProgramParser& parser, const SExpression& form,
                                                                 const CallShape& call) {
  std::string_view h = call.head.text();
  std::span<const SExpression> a = call.rest;
  std::size_t n = a.size();
  const Span& S = form.span;
  auto usage = [&](std::string_view text) { return parse_fail(S, std::string(text)); };
  // Short forms of the error propagation used throughout.
#define EG_TRY(var, expr)                                      \
  auto var = (expr);                                           \
  if (!var) return std::unexpected(std::move(var.error()))

  if (h == "run") {
    if (n < 1) return usage("usage: (run <ruleset>? <uint> <:until (<fact>*)>?)");
    InternedSymbol ruleset = empty_symbol();
    uint64_t count;
    std::span<const SExpression> options;
    // The kind of the second item decides whether a ruleset was given. (run rs 5) has an integer
    // there, so rs is the name and 5 the count. In (run 5 :until (f)) the second item is an atom,
    // so the first is the count. (run 10 3) takes the first path and fails because 10 is not a
    // name.
    if (n >= 2 && a[1].kind == SExpression::Kind::Literal && a[1].literal.kind() == Literal::Kind::Int &&
        a[1].literal.as_int() >= 0) {
      // EG_TRY expands to a declaration and a separate if, so it needs a braced scope, and its
      // variable stays usable afterwards as an expected that is known to hold a value.
      EG_TRY(r, expect_symbol(a[0], "ruleset name"));
      EG_TRY(c, expect_uint(a[1], "number of iterations"));
      ruleset = *r;
      count = *c;
      options = a.subspan(2);
    } else {
      EG_TRY(c, expect_uint(a[0], "number of iterations"));
      count = *c;
      options = a.subspan(1);
    }
    EG_TRY(until, parse_until_option(parser, options, S));
    // There is no separate run command: the form becomes a repeat schedule around a single run.
    // The :until facts belong to the inner run, not to the repeat.
    return one_command(RunScheduleCommand{Schedule::repeat(S, count, Schedule::run(S, ruleset, std::move(*until)))});
  }
  if (h == "pop") {
    if (n > 1) return usage("usage: (pop <uint>?)");
    // Without an argument one level is meant. An explicit 0 passes as well, since expect_uint
    // refuses only negative numbers and other kinds of item.
    uint64_t count = 1;
    if (n == 1) {
      EG_TRY(c, expect_uint(a[0], "number of times to pop"));
      count = *c;
    }
    return one_command(PopCommand{S, count});
  }
  if (h == "sort") {
    if (n < 1 || n > 2) return usage("usages:\n(sort <name>)\n(sort <name> (<container sort> <argument sort>*))");
    if (n == 1) {
      EG_TRY(name, expect_symbol(a[0], "sort name"));
      return one_command(SortCommand{S, *name, std::nullopt});
    }
    // The declaration is checked before the name, so when both are malformed the error points at
    // the declaration.
    EG_TRY(decl, expect_call(a[1], "container sort declaration"));
    EG_TRY(name, expect_symbol(a[0], "sort name"));
    EG_TRY(args, parse_exprs(parser, decl->rest));
    return one_command(SortCommand{S, *name, ContainerSortDecl{decl->head, std::move(*args)}});
  }
  if (h == "rule") {
    if (n < 2) return usage("usage: (rule (<fact>*) (<action>*) <option>*)");
    EG_TRY(query, expect_list(a[0], "rule query"));
    EG_TRY(body, parse_facts(parser, *query));
    EG_TRY(actions, expect_list(a[1], "rule actions"));
    EG_TRY(head, parse_actions(parser, *actions));
    InternedSymbol name = empty_symbol();
    InternedSymbol ruleset = empty_symbol();
    EG_TRY(groups, split_options(a.subspan(2)));
    // Options may come in any order, and a repeated one overwrites the earlier value. The rule
    // name is a string literal while the ruleset is an atom; a wrong number of values after either
    // key lands in the generic option error.
    for (const auto& [key, values] : *groups) {
      if (key == ":ruleset" && values.size() == 1) {
        EG_TRY(r, expect_symbol(values[0], "ruleset name"));
        ruleset = *r;
      } else if (key == ":name" && values.size() == 1) {
        EG_TRY(nm, expect_string(values[0], "rule name"));
        name = InternedSymbol(*nm);
      } else {
        return usage("could not parse rule option");
      }
    }
    return one_command(RuleCommand{name, ruleset, RuleDefinition{S, std::move(*body), std::move(*head)}});
  }
  if (h == "push") {
    if (n > 1) return usage("usage: (push <uint>?)");
    uint64_t count = 1;
    if (n == 1) {
      EG_TRY(c, expect_uint(a[0], "number of times to push"));
      count = *c;
    }
    return one_command(PushCommand{count});
  }
  if (h == "check") {
    EG_TRY(facts, parse_facts(parser, a));
    return one_command(CheckCommand{S, std::move(*facts)});
  }
  if (h == "input") {
    if (n != 2) return usage("usage: (input <table name> \"<file name>\")");
    EG_TRY(table, expect_symbol(a[0], "table name"));
    EG_TRY(file, expect_string(a[1], "file name"));
    return one_command(InputCommand{S, *table, std::move(*file)});
  }
  if (h == "output") {
    if (n < 1) return usage("usage: (output <file name> <expr>+)");
    EG_TRY(file, expect_string(a[0], "file name"));
    EG_TRY(exprs, parse_exprs(parser, a.subspan(1)));
    return one_command(OutputCommand{S, std::move(*file), std::move(*exprs)});
  }
  if (h == "ruleset") {
    if (n != 1) return usage("usage: (ruleset <name>)");
    EG_TRY(name, expect_symbol(a[0], "ruleset name"));
    return one_command(RulesetCommand{*name});
  }
  if (h == "rewrite" || h == "birewrite") {
    bool bi = h == "birewrite";
    if (n < 2) return usage(bi ? "usage: (birewrite <expr> <expr> <option>*)" : "usage: (rewrite <expr> <expr> <option>*)");
    EG_TRY(rw, parse_rewrite_core(parser, S, a));
    InternedSymbol ruleset = empty_symbol();
    bool subsume = false;
    EG_TRY(groups, split_options(a.subspan(2)));
    std::string_view bad = bi ? "could not parse birewrite options" : "could not parse rewrite options";
    for (const auto& [key, values] : *groups) {
      if (key == ":when" && values.size() == 1) {
        EG_TRY(conds, expect_list(values[0], "rewrite conditions"));
        EG_TRY(facts, parse_facts(parser, *conds));
        // Replaces the conditions instead of adding to them, so with two :when options only the
        // facts of the last one remain.
        rw->conditions = std::move(*facts);
      } else if (key == ":ruleset" && values.size() == 1) {
        EG_TRY(r, expect_symbol(values[0], "ruleset name"));
        ruleset = *r;
      } else if (!bi && key == ":subsume" && values.empty()) {
        subsume = true;
      } else {
        return usage(bad);
      }
    }
    if (bi) return one_command(BirewriteCommand{ruleset, std::move(*rw)});
    return one_command(RewriteCommand{ruleset, std::move(*rw), subsume});
  }
  if (h == "include") {
    if (n != 1) return usage("usage: (include <file name>)");
    EG_TRY(file, expect_string(a[0], "file name"));
    return one_command(IncludeCommand{S, std::move(*file)});
  }
  if (h == "datatype") {
    if (n < 1) return usage("usage: (datatype <name> <variant>*)");
    EG_TRY(name, expect_symbol(a[0], "sort name"));
    EG_TRY(variants,
           parse_each<DatatypeVariant>(a.subspan(1), [&](const SExpression& e) { return parse_variant(parser, e); }));
    return one_command(DatatypeCommand{S, *name, std::move(*variants)});
  }
  if (h == "function") {
    if (n < 3)
      return usage(
          "usages:\n(function <name> (<input sort>*) <output sort> :merge <expr>)\n(function <name> (<input sort>*) "
          "<output sort> :no-merge)");
    EG_TRY(name, expect_symbol(a[0], "function name"));
    EG_TRY(schema, parse_schema(parser, a[1], a[2]));
    EG_TRY(groups, split_options(a.subspan(3)));
    // Merge behaviour has no default: exactly one option group is required, either :merge with one
    // expression or :no-merge with nothing after it. In the second case merge stays empty, and
    // that alone records the choice in the command.
    if (groups->empty()) return usage("functions are required to specify merge behaviour");
    if (groups->size() > 1) return usage("could not parse function options");
    const auto& [key, values] = (*groups)[0];
    std::optional<Expr> merge;
    if (key == ":merge" && values.size() == 1) {
      EG_TRY(m, parse_expr(parser, values[0]));
      merge = std::move(*m);
    } else if (!(key == ":no-merge" && values.empty())) {
      return usage("could not parse function options");
    }
    return one_command(FunctionCommand{S, *name, std::move(*schema), std::move(merge)});
  }
  if (h == "relation") {
    if (n != 2) return usage("usage: (relation <name> (<input sort>*))");
    EG_TRY(name, expect_symbol(a[0], "relation name"));
    EG_TRY(inputs, expect_list(a[1], "input sorts"));
    EG_TRY(sorts, parse_symbols(*inputs, "input sort"));
    return one_command(RelationCommand{S, *name, std::move(*sorts)});
  }
  if (h == "simplify") {
    if (n != 2) return usage("usage: (simplify <schedule> <expr>)");
    EG_TRY(schedule, parse_schedule(parser, a[0]));
    EG_TRY(expr, parse_expr(parser, a[1]));
    return one_command(SimplifyCommand{S, std::move(*schedule), std::move(*expr)});
  }
  if (h == "datatype*") {
    EG_TRY(parts, parse_each<DatatypePart>(a, [&](const SExpression& e) { return parse_datatype_part(parser, e); }));
    return one_command(DatatypeGroupCommand{S, std::move(*parts)});
  }
  if (h == "set-option") {
    if (n != 2) return usage("usage: (set-option <name> <value>)");
    EG_TRY(name, expect_symbol(a[0], "option name"));
    EG_TRY(value, parse_expr(parser, a[1]));
    return one_command(SetOptionCommand{*name, std::move(*value)});
  }
  if (h == "print-size") {
    if (n > 1) return usage("usage: (print-size <table name>?)");
    std::optional<InternedSymbol> table;
    if (n == 1) {
      EG_TRY(t, expect_symbol(a[0], "table name"));
      table = *t;
    }
    return one_command(PrintSizeCommand{S, table});
  }
  if (h == "constructor") {
    if (n < 3)
      return usage(
          "usages:\n(constructor <name> (<input sort>*) <output sort>)\n(constructor <name> (<input sort>*) <output "
          "sort> :cost <cost>)\n(constructor <name> (<input sort>*) <output sort> :unextractable)");
    EG_TRY(groups, split_options(a.subspan(3)));
    std::optional<uint64_t> cost;
    bool unextractable = false;
    // At most one option is allowed, so :cost and :unextractable exclude each other. Without :cost
    // the optional stays empty, which keeps an omitted cost distinct from an explicit 0.
    if (groups->size() > 1) return usage("could not parse constructor options");
    if (groups->size() == 1) {
      const auto& [key, values] = (*groups)[0];
      if (key == ":cost" && values.size() == 1) {
        EG_TRY(c, expect_uint(values[0], "cost"));
        cost = *c;
      } else if (key == ":unextractable" && values.empty()) {
        unextractable = true;
      } else {
        return usage("could not parse constructor options");
      }
    }
    EG_TRY(name, expect_symbol(a[0], "constructor name"));
    EG_TRY(schema, parse_schema(parser, a[1], a[2]));
    return one_command(ConstructorCommand{S, *name, std::move(*schema), cost, unextractable});
  }
  if (h == "print-stats") {
    if (n != 0) return usage("usage: (print-stats)");
    return one_command(PrintStatsCommand{});
  }
  if (h == "run-schedule") {
    EG_TRY(schedules, parse_each<Schedule>(a, [&](const SExpression& e) { return parse_schedule(parser, e); }));
    // All schedules of the form are joined into one sequence, so a single command results however
    // many are listed; with none it holds an empty sequence.
    return one_command(RunScheduleCommand{Schedule::sequence(S, std::move(*schedules))});
  }
  if (h == "query-extract") {
    if (n < 1) return usage("usage: (query-extract <:variants <uint>>? <expr>)");
    // The options stand before the expression here, so the last item is set aside and the rest is
    // split. For :variants 3 e, n is 3, the first two items form one group and e is parsed below.
    // The check for n < 1 must come first, or n - 1 would wrap around.
    EG_TRY(groups, split_options(a.first(n - 1)));
    uint64_t variants = 0;
    if (groups->size() > 1) return usage("could not parse query-extract options");
    if (groups->size() == 1) {
      const auto& [key, values] = (*groups)[0];
      if (key != ":variants" || values.size() != 1) return usage("could not parse query-extract options");
      EG_TRY(v, expect_uint(values[0], "number of variants"));
      variants = *v;
    }
    EG_TRY(expr, parse_expr(parser, a[n - 1]));
    return one_command(QueryExtractCommand{S, variants, std::move(*expr)});
  }
  if (h == "print-function") {
    if (n != 2) return usage("usage: (print-function <table name> <number of rows>)");
    EG_TRY(table, expect_symbol(a[0], "table name"));
    EG_TRY(rows, expect_uint(a[1], "number of rows to print"));
    return one_command(PrintFunctionCommand{S, *table, *rows});
  }
  if (h == "unstable-combined-ruleset") {
    if (n < 1) return usage("usage: (unstable-combined-ruleset <name> <child ruleset>*)");
    EG_TRY(name, expect_symbol(a[0], "combined ruleset name"));
    EG_TRY(members, parse_symbols(a.subspan(1), "subruleset name"));
    return one_command(CombinedRulesetCommand{*name, std::move(*members)});
  }
#undef EG_TRY
  // No keyword: the form is an action (or several, through an extension).
  auto actions = parse_action(parser, form);
  if (!actions) return std::unexpected(std::move(actions.error()));
  std::vector<Command> out;
  for (Action& act : *actions) out.push_back(ActionCommand{std::move(act)});
  return out;
}

}  // namespace

std::expected<std::vector<Command>, ParseError> parse_command(ProgramParser& parser, const SExpression& form) {
  // Nested "fail" forms are peeled in a loop, so that their depth does not reach the call stack.
  std::vector<Span> fails;
  // Points at the form being examined inside the caller's tree, so peeling off a "fail" copies
  // nothing.
  const SExpression* current = &form;
  std::expected<std::vector<Command>, ParseError> result;
  for (;;) {
    auto call = expect_call(*current, "command");
    if (!call) return std::unexpected(std::move(call.error()));
    // Looked up again at every level, before "fail" and the built-in keywords. An extension is
    // thus found inside a fail form too, and one registered as "fail" would take over that form.
    if (!parser.command_extensions.empty()) {
      if (auto it = parser.command_extensions.find(call->head); it != parser.command_extensions.end()) {
        auto hold = it->second;  // a reference for the duration of the call
        result = (*hold)(call->rest, current->span, parser);
        break;
      }
    }
    if (call->head.text() == "fail") {
      if (call->rest.size() != 1) return parse_fail(current->span, "usage: (fail <command>)");
      fails.push_back(current->span);
      // The address stays valid after call goes out of scope, because rest is a view of the items
      // of the current form and not a copy.
      current = &call->rest[0];
      continue;
    }
    result = parse_one_command(parser, *current, *call);
    break;
  }
  // A parse error inside a fail form is returned unchanged: fail wraps a parsed command and does
  // not turn a syntax error into an expected failure.
  if (!result) return result;
  // Spans were collected from the outside in, so wrapping runs backwards to restore the nesting.
  // For two nested forms, fails is [outer, inner]: i = 1 wraps the command with the inner span,
  // then i = 0 wraps that with the outer one. The comparison happens before the decrement, so the
  // unsigned index is never used below 0.
  for (std::size_t i = fails.size(); i-- > 0;) {
    // An extension can return no command or several, and neither fits into one fail. After the
    // first wrapping the list holds exactly one command, so only the innermost fail can hit this
    // error.
    if (result->size() != 1)
      return parse_fail(fails[i], "fail must wrap exactly one command, but its form gives " +
                                      std::to_string(result->size()));
    // The command has to be moved out before clear(), which destroys the element it is stored in.
    Command inner = std::move((*result)[0]);
    result->clear();
    result->push_back(FailCommand{fails[i], std::make_unique<Command>(std::move(inner))});
  }
  return result;
}

// Reads the entire text into forms before parsing any of them, so a reading error is reported even
// if an earlier form would also fail to parse. The result is all or nothing: the first error
// discards the commands already gathered.
std::expected<std::vector<Command>, ParseError> parse_program(ProgramParser& parser, std::optional<std::string> file_name,
                                                              std::string_view text) {
  auto source = make_source_file(std::move(file_name), text);
  auto sexps = read_sexps(source);
  if (!sexps) return std::unexpected(std::move(sexps.error()));
  std::vector<Command> out;
  for (const SExpression& form : *sexps) {
    // The same parser object serves each form in source order, so a change that an extension makes
    // to it while one form is parsed is visible to the forms after it.
    auto cmds = parse_command(parser, form);
    if (!cmds) return std::unexpected(std::move(cmds.error()));
    for (Command& c : *cmds) out.push_back(std::move(c));
  }
  return out;
}

}  // namespace talvoro::egraph
