"""Turns bench_codec's JSON output into a table: per input and kernel, the
medians in Gvalues/s, and the ratios to memcpy and memset of the decoded
bytes and to the scalar kernel, all from the same run.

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
    for where in ("cache", "memory"):
        print("\nmemcpy/%s %.2f Gvalues/s, memset/%s %.2f Gvalues/s" % (
            where, rates["memcpy/" + where] / 1e9, where, rates["memset/" + where] / 1e9))


if __name__ == "__main__":
    main()
