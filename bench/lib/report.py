#!/usr/bin/env python3
"""Prints bench/run's tables from the files it wrote.

    report.py RESULTS.tsv [WEIGHTS.tsv] [SCALE.tsv] [VERSUS.tsv]

RESULTS.tsv, one figure a line, tab-separated:
    figure  service  baseline  unit  kind  target  note  [ratios]
ratios, when given, are the ratios of rounds that ran service and baseline
side by side (comma-separated): the ratio shown and judged is then their
median, with their spread (lowest to highest) beside it.
kind says how the target reads (ratio = service / baseline):
    ratio_ge X   ratio >= X              (throughput against a baseline)
    ratio_le X   ratio <= X              (time against a baseline)
    faster_ge X  baseline / service >= X (time, "X times faster")
    le X         service <= X, in unit   (a plain bound)
    info -       no target
An empty service or baseline is a figure that could not be measured.

VERSUS.tsv, when not empty: this build against an earlier one measured in
the same run, one figure a line:
    figure  this build  earlier build  unit  key  [round ratios]
"""
import math
import sys


def num(text):
    try:
        v = float(text)
        return v if math.isfinite(v) else None
    except (TypeError, ValueError):
        return None


def fmt(v, unit):
    if v is None:
        return "n/a"
    if unit == "rps":
        return "%.0f req/s" % v
    if unit == "ms":
        return ("%.3f ms" if v < 1 else "%.1f ms" if v < 100 else "%.0f ms") % v
    if unit == "MB":
        return "%.1f MB" % v
    if unit == "B":
        return "%d B" % v
    return "%g %s" % (v, unit)


def median(values):
    v = sorted(values)
    n = len(v)
    return None if n == 0 else v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def judge(service, baseline, kind, target, rounds=None):
    """(ratio text, target text, met) for one figure."""
    t = num(target)
    ratio = service / baseline if service is not None and baseline not in (None, 0) else None
    if rounds:
        ratio = median(rounds)
    rtext = "" if ratio is None else ("%.3f" % ratio if ratio < 10 else "%.0f" % ratio)
    if kind == "info" or t is None:
        return rtext, "", None
    if kind == "ratio_ge":
        return rtext, ">= %g x baseline" % t, None if ratio is None else ratio >= t
    if kind == "ratio_le":
        return rtext, "<= %g x baseline" % t, None if ratio is None else ratio <= t
    if kind == "faster_ge":
        if ratio is not None and ratio > 0:
            rtext += " (%.0fx faster)" % (1 / ratio)
        return rtext, ">= %gx faster" % t, None if ratio is None or ratio == 0 else 1 / ratio >= t
    if kind == "le":
        return rtext, "<= %g" % t, None if service is None else service <= t
    return rtext, "", None


def table(header, rows):
    widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
    line = "  ".join("%-*s" % (w, h) for w, h in zip(widths, header))
    print(line.rstrip())
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print("  ".join("%-*s" % (w, str(c)) for w, c in zip(widths, r)).rstrip())


def read_tsv(path):
    out = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line and not line.startswith("#"):
                out.append(line.split("\t"))
    return out


def main(argv):
    rows = []
    met = missed = unknown = 0
    missed_names = []
    for r in read_tsv(argv[1]):
        r += [""] * (8 - len(r))
        figure, svc, base, unit, kind, target, note, ratios = r[:8]
        s, b = num(svc), num(base)
        rounds = [x for x in (num(v) for v in ratios.split(",")) if x is not None]
        rtext, ttext, ok = judge(s, b, kind, target, rounds)
        spread = "%.2f-%.2f (%d)" % (min(rounds), max(rounds), len(rounds)) if rounds else ""
        if kind == "le" and ttext:
            ttext += " " + unit
        if ok is True:
            verdict, met = "yes", met + 1
        elif ok is False:
            verdict, missed = "NO", missed + 1
            missed_names.append(figure)
        elif ttext:
            verdict, unknown = "n/a", unknown + 1
        else:
            verdict = ""
        rows.append([figure, fmt(s, unit), "" if base == "" and kind in ("le", "info") else fmt(b, unit),
                     rtext, spread, ttext, verdict, note])
    table(["figure", "service", "baseline", "ratio", "spread (rounds)", "target", "met?", "baseline is"], rows)

    if len(argv) > 2 and argv[2]:
        print()
        wrows = []
        for r in read_tsv(argv[2]):
            route, plain, gz, enc, vary = (r + [""] * 5)[:5]
            p, g = num(plain), num(gz)
            wrows.append([route, fmt(p, "B"), fmt(g, "B"),
                          "" if not p or g is None else "%.1f%%" % (100 * g / p), enc or "(none)", vary or "(none)"])
        table(["page weight", "plain", "gzip", "gzip/plain", "Content-Encoding", "Vary"], wrows)

    if len(argv) > 3 and argv[3]:
        print()
        srows = read_tsv(argv[3])
        shown = []
        for r in srows:
            feed, live, sbytes, srps, mbytes, mp50, rss = (r + [""] * 7)[:7]
            shown.append([feed, live, fmt(num(sbytes), "B"), fmt(num(srps), "rps"), fmt(num(mbytes), "B"),
                          fmt(num(mp50), "ms"), fmt(num(rss), "MB")])
        table(["stations (feed)", "live", "/api/stations", "rps (32 conn)", "/map", "/map p50 (32 conn)", "RSS"],
              shown)
        # Growth per 1,000 live stations between neighbouring sizes: a
        # linear system keeps these steady; a cliff shows as a jump.
        pts = [(num(r[1]), num(r[2]), num(r[4]), num(r[5]), num(r[6])) for r in srows]
        pts = [p for p in pts if p[0]]
        if len(pts) >= 2:
            print()
            grow = []
            for a, b in zip(pts, pts[1:]):
                d = (b[0] - a[0]) / 1000

                def per(i, scale=1.0):
                    return "n/a" if a[i] is None or b[i] is None or d == 0 else "%.1f" % ((b[i] - a[i]) / d / scale)

                grow.append(["%d -> %d" % (a[0], b[0]), per(1, 1000) + " kB", per(2, 1000) + " kB",
                             per(3) + " ms", per(4) + " MB"])
            table(["growth per 1,000 live stations", "/api/stations", "/map", "/map p50", "RSS"], grow)

    if len(argv) > 4 and argv[4]:
        vrows = []
        for r in read_tsv(argv[4]):
            figure, now, before, unit, key, ratios = (r + [""] * 6)[:6]
            rounds = [x for x in (num(v) for v in ratios.split(",")) if x is not None]
            n, b = num(now), num(before)
            ratio = median(rounds) if rounds else (n / b if n is not None and b else None)
            better = "" if ratio is None else "higher is better" if key == "rps" else "lower is better"
            vrows.append([figure, fmt(n, unit), fmt(b, unit), "" if ratio is None else "%.3f" % ratio,
                          "%.2f-%.2f (%d)" % (min(rounds), max(rounds), len(rounds)) if rounds else "", better])
        if vrows:
            print()
            table(["this build against the earlier one", "this build", "earlier build", "ratio", "spread (rounds)",
                   ""], vrows)

    print()
    total = met + missed + unknown
    summary = "SUMMARY: %d of %d targets met" % (met, total)
    if missed:
        summary += "; missed: " + "; ".join(missed_names)
    if unknown:
        summary += "; %d not measured" % unknown
    print(summary)


if __name__ == "__main__":
    main(sys.argv)
