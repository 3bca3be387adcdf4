"""Turns bench_codec's JSON output into the results page's section for one
CPU (docs/performance.md): the medians of every kernel by input, size and
direction in Gvalues/s, with the selected kernel's ratios to memcpy and
memset of the decoded bytes and the fastest other kernel's ratio to it,
all from the same run; the baselines; the targets, met or missed; and the
selected kernel decoding detector frames of several sizes, alone and then
summed, by threads.

    tools/bench-codec.sh                   runs the benchmark, then this
    python3 codec/bench/summarize.py RUN.json
"""
import collections
import json
import sys

KERNELS = ["scalar", "sse41", "avx2", "avx512bw", "avx512vbmi2"]
INPUTS = ["detector", "moderate", "bright", "random", "zeros"]
DIRECTIONS = [("decompress", "decode"), ("compress", "encode")]
SIZES = collections.OrderedDict([("cache", "in cache"), ("memory", "from memory")])

# (input, size, direction, baseline, least ratio): the selected kernel's
# speed over the baseline's in the same run.
TARGETS = [
    ("bright", "cache", "decode", "memcpy", 0.25),
    ("moderate", "cache", "decode", "memcpy", 0.35),
    ("bright", "memory", "decode", "memset", 0.5),
    ("bright", "cache", "encode", "memcpy", 0.4),
    ("moderate", "cache", "encode", "memcpy", 0.4),
]
# The selected kernel is at least this fraction of the fastest on every row.
NEAREST = 0.9


def load(path):
    with open(path) as f:
        run = json.load(f)
    rates = collections.OrderedDict()
    for entry in run["benchmarks"]:
        if entry.get("aggregate_name", "median") == "median":
            # the kernels' rows time their calls alone (manual time)
            name = entry["run_name"]
            if name.endswith("/manual_time"):
                name = name[:-len("/manual_time")]
            rates[name] = entry["items_per_second"] / 1e9
    return run["context"], run["benchmarks"], rates


def rows(rates):
    """(input, size, direction) -> {kernel: Gvalues/s}, by input, size and
    direction (the run's own order is the random one of its repetitions)."""
    table = {}
    for name, rate in rates.items():
        parts = name.split("/")
        if parts[0] in dict(DIRECTIONS):
            data, where, kernel = parts[1:]
            table.setdefault((data, where, dict(DIRECTIONS)[parts[0]]), {})[kernel] = rate

    def order(key):
        data, where, direction = key
        known = INPUTS.index(data) if data in INPUTS else len(INPUTS)
        return known, data, list(SIZES).index(where), direction
    return collections.OrderedDict((key, table[key]) for key in sorted(table, key=order))


def heading(context, entries):
    repetitions = next((e["repetitions"] for e in entries if "repetitions" in e), "?")
    load_start = context.get("load_avg", [None])[0]
    load_end = context.get("load_avg_end")
    loads = "load average %s at the start" % ("%.2f" % load_start if load_start is not None else "?")
    if load_end:
        loads += " and %s at the end" % load_end
    # "2026-12-20T01:27:13+00:00" as "2026-12-20 01:27 +00:00"
    date = context.get("date", "?")
    date = "%s %s %s" % (date[:10], date[11:16], date[19:]) if len(date) >= 19 else date
    return ("Commit `%s`, %s, %s, %s, core %s, %s. `bench_codec`, medians of %s "
            "repetitions, all rows' repetitions interleaved at random; Gvalues/s." % (
                context.get("commit", "?"), date,
                context.get("cpu_model", "?"), context.get("compiler", "?"),
                context.get("core", "?"), loads, repetitions))


def main():
    context, entries, rates = load(sys.argv[1])
    selected = context.get("selected_kernel")
    table = rows(rates)
    kernels = [k for k in KERNELS if any(k in row for row in table.values())]
    if selected not in kernels:
        sys.exit("summarize.py: the run names no selected kernel it timed (%r)" % selected)
    print(heading(context, entries))
    print()
    print("| input, size | direction | %s | %s / memcpy | / memset | best other / %s |" % (
        " | ".join(kernels), selected, selected))
    print("|---|---|%s---|---|---|" % ("---|" * len(kernels)))
    shares = []  # (the selected kernel's share of the fastest, row, the fastest other)
    for (data, where, direction), row in table.items():
        mine = row[selected]
        best_other = max(rate for kernel, rate in row.items() if kernel != selected)
        fastest = max(mine, best_other)
        other = max((rate, kernel) for kernel, rate in row.items() if kernel != selected)
        shares.append((mine / fastest, "`%s` %s, %s" % (data, SIZES[where], direction),
                       "`%s` %.2fx" % (other[1], other[0] / mine)))
        print("| %s, %s | %s | %s | %.2f | %.2f | %.2f |" % (
            data, where, direction, " | ".join("%.2f" % row[k] for k in kernels),
            mine / rates["memcpy/" + where], mine / rates["memset/" + where], best_other / mine))
    print()
    print("memcpy %.2f and memset %.2f Gvalues/s in cache (64 K values, 256 KB decoded; the "
          "kernels there take the frame's parts of 64 K values in turn), "
          "%.2f and %.2f from memory (the whole 2463 x 2527 frame, 24.9 MB)." % (
              rates["memcpy/cache"], rates["memset/cache"],
              rates["memcpy/memory"], rates["memset/memory"]))
    print()
    print("| target, `%s` | this run | |" % selected)
    print("|---|---|---|")
    for data, where, direction, baseline, least in TARGETS:
        ratio = table[(data, where, direction)][selected] / rates["%s/%s" % (baseline, where)]
        print("| `%s` %s %s, %sx %s | %.2fx | %s |" % (
            data, direction, SIZES[where], least, baseline, ratio,
            "met" if ratio >= least else "missed"))
    worst = min(shares)
    short = ["%s (%s)" % (row, other) for share, row, other in sorted(shares) if share < NEAREST]
    print("| within %d %% of the fastest kernel on every row | %s | %s |" % (
        round(100 * (1 - NEAREST)),
        "; ".join(short) if short else "%.2fx of it at worst (%s)" % worst[:2],
        "missed" if short else "met"))
    pipeline = collections.OrderedDict()
    for name, rate in rates.items():
        parts = name.split("/")
        if parts[0] == "pipeline":
            size, what, threads = parts[2], parts[3], parts[-1].split(":")[1]
            pipeline.setdefault((size, threads), {})[what] = rate
    if pipeline:
        print()
        print("| decoded detector frame, `%s` | threads | decode | decode then sum |" % selected)
        print("|---|---|---|---|")

        def by_size(key):
            size, threads = key
            scale = {"KiB": 1, "MiB": 1024}.get(size[-3:], 0)
            return float(size[:-3]) * scale if scale else 0.0, int(threads)
        for (size, threads) in sorted(pipeline, key=by_size):
            row = pipeline[(size, threads)]
            print("| %s | %s | %.2f | %.2f |" % (size, threads, row["decode"], row["decode+sum"]))


if __name__ == "__main__":
    main()
