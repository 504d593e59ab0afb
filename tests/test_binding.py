"""The binding layer, through the test-only module _talvoro_bindtest (built beside the package)
for the paths that the module's own functions do not reach yet."""
import gc
import sys
import threading
import weakref

import pytest

bt = pytest.importorskip("_talvoro_bindtest", exc_type=ModuleNotFoundError)
classes = bt.exception_accessors()


# ---------------------------------------------------------------- argument parsing

def test_arguments_by_position_and_keyword():
    assert bt.parse(1, c=3) == {"a": 1, "c": 3}
    assert bt.parse(1, 2, c=3, d=4) == {"a": 1, "b": 2, "c": 3, "d": 4}
    assert bt.parse(c=3, a=1, b=None) == {"a": 1, "b": None, "c": 3}
    # Keyword names that are equal but not the interned object.
    key = "".join(["a"])
    assert bt.parse(**{key: 1, "c": 2}) == {"a": 1, "c": 2}
    assert bt.parse.__text_signature__ == "(a, b=None, *, c, d=None)"
    assert bt.parse.__doc__ == "Echoes its arguments."


@pytest.mark.parametrize("call, message", [
    (lambda: bt.parse(1, 2, 3, c=4), "parse() takes from 1 to 2 positional arguments but 3 were given"),
    (lambda: bt.required(1, 2, 3, 4), "required() takes 3 positional arguments but 4 were given"),
    (lambda: bt.parse(1, e=5, c=3), "parse() got an unexpected keyword argument 'e'"),
    (lambda: bt.parse(1, a=2, c=3), "parse() got multiple values for argument 'a'"),
    (lambda: bt.parse(c=3), "parse() missing 1 required positional argument: 'a'"),
    (lambda: bt.parse(1), "parse() missing 1 required keyword argument: 'c'"),
    (lambda: bt.required(), "required() missing 3 required positional arguments: 'a', 'b', and 'c'"),
    (lambda: bt.required(1), "required() missing 2 required positional arguments: 'b' and 'c'"),
    (lambda: bt.required(b=1), "required() missing 2 required positional arguments: 'a' and 'c'"),
    (lambda: bt.noargs(1), "noargs() takes no arguments (1 given)"),
    (lambda: bt.noargs(x=1), "noargs() takes no keyword arguments"),
    (lambda: bt.make_holder("x").text(1, 2), "Holder.text() takes from 0 to 1 positional arguments but 2 were given"),
    (lambda: bt.make_holder("x").text(lower=True), "Holder.text() got an unexpected keyword argument 'lower'"),
])
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


# ---------------------------------------------------------------- typed extraction

class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


@pytest.mark.parametrize("fn, value, expected", [
    (bt.take_bool, True, True),
    (bt.take_i64, -2**63, -2**63),
    (bt.take_i64, Index(7), 7),
    (bt.take_u64, 2**64 - 1, 2**64 - 1),
    (bt.take_u64, Index(5), 5),
    (bt.take_u32, 2**32 - 1, 2**32 - 1),
    (bt.take_u32, Index(3), 3),
    (bt.take_f64, 2, 2.0),
    (bt.take_str, "ünï", "ünï"),
    (bt.take_str_list, ("a", "b"), ["a", "b"]),
    (bt.take_str_list, [], []),
])
def test_extraction(fn, value, expected):
    result = fn(value)
    assert result == expected and type(result) is type(expected)


@pytest.mark.parametrize("fn, value, error, message", [
    (bt.take_bool, 1, TypeError, "argument 'value': 'int' object cannot be converted to 'PyBool'"),
    (bt.take_str, 1.5, TypeError, "argument 'value': 'float' object cannot be converted to 'PyString'"),
    (bt.take_str_list, "ab", TypeError, "argument 'value': Can't extract `str` to `Vec`"),
    (bt.take_str_list, 5, TypeError, "argument 'value': 'int' object cannot be converted to 'Sequence'"),
    (bt.take_str_list, ["a", 2], TypeError, "argument 'value': 'int' object cannot be converted to 'PyString'"),
    (bt.take_u32, -1, OverflowError, "number too small to fit in target type"),
    (bt.take_u32, 2**32, OverflowError, "number too large to fit in target type"),
    (bt.take_u32, "3", TypeError, "argument 'value': 'str' object cannot be interpreted as an integer"),
    (bt.take_u64, -1, OverflowError, None),
    (bt.take_u64, 2**64, OverflowError, None),
    (bt.take_u32, 2**64, OverflowError, None),
    (bt.take_i64, 2**63, OverflowError, None),
    (bt.take_f64, "x", TypeError, "argument 'value': must be real number, not str"),
    (bt.take_pair, [1, 2], TypeError, "'list' object cannot be converted to 'PyTuple'"),
    (bt.take_pair, (1, 2, 3), TypeError, "expected a tuple of length 2, got one of length 3"),
])
def test_extraction_errors(fn, value, error, message):
    with pytest.raises(error) as info:
        fn(value)
    assert type(info.value) is error  # other classes pass unchanged, without the prefix
    if message is not None:
        assert str(info.value) == message


