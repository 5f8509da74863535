#!/usr/bin/env python3
"""Times one poll of a starting service from the outside.

    watch_record.py --log FILE --db FILE --stamp TEXT [--rows N] [--timeout S]

Follows the service's log in a tight loop and, as soon as the line
"Parsed ... (last updated: STAMP)" appears, polls the database until the
generation's station_prices rows are all visible (they commit in one
transaction, so the count jumps from 0 to N). Without --rows, N is the
station count of the "Parsed" line (the sample feed's addresses are unique). Prints one line:
    RECORD fetch_to_parsed_ms=<ms> parsed_to_stored_ms=<ms> rows=<n> polls=<n>
Resolution: the log is read every 0.2 ms and the database every 0.5 ms; a
database poll that holds its shared lock at the very moment of the commit
can delay that commit by SQLite's first busy back-off step (1 ms).
"""
import argparse
import re
import sqlite3
import sys
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--log", required=True)
    ap.add_argument("--db", required=True)
    ap.add_argument("--stamp", required=True)
    ap.add_argument("--rows", type=int, default=0)
    ap.add_argument("--timeout", type=float, default=30.0)
    a = ap.parse_args()

    deadline = time.monotonic() + a.timeout
    parsed_marker = "(last updated: %s)" % a.stamp
    t_fetch = t_parsed = None
    buf = ""
    with open(a.log, "r", encoding="utf-8", errors="replace") as f:
        while t_parsed is None:
            chunk = f.read()
            now = time.monotonic()
            if chunk:
                buf += chunk
                lines = buf.split("\n")
                buf = lines.pop()
                for line in lines:
                    if t_fetch is None and "Fetching GeoJSON data from upstream..." in line:
                        t_fetch = now
                    if "Parsed " in line and parsed_marker in line:
                        t_parsed = now
                        m = re.search(r"Parsed (\d+) stations", line)
                        if not a.rows and m:
                            a.rows = int(m.group(1))
                    if "fetch error:" in line:
                        print("RECORD error=%r" % line.strip())
                        return 1
            if now > deadline:
                print("RECORD error='no Parsed line within %.0f s'" % a.timeout)
                return 1
            time.sleep(0.0002)

    conn = sqlite3.connect("file:%s?mode=ro" % a.db, uri=True, isolation_level=None, timeout=5.0)
    polls = 0
    rows = 0
    while True:
        rows = conn.execute("SELECT count(*) FROM station_prices WHERE generated_at = ?", (a.stamp,)).fetchone()[0]
        polls += 1
        now = time.monotonic()
        if rows >= a.rows:
            break
        if now > deadline:
            print("RECORD error='only %d of %d rows within %.0f s'" % (rows, a.rows, a.timeout))
            return 1
        time.sleep(0.0005)
    conn.close()
    fetch_ms = (t_parsed - t_fetch) * 1000 if t_fetch is not None else float("nan")
    print("RECORD fetch_to_parsed_ms=%.2f parsed_to_stored_ms=%.2f rows=%d polls=%d"
          % (fetch_ms, (now - t_parsed) * 1000, rows, polls))
    return 0


if __name__ == "__main__":
    sys.exit(main())
