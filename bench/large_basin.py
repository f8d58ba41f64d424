#!/usr/bin/env python3
"""Writes a large generated basin into a folder: 2000 x 2000 cells of 50 m, four
subbasins, 50 stations with 24 hourly rows of precipitation and temperature, and a
control file that interpolates both by inverse distance, corrects the radiation for
terrain and shading every step, and writes the result grids at the end of the run only."""
import math
import random
import sys

N = 2000
CELL = 50.0
XLL, YLL = 3400000.0, 5300000.0


def grid_header(f):
    f.write("ncols\t%d\nnrows\t%d\nxllcorner\t%.1f\nyllcorner\t%.1f\ncellsize\t%g\nnodata_value\t-9999\n"
            % (N, N, XLL, YLL, CELL))


def main(folder):
    random.seed(7)
    with open(folder + "/zones.asc", "w") as f:
        grid_header(f)
        for r in range(N):
            top = r < N // 2
            f.write("\t".join(("1" if c < N // 2 else "2") if top else ("3" if c < N // 2 else "4")
                              for c in range(N)) + "\n")
    with open(folder + "/dem.asc", "w") as f:
        grid_header(f)
        for r in range(N):
            f.write("\t".join("%.1f" % (400 + 0.3 * c + 200 * math.sin(r / 150.0)) for c in range(N)) + "\n")
    stations = [(XLL + random.uniform(0, N * CELL), YLL + random.uniform(0, N * CELL),
                 random.uniform(400, 1400)) for _ in range(50)]
    for name, value in (("precipitation", lambda k, h: max(0.0, 2 * math.sin(h / 4.0 + k))),
                        ("temperature", lambda k, h: 8 - 0.0065 * stations[k][2] + 3 * math.sin(h / 3.8))):
        with open("%s/%s.dat" % (folder, name), "w") as f:
            f.write("%s at 50 stations\n" % name)
            f.write("YY MM DD HH " + " ".join("%.1f" % s[2] for s in stations) + "\n")
            f.write("YY MM DD HH " + " ".join("%.1f" % s[0] for s in stations) + "\n")
            f.write("YY MM DD HH " + " ".join("%.1f" % s[1] for s in stations) + "\n")
            f.write("YY MM DD HH " + " ".join("s%d" % k for k in range(50)) + "\n")
            for h in range(1, 25):
                f.write("2020 6 1 %d " % h + " ".join("%.3f" % value(k, h) for k in range(50)) + "\n")
    section = """[{name}]
1
{name}.dat
none
{name}.asc
3
1.0
{name}.stat 2001
9999
2
0.5
1e9
0
1
-1e6
-1e6
1e6
1e6
0
"""
    with open(folder + "/large.ctl", "w") as f:
        f.write("""[output_interval]
24
0
0
0
WriteAsciiGrids = 1
WriteDoubleGrids = 0

[output_list]
0
[coordinates]
47
10
15
0
[meteo_data_count]
2
[meteo_names]
precipitation
temperature
[model_time]
1
1
6
2020
24
1
6
2020
[zone_grid]
zones.asc
[elevation_model]
dem.asc
[standard_grids]
0
[variable_grids]
0
[region_transition_distance]
100
[landuse_table]
0
[soil_table]
0
[irrigation]
0
[radiation_correction]
1
60
2
tkorr.asc
0
1.0
exkorr.asc
0
shape.asc
0
1
3
[evapotranspiration]
0
60
[RegionalSuperposition]
0
60
NumberOfEntities = 0;
[precipitation_correction]
0
0.5
1
0
1
0
[substance_transport]
0
""" + section.format(name="precipitation") + section.format(name="temperature"))


if __name__ == "__main__":
    main(sys.argv[1])