def test_optional_parameters_treat_none_as_absent():
    assert bt.take_optional_u32() is None
    assert bt.take_optional_u32(None) is None
    assert bt.take_optional_u32(value=4) == 4
    assert bt.take_pair((1, 2)) == (2, 1)


def test_prefixing_keeps_the_cause_and_spares_subclasses():
    cause = KeyError("inner")

    class Bad:
        def __index__(self):
            raise TypeError("no index") from cause

    with pytest.raises(TypeError) as info:
        bt.take_u64(Bad())
    assert str(info.value) == "argument 'value': no index"
    assert info.value.__cause__ is cause

    class MyTypeError(TypeError):
        pass

    class Worse:
        def __index__(self):
            raise MyTypeError("mine")

    with pytest.raises(MyTypeError, match="^mine$"):
        bt.take_u64(Worse())


def test_sequence_items_made_on_demand():
    class Squares:
        def __len__(self):
            return 3

        def __getitem__(self, i):
            if i >= 3:
                raise IndexError(i)
            return str(i * i)

    assert bt.take_str_list(Squares()) == ["0", "1", "4"]


# ---------------------------------------------------------------- classes

def test_class_without_constructor():
    with pytest.raises(TypeError, match="^No constructor defined$"):
        bt.NoCtor()
    assert bt.NoCtor.__module__ == "_talvoro_bindtest"


def test_class_with_constructor():
    assert bt.Counter().value() == 0
    assert bt.Counter(5).value() == 5 and bt.Counter(start=7).value() == 7
    assert bt.Counter.__text_signature__ == "(start=0)"
    assert bt.Counter.__doc__ is None
    with pytest.raises(TypeError, match=r"^Counter\(\) takes from 0 to 1 positional arguments but 2 were given$"):
        bt.Counter(1, 2)
    with pytest.raises(TypeError, match=r"^Counter\(\) got an unexpected keyword argument 'stop'$"):
        bt.Counter(stop=1)
    with pytest.raises(TypeError, match=r"^Counter\(\) got multiple values for argument 'start'$"):
        bt.Counter(1, start=1)
    with pytest.raises(TypeError, match=r"^argument 'start': 'str' object cannot be interpreted as an integer$"):
        bt.Counter("1")
    with pytest.raises(TypeError, match=r"^Counter.value\(\) takes no arguments \(1 given\)$"):
        bt.Counter().value(1)


def test_instances_hold_cpp_values():
    h = bt.make_holder("abc")
    assert type(h) is bt.Holder
    assert h.text() == "abc" and h.text(upper=True) == "ABC"
    assert bt.holder_len(h) == 3
    with pytest.raises(TypeError, match=r"^argument 'holder': 'int' object cannot be converted to 'Holder'$"):
        bt.holder_len(1)
    with pytest.raises(TypeError, match="^No constructor defined$"):
        bt.Holder()
    assert bt.Holder.text.__text_signature__ == "($self, upper=False)"


def test_instances_release_their_class():
    cls = bt.Holder
    before = sys.getrefcount(cls)
    holders = [bt.make_holder(str(i)) for i in range(10)]
    with_holders = sys.getrefcount(cls)
    del holders
    after = sys.getrefcount(cls)
    assert (with_holders, after) == (before + 10, before)


# ---------------------------------------------------------------- the guard

def test_fatal_assertion_becomes_an_exception():
    with pytest.raises(Exception) as info:
        bt.fatal("ExprPool: ExprId out of range")
    e = info.value
    assert type(e).__name__ == "FatalAssertionError" and type(e).__module__ == "talvoro"
    assert str(e) == "ExprPool: ExprId out of range"
    # The module keeps working.
    assert bt.parse(1, c=2) == {"a": 1, "c": 2}


def test_cpp_exceptions_become_python_exceptions():
    with pytest.raises(MemoryError):
        bt.throw("bad_alloc")
    fatal_class = None
    for kind, text in [("runtime_error", "something broke"), ("int", "unknown type")]:
        with pytest.raises(Exception) as info:
            bt.throw(kind)
        assert type(info.value).__name__ == "FatalAssertionError"
        assert text in str(info.value)
        fatal_class = fatal_class or type(info.value)
        assert type(info.value) is fatal_class


# ---------------------------------------------------------------- core errors

def test_core_error_text_and_attributes():
    cls = classes["PoolError"]
    with pytest.raises(cls) as info:
        bt.core_error(cls, "E-POOL-002", "line one\nline two", "do this")
    e = info.value
    assert type(e) is cls
    assert str(e) == "[E-POOL-002] line one\nline two\nRemediation: do this"
    assert e.args == (str(e),)
    assert (e.code, e.remediation, e.span) == ("E-POOL-002", "do this", None)
    assert {"code", "remediation", "span"} <= set(vars(e))


