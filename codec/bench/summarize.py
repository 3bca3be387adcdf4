"""Turns bench_codec's JSON output into a table: per input and kernel, the
medians in Gvalues/s, and the ratios to memcpy and memset of the decoded
bytes and to the scalar kernel, all from the same run; then the selected
kernel decoding detector frames of several sizes, alone and followed by a
sum of the values, per number of threads.

    bench_codec --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \\
        --benchmark_out=run.json --benchmark_out_format=json
    python3 codec/bench/summarize.py run.json
"""
import collections
import json
import sys


def medians(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    rates = {}
    for run in runs:
        if run.get("aggregate_name", "median") == "median":
            rates[run["run_name"]] = run["items_per_second"]
    return rates


def main():
    rates = medians(sys.argv[1])
    rows = collections.OrderedDict()
    for name, rate in rates.items():
        parts = name.split("/")
        if parts[0] in ("compress", "decompress"):
            direction, data, where, kernel = parts
            rows.setdefault((data, where, direction), {})[kernel] = rate
    print("| input | size | direction | kernel | Gvalues/s | x memcpy | x memset | x scalar |")
    print("|---|---|---|---|---|---|---|---|")
    for (data, where, direction), kernels in rows.items():
        memcpy, memset = rates["memcpy/" + where], rates["memset/" + where]
        for kernel, rate in kernels.items():
            print("| %s | %s | %s | %s | %.2f | %.2f | %.2f | %.2f |" % (
                data, where, direction, kernel, rate / 1e9, rate / memcpy, rate / memset,
                rate / kernels["scalar"]))
    pipeline = collections.OrderedDict()
    for name, rate in rates.items():
        parts = name.split("/")
        if parts[0] == "pipeline":
            size, what, threads = parts[2], parts[3], parts[-1].split(":")[1]
            pipeline.setdefault((size, threads), {})[what] = rate
    if pipeline:
        print("\n| decoded frame | threads | decode | decode then sum |")
        print("|---|---|---|---|")
        for (size, threads), row in pipeline.items():
            print("| %s | %s | %.2f | %.2f |" % (
                size, threads, row["decode"] / 1e9, row["decode+sum"] / 1e9))
    for where in ("cache", "memory"):
        if "memcpy/" + where not in rates:
            continue  # a filtered run
        print("\nmemcpy/%s %.2f Gvalues/s, memset/%s %.2f Gvalues/s" % (
            where, rates["memcpy/" + where] / 1e9, where, rates["memset/" + where] / 1e9))


if __name__ == "__main__":
    main()
