"""One question, one answer: seeded questions of the tiny-constant, float-gap and closed-point
families asked in fresh interpreters in several ways, whose answers must all be the same.

Each question (a limit, a series, a definite integral or a sum of a family case) is asked
  - alone, as the first question of a fresh interpreter (the first `alone` questions);
  - twice over, all questions in order, in one interpreter;
  - after heavy calls in the same pool (a limit of a degree-3000 binomial, a long series and a
    definite integral), all questions in the reverse order, in another;
  - each in a new pool of its own, built again by its family, in a third;
  - built another way in a new pool, in a fourth: every rational p/q written p·q⁻¹, every sum
    and product made from its operands in the reverse order (so that its nodes are made in
    another order), and the operands themselves made last to first.
The answers are the same when all are refusals with one error code, or all values equal as
numbers (at 200 digits in mpmath, to 25 digits, at a generic point of the variables a value still holds), or
all the same text where mpmath cannot read them.

    PYTHONPATH=build/python python3 tests/repeat_answer_family.py [count] [seed…]
"""
import json
import os
import subprocess
import sys

import mpmath

import talvoro as t
import closed_point_family as cpf
import float_gap_family as fgf
import tiny_constant_family as tcf
from mp_eval import mp_value

HERE = os.path.dirname(os.path.abspath(__file__))
DOMAINS = {"x": t.Domain.Real, "k": t.Domain.Integer, "n": t.Domain.Integer, "pi": t.Domain.Real}
ERRORS = (t.LimitError, t.SeriesError, t.IntegrationError, t.SumError, t.BudgetExceededError)
CALLS = {"limit": t.limit, "series": t.series, "integrate_definite": t.integrate_definite, "sum_definite": t.sum_definite}


class _Asked(Exception):
    def __init__(self, name, args):
        super().__init__(name)
        self.name, self.args_ = name, args


def _captured(call):
    """(entry name, arguments) of the one call that `call` makes to an entry point."""
    saved = {name: getattr(t, name) for name in CALLS}

    def recorder(name):
        def record(*args):
            raise _Asked(name, args)
        return record
    for name in CALLS:
        setattr(t, name, recorder(name))
    try:
        call()
    except _Asked as asked:
        return asked.name, asked.args_
    finally:
        for name, f in saved.items():
            setattr(t, name, f)
    raise AssertionError("the case asked nothing")


def questions(p, count, seed):
    """(label, entry, args): count questions of each family, built in the pool p."""
    out = []
    for i, case in enumerate(tcf.cases(p, count, seed)):
        call, _ = tcf._call(case, p)
        out.append((f"tiny {i}: {tcf._show(case)}",) + _captured(call))
    for i, (label, e, x, point, control, k) in enumerate(fgf.cases(p, count, seed)):
        out.append((f"float gap {i}: {label}", "limit", (e, x, fgf._rational(p, point))))
    for i, (op, label, e, x, point, plain, direction, decidable) in enumerate(cpf.point_cases(p, count, seed)):
        out.append((f"closed point {i}: {label}",) + (("limit", (e, x, point, direction)) if op == "limit"
                                                      else ("series", (e, x, point, 3))))
    for i, (op, label, e, v, u, shape, defined, decidable, (zero, one, three)) in enumerate(
            cpf.constant_cases(p, count, seed)):
        args = {"limit": ("limit", (e, v, one)), "series": ("series", (e, v, one, 3)),
                "sum": ("sum_definite", (e, v, zero, three)), "integral": ("integrate_definite", (e, v, zero, one))}[op]
        out.append((f"closed constant {i}: {label}",) + args)
    return out


def rebuilt(e, p):
    """e made again in the pool p another way: p/q as p·q⁻¹, sums and products from their
    operands in the reverse order, the operands made last to first."""
    node = e.node()
    tag = node[0]
    if tag == "integer":
        return p.integer(int(node[1]))
    if tag == "rational":
        return p.integer(int(node[1])) * p.integer(int(node[2])) ** -1
    if tag == "float":
        return p.float(float(node[1]))
    if tag == "symbol":
        if node[1] == "I":
            return p.imaginary_unit()
        if node[1] == "∞":
            return p.pos_infinity()
        return p.symbol(node[1], DOMAINS[node[1]])
    if tag in ("add", "mul"):
        parts = [rebuilt(a, p) for a in reversed(node[1])]
        out = parts[0]
        for q in parts[1:]:
            out = out + q if tag == "add" else q * out
        return out
    if tag == "pow":
        exponent = rebuilt(node[2], p)
        return rebuilt(node[1], p) ** exponent
    if tag == "func":
        args = [rebuilt(a, p) for a in reversed(node[2])][::-1]
        return p.func(node[1], args)
    raise AssertionError(f"a node this walk does not make again: {node!r}")


def _rebuilt_args(args, p):
    return tuple(rebuilt(a, p) if isinstance(a, t.Expr) else a for a in args)