@pytest.mark.parametrize("remediation, text", [
    (None, "[E-IO-001] cannot open"),
    ("", "[E-IO-001] cannot open"),
])
def test_core_error_single_line(remediation, text):
    with pytest.raises(ValueError) as info:
        bt.core_error(classes["TalvoroError"], "E-IO-001", "cannot open", remediation)
    assert str(info.value) == text
    assert info.value.remediation == remediation
    assert info.value.span is None


def test_core_error_skips_refused_attributes():
    class Refusing(ValueError):
        def __setattr__(self, name, value):
            if name == "remediation":
                raise AttributeError(name)
            super().__setattr__(name, value)

    with pytest.raises(Refusing) as info:
        bt.core_error(Refusing, "E-X-001", "msg", "fix")
    assert info.value.code == "E-X-001" and info.value.span is None
    assert not hasattr(info.value, "remediation")


def test_depth_error():
    with pytest.raises(classes["DepthLimitError"]) as info:
        bt.depth_error(3000, 2048)
    first, second = str(info.value).split("\n")
    assert first == ("[E-DEPTH-001] expression nesting depth 3000 exceeds the limit of 2048; "
                     "recursing over it would overflow the stack")
    assert second == "Remediation: " + info.value.remediation
    assert info.value.remediation.startswith("rebuild the expression with less nesting")
    assert info.value.code == "E-DEPTH-001"


def test_err_with_code_always_has_two_lines():
    with pytest.raises(classes["TalvoroError"]) as info:
        bt.err_with_code("E-RESIDUE-001", "pole of order 0", "")
    assert str(info.value) == "[E-RESIDUE-001] pole of order 0\nRemediation: "
    assert type(info.value) is classes["TalvoroError"]


@pytest.mark.parametrize("without_gil", [False, True])
def test_pool_error(without_gil):
    message = "[E-POOL-001] f(): `b` belongs to a different ExprPool than `a`"
    with pytest.raises(classes["PoolError"]) as info:
        bt.pool_error(message, without_gil)
    e = info.value
    assert str(e) == message
    assert e.code == "E-POOL-001" and e.span is None
    assert e.remediation == ("build every argument from one ExprPool; an expression's id only has "
                             "meaning inside the pool that interned it")


# ---------------------------------------------------------------- the interpreter lock

def test_long_calls_release_the_interpreter_lock():
    def other_thread_progress(release):
        ticks = 0
        stop = threading.Event()

        def count():
            nonlocal ticks
            while not stop.is_set():
                ticks += 1

        t = threading.Thread(target=count)
        t.start()
        try:
            before = ticks
            bt.sleep(300, release)
            return ticks - before
        finally:
            stop.set()
            t.join()

    assert other_thread_progress(True) > 0


def test_references_dropped_without_the_lock_are_released_later():
    class Probe:
        pass

    p = Probe()
    alive = weakref.ref(p)
    bt.drop_on_thread(p)  # the worker thread gives up its reference without the lock
    del p
    gc.collect()
    assert alive() is not None  # the deferred release has not run yet
    bt.noargs()  # the next entry applies it
    gc.collect()
    assert alive() is None


def test_references_dropped_on_other_threads_wait_for_the_lock_after_a_sub_interpreter_existed():
    # Creating a sub-interpreter turns the interpreter's own "does this thread hold the lock"
    # test into a constant yes; the worker thread must still defer its release.
    interpreters = pytest.importorskip("_xxsubinterpreters")
    interpreters.destroy(interpreters.create())
    test_references_dropped_without_the_lock_are_released_later()


def test_guard_expr_depth_passes_the_limit_and_refuses_beyond():
    assert bt.guard_depth(2048) is None
    with pytest.raises(classes["DepthLimitError"]) as info:
        bt.guard_depth(2049)
    assert info.value.code == "E-DEPTH-001"
    assert str(info.value).startswith("[E-DEPTH-001] expression nesting depth 2049 exceeds the limit of 2048")


def test_domain_error_converter_prefers_a_parked_budget_stop_for_its_variant_only():
    cls = classes["FiniteFieldError"]
    plain = bt.domain_error(cls, "E-GFQ-005", "E-GFQ-012", False)
    assert type(plain) is cls and plain.code == "E-GFQ-005" and str(plain) == "[E-GFQ-005] a domain failure"
    # Another variant leaves a parked stop in its slot ...
    other = bt.domain_error(cls, "E-GFQ-005", "E-GFQ-012", True)
    assert type(other) is cls
    # ... which the parking variant then raises in its place, emptying the slot.
    parked = bt.domain_error(cls, "E-GFQ-012", "E-GFQ-012", False)
    assert type(parked) is classes["BudgetExceededError"] and parked.code == "E-BUDGET-003"
    assert type(bt.domain_error(cls, "E-GFQ-012", "E-GFQ-012", False)) is cls
    assert bt.take_parked_budget_error(False) is None
    # A converter without a parking variant never reads the slot.
    assert type(bt.domain_error(cls, "E-GFQ-012", "", True)) is cls
    assert type(bt.take_parked_budget_error(False)) is classes["BudgetExceededError"]
