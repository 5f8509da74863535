#!/usr/bin/env python3
"""Samples a soaking service until its last poll, then reports.

    soak_watch.py --pid PID --log FILE --db FILE
                  [--interval S] [--csv FILE]

Every S seconds (default 10): the polls done so far (the "Parsed" lines of
the log), the service's resident size (VmRSS) and peak (VmHWM), its
threads, its open descriptors, the database's bytes in use (pages minus
free pages) and its row counts, read through a read-only connection. Stops
after the sample that follows "soak: done" in the log, then prints a table
(about ten rows) and a summary of what happened after the warm-up (the
first 1,000 polls: 48 hours of station prices fill up in 576):
    SOAK rss_mb=<first>..<last> (min..max) fds=<min>..<max> threads=<min>..<max>
         station_prices_max=<n> bound=<n> db_bytes_per_poll=<n> aggregate_rows_per_poll=<n>
         bytes_per_aggregate_row=<n>
"""
import argparse
import os
import re
import sqlite3
import sys
import time

WARM_UP_POLLS = 1000


def status(pid):
    out = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            k, _, v = line.partition(":")
            if k in ("VmRSS", "VmHWM", "Threads"):
                out[k] = int(v.split()[0])
    return out


def polls_done(log_path):
    """Polls so far, whether the last one is done, the most stations parsed."""
    n, done, stations = 0, False, 0
    with open(log_path, "r", encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.search(r" Parsed (\d+) stations", line)
            if m:
                n += 1
                stations = max(stations, int(m.group(1)))
            elif "soak: done" in line:
                done = True
    return n, done, stations


def db_figures(path):
    con = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=10)
    try:
        q = lambda sql: con.execute(sql).fetchone()[0]
        page = q("PRAGMA page_size")
        used = (q("PRAGMA page_count") - q("PRAGMA freelist_count")) * page
        return {
            "db_bytes": used,
            "snapshots": q("SELECT COUNT(*) FROM snapshots"),
            "regions": q("SELECT COUNT(*) FROM region_snapshots"),
            "prices": q("SELECT COUNT(*) FROM station_prices"),
        }
    finally:
        con.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pid", type=int, required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--db", required=True)
    ap.add_argument("--interval", type=float, default=10.0)
    ap.add_argument("--csv")
    a = ap.parse_args()

    samples = []
    start = time.monotonic()
    csv = open(a.csv, "w") if a.csv else None
    cols = ["seconds", "polls", "rss_kb", "hwm_kb", "threads", "fds", "db_bytes", "snapshots", "regions", "prices"]
    if csv:
        csv.write(",".join(cols) + "\n")
    while True:
        try:
            polls, done, stations = polls_done(a.log)
            st = status(a.pid)
            fds = len(os.listdir("/proc/%d/fd" % a.pid))
            db = db_figures(a.db)
        except (OSError, sqlite3.Error) as e:
            print("soak_watch: the service is gone or unreadable: %s" % e, file=sys.stderr)
            return 1
        s = {"seconds": round(time.monotonic() - start), "polls": polls, "rss_kb": st["VmRSS"],
             "hwm_kb": st["VmHWM"], "threads": st["Threads"], "fds": fds, "stations": stations}
        s.update(db)
        samples.append(s)
        if csv:
            csv.write(",".join(str(s[c]) for c in cols) + "\n")
            csv.flush()
        if done:
            break
        time.sleep(a.interval)

    step = max(1, len(samples) // 10)
    shown = samples[::step]
    if shown[-1] is not samples[-1]:
        shown.append(samples[-1])
    print("%8s %7s %9s %7s %6s %7s %8s %9s %10s %10s" % (
        "seconds", "polls", "sim_days", "rss_MB", "fds", "threads", "db_MB", "snapshots", "regions", "prices"))
    for s in shown:
        print("%8d %7d %9.1f %7.1f %6d %7d %8.1f %9d %10d %10d" % (
            s["seconds"], s["polls"], s["polls"] * 300 / 86400.0, s["rss_kb"] / 1024.0, s["fds"], s["threads"],
            s["db_bytes"] / 1e6, s["snapshots"], s["regions"], s["prices"]))

    warm = [s for s in samples if s["polls"] >= WARM_UP_POLLS] or samples[-1:]
    first, last = warm[0], warm[-1]
    dpolls = max(1, last["polls"] - first["polls"])
    agg_rows = (last["snapshots"] + last["regions"]) - (first["snapshots"] + first["regions"])
    dbytes = last["db_bytes"] - first["db_bytes"]
    # At most one generation per 5 minutes over 48 hours, and the newest,
    # for each station (the parsed count: distinct addresses are no more).
    bound = (48 * 12 + 1) * max(s["stations"] for s in samples)
    print(("SOAK polls=%d sim_days=%.1f rss_mb=%.1f..%.1f (min %.1f max %.1f) peak_mb=%.1f fds=%d..%d threads=%d..%d "
           "station_prices_max=%d bound=%d db_bytes_per_poll=%d aggregate_rows_per_poll=%.1f "
           "bytes_per_aggregate_row=%.0f") % (
        samples[-1]["polls"], samples[-1]["polls"] * 300 / 86400.0,
        first["rss_kb"] / 1024.0, last["rss_kb"] / 1024.0,
        min(s["rss_kb"] for s in warm) / 1024.0, max(s["rss_kb"] for s in warm) / 1024.0,
        samples[-1]["hwm_kb"] / 1024.0,
        min(s["fds"] for s in warm), max(s["fds"] for s in warm),
        min(s["threads"] for s in warm), max(s["threads"] for s in warm),
        max(s["prices"] for s in samples), bound, dbytes // dpolls, agg_rows / dpolls,
        dbytes / agg_rows if agg_rows else 0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
