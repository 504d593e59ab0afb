"""Running a peer's timing in a child process with a cutoff, for the benchmark scripts of this
folder (which run it from here: `python3 bench/<script>.py` puts this folder on sys.path)."""
import multiprocessing as mp


def _child(q, measure):
    try:
        q.put(measure())
    except Exception as e:  # noqa: BLE001
        q.put(repr(e))


def run_with_cutoff(measure, cutoff):
    """measure() in a forked child: its float result, None when it ran past `cutoff` seconds (the
    child is killed), or the text of the exception it raised."""
    ctx = mp.get_context("fork")
    q = ctx.Queue()
    p = ctx.Process(target=_child, args=(q, measure))
    p.start()
    p.join(cutoff)
    if p.is_alive():
        p.kill()
        p.join()
        return None
    return q.get()
