#include "lib.hpp"

#include "ast/desugar.hpp"
#include "ast/remove_globals.hpp"
#include "typechecking.hpp"

namespace talvoro::egraph {

EGraph new_egraph() {
  EGraph e;
  e.type_info = new_type_environment();
  return e;
}

std::expected<std::vector<ResolvedCommand>, EngineError> front_end_commands(EGraph& egraph,
                                                                            std::optional<std::string> file_name,
                                                                            std::string_view text) {
  return catch_stops([&]() -> std::expected<std::vector<ResolvedCommand>, EngineError> {
    auto parsed = parse_program(egraph.parser, std::move(file_name), text);
    if (!parsed) return std::unexpected(EngineError::parse(std::move(parsed.error())));
    std::vector<ResolvedCommand> out;
    for (Command& command : *parsed) {
      std::vector<Command> one;
      one.push_back(std::move(command));
      auto core = desugar_commands(std::move(one), egraph.parser);
      if (!core) return std::unexpected(std::move(core.error()));
      for (const CoreCommand& c : *core) {
        auto checked = typecheck_command(egraph.type_info, egraph.parser.fresh, c);
        if (!checked) return std::unexpected(EngineError::type(std::move(checked.error())));
        for (ResolvedCommand& r : remove_globals_command(std::move(*checked), egraph.parser.fresh))
          out.push_back(std::move(r));
      }
    }
    return out;
  });
}

}  // namespace talvoro::egraph
