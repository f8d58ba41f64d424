#!/usr/bin/python3
"""Draws the example basin's outlet discharge and storages over time into a PNG.

    /usr/bin/python3 tools/plot_basin.py OUTPUT_FOLDER [OUTPUT_FOLDER ...] -o PICTURE.png
        [--observed examples/basin/observed_discharge.dat] [--outlet 3]

Each folder is the output of one run (basin.ctl, then continue.ctl); their statistics are
drawn one after the other. Top: the routed discharge at the outlet (Qstat.stat, mm per step
over the area it drains) with the observed discharge, and the basin's precipitation.
Middle: basin means of the snow, soil, interception and surface storages [mm]. Bottom: the
volume of reservoir 1 [m3].
"""
import argparse
import datetime
import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def dated(fields):
    """The date of a row (year, month, day, hour ending the step)."""
    year, month, day, hour = (int(v) for v in fields[:4])
    return datetime.datetime(year, month, day) + datetime.timedelta(hours=hour)


def statistics(path, column):
    """Dates and values of one value column (0 the first after the date) of a statistics
    file; its three header lines and any goodness-of-fit lines after the rows are skipped."""
    dates, values = [], []
    if not os.path.exists(path):
        return dates, values
    with open(path) as f:
        for line in f.read().splitlines()[3:]:
            fields = line.split()
            if len(fields) <= 4 + column or not fields[0].isdigit():
                continue
            dates.append(dated(fields))
            values.append(float(fields[4 + column]))
    return dates, values


def last_column(path):
    """The basin mean: the last column of a zone statistics file."""
    with open(path) as f:
        return len(f.readline().split()) - 5


def joined(folders, name, column=None):
    dates, values = [], []
    for folder in folders:
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            continue
        d, v = statistics(path, last_column(path) if column is None else column)
        dates += d
        values += v
    return dates, values


def observed(path, first, last):
    dates, values = [], []
    with open(path) as f:
        for line in f.read().splitlines()[1:]:
            fields = line.split()
            if len(fields) < 5:
                continue
            date = dated(fields)
            if first <= date <= last:
                dates.append(date)
                values.append(float(fields[4]))
    return dates, values


def reservoir(folders):
    dates, volumes = [], []
    for folder in folders:
        path = os.path.join(folder, "reservoir_1.dat")
        if not os.path.exists(path):
            continue
        with open(path) as f:
            for line in f.read().splitlines()[3:]:
                fields = line.split()
                if len(fields) > 6 and fields[0].isdigit():
                    dates.append(dated(fields))
                    volumes.append(float(fields[6]))
    return dates, volumes


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folders", nargs="+", help="output folders of the runs, in time order")
    parser.add_argument("-o", "--output", required=True, help="the PNG to write")
    parser.add_argument("--observed", help="observed discharge table (YY MM DD HH value)")
    parser.add_argument("--outlet", type=int, default=3,
                        help="position of the outlet's subbasin in Qstat.stat (1 the first)")
    args = parser.parse_args()

    q_dates, q = joined(args.folders, "Qstat.stat", args.outlet - 1)
    if not q_dates:
        parser.error("no Qstat.stat rows in " + ", ".join(args.folders))
    figure, (top, middle, bottom) = plt.subplots(3, 1, figsize=(11, 9), sharex=True,
                                                 gridspec_kw={"height_ratios": [3, 2, 1.3]})
    top.plot(q_dates, q, color="tab:blue", lw=1.2, label="simulated")
    if args.observed:
        o_dates, o = observed(args.observed, q_dates[0], q_dates[-1])
        top.plot(o_dates, o, color="black", lw=0.8, ls="--", label="observed")
    top.set_ylabel("outlet discharge [mm/h]")
    p_dates, p = joined(args.folders, "precipitation.stat")
    rain = top.twinx()
    rain.bar(p_dates, p, width=1 / 24, color="tab:gray", alpha=0.5, label="precipitation")
    rain.set_ylim(max(p + [1]) * 3, 0)
    rain.set_ylabel("precipitation [mm/h]")
    lines, labels = top.get_legend_handles_labels()
    more, more_labels = rain.get_legend_handles_labels()
    top.legend(lines + more, labels + more_labels, loc="upper left")
    starts = [statistics(os.path.join(f, "Qstat.stat"), 0)[0][:1] for f in args.folders[1:]]
    for start in starts:
        for axis in (top, middle, bottom):
            if start:
                axis.axvline(start[0], color="tab:red", lw=0.8, ls=":")

    # The large storages on the left axis, the small ones on the right.
    small = middle.twinx()
    for axis, name, label, colour in [
            (middle, "snowstorage.stat", "snow", "tab:blue"),
            (middle, "sb2.stat", "soil water", "tab:brown"),
            (small, "istore.stat", "interception (right)", "tab:green"),
            (small, "surfstor.stat", "on the surface (right)", "tab:orange")]:
        d, v = joined(args.folders, name)
        if d:
            axis.plot(d, v, lw=1.2, label=label, color=colour)
    middle.set_ylabel("basin mean [mm]")
    small.set_ylabel("basin mean [mm]")
    lines, labels = middle.get_legend_handles_labels()
    more, more_labels = small.get_legend_handles_labels()
    middle.legend(lines + more, labels + more_labels, loc="upper left", ncol=4)

    r_dates, volume = reservoir(args.folders)
    bottom.plot(r_dates, volume, color="tab:cyan", lw=1.2)
    bottom.set_ylabel("reservoir 1 [m3]")
    figure.autofmt_xdate()
    figure.tight_layout()
    figure.savefig(args.output, dpi=90)


if __name__ == "__main__":
    main()
