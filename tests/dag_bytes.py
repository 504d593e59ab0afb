"""Hand-made expression-DAG bytes ("TVOD") and pool files ("TVOP") for the tests: a header,
records in the file encoding, and for DAG bytes the trailer of root indices."""
import struct

# Predicate kinds as the files number them.
FILE_PREDICATE = {"eq": 0, "ne": 1, "lt": 2, "le": 3, "gt": 4, "ge": 5, "and": 6, "or": 7, "not": 8,
                  "true": 9, "false": 10}


def u8(v):
    return struct.pack("<B", v)


def u32(v):
    return struct.pack("<I", v)


def text(s):
    b = s.encode() if isinstance(s, str) else s
    return u32(len(b)) + b


def ids(xs):
    return u32(len(xs)) + b"".join(u32(x) for x in xs)


def symbol(name, domain=0, commutative=1, version=5):
    return u8(0) + u8(domain) + (u8(commutative) if version >= 4 else b"") + text(name)


def integer(value):
    return u8(1) + text(str(value))


def rational(numerator, denominator):
    return u8(2) + text(str(numerator)) + text(str(denominator))


def float_(prec, hex_text):
    return u8(3) + u32(prec) + text(hex_text)


def add(*children):
    return u8(4) + ids(children)


def mul(*children):
    return u8(5) + ids(children)


def pow_(base, exp):
    return u8(6) + u32(base) + u32(exp)


def func(name, *args):
    return u8(7) + text(name) + ids(args)


def piecewise(branches, default):
    return u8(8) + u32(len(branches)) + b"".join(u32(c) + u32(v) for c, v in branches) + u32(default)


def predicate(kind, *args):
    return u8(9) + u8(FILE_PREDICATE[kind]) + ids(args)


def forall(var, body):
    return u8(10) + u32(var) + u32(body)


def exists(var, body):
    return u8(11) + u32(var) + u32(body)


def big_o(arg):
    return u8(12) + u32(arg)


def root_sum(poly, var, body):
    return u8(13) + u32(poly) + u32(var) + u32(body)


def header(magic, count, version=5):
    return magic + u32(version) + u32(0) + struct.pack("<Q", count)


def dag(records, roots, version=5):
    """DAG bytes of the records (in order) naming the roots by record index."""
    return header(b"TVOD", len(records), version) + b"".join(records) + u32(len(roots)) + b"".join(u32(r) for r in roots)


def pool_file(records, version=5):
    return header(b"TVOP", len(records), version) + b"".join(records)
