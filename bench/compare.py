"""Side-by-side timing of two whole commands.

The two commands run in turn, A B A B ..., after a few warm-up runs; each run
is timed from spawn to exit (wall clock). Machines drift, so the figure to
trust is the ratio: the median of the pairwise ratios A/B, with the medians
of A and B beside it.
"""

import os
import statistics
import time


def _run_once(argv, env, stdin_path="/dev/null"):
    devnull = os.open(os.devnull, os.O_WRONLY)
    stdin = os.open(stdin_path, os.O_RDONLY)
    try:
        start = time.perf_counter_ns()
        pid = os.posix_spawn(argv[0], argv, env,
                             file_actions=[(os.POSIX_SPAWN_DUP2, stdin, 0),
                                           (os.POSIX_SPAWN_DUP2, devnull, 1),
                                           (os.POSIX_SPAWN_DUP2, devnull, 2)])
        _, status = os.waitpid(pid, 0)
        elapsed = time.perf_counter_ns() - start
    finally:
        os.close(devnull)
        os.close(stdin)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise RuntimeError(f"{' '.join(argv)} exited with {code}")
    return elapsed / 1e6


def compare(a, b, runs=30, warmup=3):
    """a and b: (argv, env). Returns (median A ms, median B ms, median A/B)."""
    for _ in range(warmup):
        _run_once(*a)
        _run_once(*b)
    times_a, times_b, ratios = [], [], []
    for _ in range(runs):
        ta = _run_once(*a)
        tb = _run_once(*b)
        times_a.append(ta)
        times_b.append(tb)
        ratios.append(ta / tb)
    return statistics.median(times_a), statistics.median(times_b), statistics.median(ratios)
