#!/usr/bin/env python3
"""Checks the includes between the modules of core/src against the allowed layering.

Every directory of core/src is a module. A module may include the modules of every row above
its own in LAYERS, and, within its own row, only the modules listed for it there, so that the
direction of every dependency inside a row is written down. The check fails on

  - an include of a module that is not allowed (reported with file and line),
  - an include that is not rooted at core/src ("module/file.hpp"),
  - a directory of core/src that LAYERS does not list (add it to the row of its area),
  - a cycle between modules (which the table by itself already rules out; reported anyway,
    in case the table is edited into one).

The e-graph rule engine (egraph/) is a library of its own that includes nothing of core/: an
include there that names a module of core/src is reported too. Its headers are included rooted
at egraph/src ("lib.hpp", "sort/sort.hpp"), and only by the modules listed in EGRAPH_USERS (the
simplifier's bridge); such an include anywhere else is reported.

The bindings (py/src) and the tests may include any module and are not checked.
Usage: scripts/check_layers.py [core/src directory]
"""
from __future__ import annotations

import os
import re
import sys
from pathlib import Path

# The rows of the module table, top to bottom: module -> the modules of the same row it may
# include. `budget` sits below `kernel` in its row: the budget and cancellation checks depend
# on nothing else, so the pool's long operations (reading files, printing) can tick them.
LAYERS: list[dict[str, list[str]]] = [
    # pool, nodes, display, files, errors
    {"budget": [], "kernel": ["budget"]},
    # exact arithmetic and the FLINT bridge
    {"flint": [], "ball": ["flint"], "modular": ["flint"], "ntheory": ["flint", "ball", "modular"]},
    # polynomials and rational functions
    {"poly": []},
    # primitive functions and differentiation
    {"primitive": [], "diff": ["primitive"]},
    # numeric evaluation and native code
    {"numeric": [], "jit": ["numeric"], "emit": ["numeric"]},
    # simplifier and assumptions
    {"assume": [], "simplify": ["assume"]},
    # validated numerics
    {"validated": []},
    # matrices
    {"matrix": []},
    # series, limits and asymptotics (the limit core sits on series)
    {"series": [], "limit": ["series"]},
    # Groebner bases, ideals and differential algebra
    {"groebner": []},
    # integration: the dispatcher and its registration points sit lowest; the Risch code and
    # the algebraic-function integrator include them and register their entries there. The
    # finite and function fields sit in this row too, below the algebraic integrator, whose
    # torsion tests compute modulo primes in them.
    {"integrate": [], "risch": ["integrate"], "ffield": [], "algebraic": ["integrate", "risch", "ffield"]},
    # later areas; the proof export (logic) reruns summation for its certificates and writes the
    # text forms of group presentations; the character tables of groups take values in number fields;
    # summation computes in the holonomic coefficient fields;
    # real algebraic geometry reads logic formulas and writes its certificates with the Lean names
    {**{name: [] for name in (
        "holonomic", "sum", "solve", "ode", "transform", "prob", "logic",
        "cad", "nfield", "group", "lattice", "code", "theta")},
     "sum": ["holonomic"], "logic": ["group", "sum"], "cad": ["logic"], "prob": ["transform"],
     "group": ["nfield"], "code": ["group", "cad"]},
]

# The modules of core/src that may include the e-graph library's headers.
EGRAPH_USERS = {"simplify"}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCES = (".hpp", ".cpp", ".h", ".inc")


def allowed_table() -> dict[str, set[str]]:
    allowed: dict[str, set[str]] = {}
    above: set[str] = set()
    for row in LAYERS:
        for module, same_row in row.items():
            if module in allowed:
                raise SystemExit(f"check_layers: module '{module}' appears twice in LAYERS")
            unknown = [m for m in same_row if m not in row]
            if unknown:
                raise SystemExit(f"check_layers: '{module}' lists {unknown}, which are not in its row")
            allowed[module] = above | set(same_row)
        above |= set(row)
    return allowed


def find_cycle(edges: dict[str, set[str]]) -> list[str] | None:
    """A cycle of the module graph as a list of modules (first == last), or None."""
    state: dict[str, int] = {}  # 1 on the current path, 2 finished
    path: list[str] = []

    def visit(m: str) -> list[str] | None:
        state[m] = 1
        path.append(m)
        for n in sorted(edges.get(m, ())):
            if state.get(n) == 1:
                return path[path.index(n):] + [n]
            if n not in state and (c := visit(n)):
                return c
        path.pop()
        state[m] = 2
        return None

    for m in sorted(edges):
        if m not in state and (c := visit(m)):
            return c
    return None


def egraph_header(src: Path, target: str) -> bool:
    """The include names a header of the e-graph library (egraph/src) and no file of core/src."""
    egraph_src = src.parent.parent / "egraph" / "src"
    return (egraph_src / target).is_file() and not (src / target).is_file()


def check(src: Path) -> list[str]:
    allowed = allowed_table()
    problems: list[str] = []
    modules = sorted(p.name for p in src.iterdir() if p.is_dir())
    for m in modules:
        if m not in allowed:
            problems.append(
                f"core/src/{m}/: module '{m}' is not in the layer table of scripts/check_layers.py; "
                "add it to the row of its area")
    edges: dict[str, set[str]] = {m: set() for m in modules}
    for m in modules:
        for path in sorted((src / m).rglob("*")):
            if path.suffix not in SOURCES or not path.is_file():
                continue
            rel = os.path.relpath(path, src.parent.parent)
            for lineno, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = match.group(1)
                where = f"{rel}:{lineno}"
                if egraph_header(src, target):
                    if m not in EGRAPH_USERS:
                        problems.append(f'{where}: #include "{target}": module {m} may not include the e-graph '
                                        "library (egraph/)")
                    continue
                if "/" not in target:
                    problems.append(f'{where}: #include "{target}" is not rooted at core/src ("module/file.hpp")')
                    continue
                dep = target.split("/", 1)[0]
                if dep == m:
                    continue
                if dep not in allowed:
                    problems.append(f'{where}: #include "{target}": "{dep}" is not a module of core/src')
                    continue
                edges[m].add(dep)
                if m in allowed and dep not in allowed[m]:
                    problems.append(f'{where}: #include "{target}": module {m} may not include {dep}')
    cycle = find_cycle(edges)
    if cycle:
        problems.append("include cycle between modules: " + " -> ".join(cycle))
    return problems


def check_egraph(egraph: Path, core_src: Path) -> list[str]:
    """Includes of egraph/ (sources and tests) that reach into core/src."""
    problems: list[str] = []
    if not egraph.is_dir():
        return problems
    core_modules = {p.name for p in core_src.iterdir() if p.is_dir()}
    for path in sorted(egraph.rglob("*")):
        if path.suffix not in SOURCES or not path.is_file():
            continue
        rel = os.path.relpath(path, egraph.parent)
        for lineno, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if match and "/" in match.group(1) and match.group(1).split("/", 1)[0] in core_modules | {"core"}:
                problems.append(f'{rel}:{lineno}: #include "{match.group(1)}": egraph/ includes nothing of core/')
    return problems


def main() -> int:
    root = Path(__file__).resolve().parent.parent
    src = Path(sys.argv[1]) if len(sys.argv) > 1 else root / "core" / "src"
    problems = check(src) + check_egraph(src.parent.parent / "egraph", src)
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f"check_layers: {len(problems)} problem(s) in the includes of {src}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