def answer(entry, args):
    """The answer as JSON-ready data: ["refused", code] or ["value", text, [re, im] or None]."""
    try:
        got = CALLS[entry](*args)
    except ERRORS as err:
        return ["refused", err.code]
    value = got.truncated() if entry == "series" else got.value
    try:
        # (the families' constants are 10⁻¹²⁰ from their poles at most: 200 digits tell them apart)
        with mpmath.workdps(200):
            # (a generic point of the variables a value may still hold: a series in x, a sum to n;
            # read at the same 200 digits, so that the point of a series, however it is written,
            # gives the same x: at 15 digits 3⁻¹·e^(log 3) and e^(log 3)·3⁻¹ round apart)
            env = {"x": mpmath.mpf(1) / 7 + (mp_value(args[2]) if entry == "series" else 0), "n": mpmath.mpf(5),
                   "k": mpmath.mpf(3)}
            v = mpmath.mpmathify(mp_value(value, env))
            number = [mpmath.nstr(mpmath.re(v), 30), mpmath.nstr(mpmath.im(v), 30)]
    except (ZeroDivisionError, ValueError, KeyError, TypeError, AssertionError, OverflowError):
        number = None
    return ["value", str(value), number]


def _heavy(p):
    x = p.symbol("x", t.Domain.Real)
    t.limit(((x + 1) ** 3000 - x ** 3000) / x ** 2999, x, p.pos_infinity())
    t.series(t.exp(t.sin(x)) / (1 - x), x, p.integer(0), 40)
    t.integrate_definite(x ** 3 / (x ** 4 + 5 * x + 1), x, p.integer(0), p.integer(2))


def run_mode(mode, count, seed, indices):
    """In this interpreter: {index: [answer, …]} of the questions at `indices`, asked the way
    `mode` names."""
    out = {}
    if mode in ("alone", "twice"):
        p = t.ExprPool()
        qs = questions(p, count, seed)
        for _ in range(2 if mode == "twice" else 1):
            for i in indices:
                out.setdefault(i, []).append(answer(qs[i][1], qs[i][2]))
    elif mode == "heavy":
        p = t.ExprPool()
        qs = questions(p, count, seed)
        _heavy(p)
        for i in reversed(indices):
            out[i] = [answer(qs[i][1], qs[i][2])]
    elif mode == "new pool":
        for i in indices:
            q = questions(t.ExprPool(), count, seed)[i]
            out[i] = [answer(q[1], q[2])]
    elif mode == "rebuilt":
        qs = questions(t.ExprPool(), count, seed)
        for i in indices:
            p2 = t.ExprPool()
            out[i] = [answer(qs[i][1], _rebuilt_args(qs[i][2], p2))]
    return out


def child(mode, count, seed, indices):
    code = ("import json, sys; sys.path.insert(0, %r); import repeat_answer_family as f; "
            "print(json.dumps(f.run_mode(%r, %d, %d, %r)))") % (HERE, mode, count, seed, list(indices))
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=3600)
    if r.returncode != 0:
        raise AssertionError(f"the child ({mode}) ended with {r.returncode}: {r.stderr[-2000:]}")
    return {int(k): v for k, v in json.loads(r.stdout.strip().splitlines()[-1]).items()}


def same(answers):
    kinds = {a[0] for a in answers}
    if len(kinds) != 1:
        return False
    if kinds == {"refused"}:
        return len({a[1] for a in answers}) == 1
    numbers = [a[2] for a in answers]
    if all(n is not None for n in numbers):
        with mpmath.workdps(40):
            vs = [mpmath.mpc(mpmath.mpf(n[0]), mpmath.mpf(n[1])) for n in numbers]
            return all(abs(v - vs[0]) <= mpmath.mpf(10) ** -25 * (1 + abs(vs[0])) for v in vs)
    return len({a[1] for a in answers}) == 1


def verdicts(count, seed, alone=None):
    """("same" | "differs", detail) per question."""
    labels = [q[0] for q in questions(t.ExprPool(), count, seed)]
    everything = range(len(labels))
    seen = {i: [] for i in everything}
    for mode in ("twice", "heavy", "new pool", "rebuilt"):
        for i, a in child(mode, count, seed, everything).items():
            seen[i] += [(mode, x) for x in a]
    for i in list(everything)[: len(labels) if alone is None else alone]:
        seen[i] += [("alone", x) for x in child("alone", count, seed, [i])[i]]
    for i in everything:
        answers = [a for _, a in seen[i]]
        ok = same(answers)
        yield ("same" if ok else "differs"), f"{labels[i]}: {seen[i] if not ok else answers[0]}"


def main(argv):
    count = int(argv[1]) if len(argv) > 1 else 10
    for seed in [int(s) for s in argv[2:]] or [1]:
        tally = {"same": 0, "differs": 0}
        shown = []
        for verdict, detail in verdicts(count, seed, alone=min(8, 4 * count)):
            tally[verdict] += 1
            if verdict == "differs":
                shown.append(detail)
        print(f"seed {seed}: " + ", ".join(f"{k} {v}" for k, v in tally.items()), flush=True)
        for d in shown[:10]:
            print("   differs:", d[:600])


if __name__ == "__main__":
    main(sys.argv)
