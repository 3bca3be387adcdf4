"""Draws bench_codec's medians as a PNG: for each size (in cache, in
memory) and direction, the inputs along the axis with a bar per kernel, in
Gvalues/s on a log scale, and memcpy and memset of the decoded bytes from
the same run as lines.

    python3 codec/bench/chart.py run.json chart.png [title]
"""
import sys

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt

from summarize import KERNELS, load, rows


def main():
    rates = load(sys.argv[1])[2]
    title = sys.argv[3] if len(sys.argv) > 3 else "zelto codec"
    inputs = []
    for data, _, _ in rows(rates):
        if data not in inputs:
            inputs.append(data)
    kernels = [k for k in KERNELS if any(n.endswith("/" + k) for n in rates)]
    figure, axes = plt.subplots(2, 2, figsize=(12, 7.5), sharey=True)
    width = 0.8 / len(kernels)
    for row, where in enumerate(["cache", "memory"]):
        for column, direction in enumerate(["decompress", "compress"]):
            ax = axes[row][column]
            for i, kernel in enumerate(kernels):
                heights = [rates.get("%s/%s/%s/%s" % (direction, data, where, kernel), 0)
                           for data in inputs]
                ax.bar([x + (i - (len(kernels) - 1) / 2.0) * width for x in range(len(inputs))],
                       heights, width, label=kernel)
            for baseline, style in (("memcpy", "--"), ("memset", ":")):
                ax.axhline(rates["%s/%s" % (baseline, where)], color="black",
                           linestyle=style, linewidth=1, label=baseline)
            ax.set_xticks(range(len(inputs)))
            ax.set_xticklabels(inputs)
            ax.set_yscale("log")
            ax.set_title("%s, %s" % ("decode" if direction == "decompress" else "encode",
                                     "64 K values (in cache)" if where == "cache"
                                     else "full frame (in memory)"))
            if column == 0:
                ax.set_ylabel("Gvalues/s")
    handles, labels = axes[0][0].get_legend_handles_labels()
    figure.legend(handles, labels, loc="lower center", ncol=len(labels))
    figure.suptitle(title)
    figure.tight_layout(rect=(0, 0.05, 1, 1))
    figure.savefig(sys.argv[2], dpi=90)


if __name__ == "__main__":
    main()
