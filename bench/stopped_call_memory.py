"""The address space a stopped call leaves mapped, and the room it leaves for later calls.

Each case runs in a child interpreter: large calls stopped by a wall budget (one on the main
thread, or several on threads at once) under no limit or a 4 GiB one, after which the limit is
lowered to 256 MiB and a small call is made. Prints, per case, the MiB mapped after the import,
after the stopped calls, and whether the small call answered (target: it does, and the mapped
size after the calls stays within 150 MiB of the import's).

    PYTHONPATH=build/python python3 bench/stopped_call_memory.py
"""
import json
import subprocess
import sys

CHILD = r"""
import gc, json, resource, sys, threading
case, threads, before = sys.argv[1], int(sys.argv[2]), sys.argv[3]
if before == "4GiB":
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
import talvoro as t
def mapped():
    return int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize() >> 20
start = mapped()
def call():
    p = t.ExprPool()
    x = p.symbol("x")
    t.push_budget(wall_ms=3000)
    try:
        if case == "integral":
            e = x
            for _ in range(15):
                e = (e + 1) ** 2
            t.integrate(e, x)
        elif case == "series":
            b, c, d, e = (p.symbol(v) for v in "bcde")
            t.series(t.exp((1 + b + c + d + e) * x), x, p.integer(0), 200)
        else:
            t.resultant((x + 1) ** 3000 - x ** 7 - 2, x ** 2500 + 3 * x - 1, x)
    except Exception:
        pass
    finally:
        t.pop_budget()
if threads == 0:
    call()
else:
    ts = [threading.Thread(target=call) for _ in range(threads)]
    for th in ts: th.start()
    for th in ts: th.join()
gc.collect()
after = mapped()
resource.setrlimit(resource.RLIMIT_AS, (256 << 20, 256 << 20))
p = t.ExprPool()
x = p.symbol("x")
try:
    small = str(t.resultant(x**2 - 2, x - 3, x).value) == "7"
except Exception as err:
    small = type(err).__name__ + ": " + str(err)[:400]
print(json.dumps([start, after, small]))
"""

if __name__ == "__main__":
    print(f"{'case':10s} {'threads':>7s} {'limit':>8s} {'import':>7s} {'stopped':>8s}  small call under 256 MiB")
    for case in ("integral", "series", "resultant"):
        for threads in (0, 3):
            for before in ("none", "4GiB"):
                child = subprocess.run([sys.executable, "-c", CHILD, case, str(threads), before], capture_output=True,
                                       text=True, timeout=600)
                if child.returncode != 0:
                    print(f"{case:10s} {threads:7d} {before:>8s}  ended by signal {-child.returncode}")
                    continue
                start, after, small = json.loads(child.stdout.strip().splitlines()[-1])
                print(f"{case:10s} {threads:7d} {before:>8s} {start:7d} {after:8d}  {'answered' if small is True else small}")
