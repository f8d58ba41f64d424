#!/usr/bin/env python3
"""Writes a routing network into a folder: a zone grid of 100 x 100 cells of 1 km2,
one subbasin per cell (codes 1 .. 10000), and a control file with "[output_interval]"
and "[routing_model]" whose descriptions form a dendritic network: subbasin i drains
into subbasin i // 2, so every outlet element has one or two OL channels. Upstream
elements come first, so that the drained areas add up down the network."""
import sys

SIDE = 100
COUNT = SIDE * SIDE


def main(folder):
    with open(folder + "/zones.asc", "w") as f:
        f.write("ncols\t%d\nnrows\t%d\nxllcorner\t0\nyllcorner\t0\ncellsize\t1000\n"
                "nodata_value\t-9999\n" % (SIDE, SIDE))
        for r in range(SIDE):
            f.write(" ".join(str(r * SIDE + c + 1) for c in range(SIDE)) + "\n")

    drained = [1] * (COUNT + 1)
    for i in range(COUNT, 1, -1):
        drained[i // 2] += drained[i]

    lines = ["[output_interval]", "1", "1", "0 unit of routed discharge", "0",
             "[routing_model]", "1 flow control", "60 time interval",
             "1 5000 100 4 min. and max. specific discharge, intervals, sub-intervals",
             "Qstat.stat 2001 routed discharge", "observed.dat observed discharge (none)",
             "0 column descriptors", "0 steps left out of the fit"]
    for outlet in range(COUNT // 2, 0, -1):
        lines.append("TG %d (area = %d, factor = 1)" % (outlet, drained[outlet]))
        for child in (2 * outlet, 2 * outlet + 1):
            if child > COUNT:
                continue
            depth = 0.5 + 0.02 * (child % 50)
            lines.append("OL %d (kc = 2 kf = 4 width = %g flood plains = 30 depth = %g "
                         "manning = 25 flood plains = 12 slope = %g length = %d area = %d)"
                         % (child, 2 + drained[child] ** 0.5, depth, 0.001 + 0.0001 * (child % 7),
                            1000 + 10 * (child % 300), drained[child]))
    lines.append("end of the routing descriptions")
    with open(folder + "/network.ctl", "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
