#!/usr/bin/env python3
"""Writes the grids and station files of the example basin (deterministic).

A valley of 40 x 30 cells of 100 m draining to the east, with three
subbasins, real relief (about 450 to 940 m), land-use (with tilled arable land on the
valley floor) and soil code grids, permafrost on the high cells, the snow slide weights
from the relief and a snow deposition index, two aquifer layers, rivers, a lake, eight
irrigated cells, and four stations with hourly precipitation, temperature, wind speed,
relative air humidity and global radiation from 5 February to 31 March 2024. It also
writes two small glaciers that the example does not use (the end-to-end tests add them),
prespinup.ctl and continue.ctl from basin.ctl and, given the path of the korvo program as
its argument, the observed discharge of the outlet from a perturbed run.
"""
import datetime
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

NCOLS, NROWS, CELL = 40, 30, 100.0
XLL, YLL, NODATA = 3500000.0, 5512000.0, -9999


def write_grid(name, values, fmt="%g"):
    with open(name, "w") as f:
        f.write("ncols\t%d\nnrows\t%d\nxllcorner\t%.1f\nyllcorner\t%.1f\ncellsize\t%g\nnodata_value\t%g\n"
                % (NCOLS, NROWS, XLL, YLL, CELL, NODATA))
        for row in values:
            f.write("\t".join(fmt % v for v in row) + "\n")


def ellipse(r, c):
    # An elongated catchment: an ellipse around the valley axis (inside where <= 1).
    x = (c + 0.5) / NCOLS - 0.5
    y = (r + 0.5) / NROWS - 0.5
    return (x / 0.5) ** 2 + (y / 0.47) ** 2


def inside(r, c):
    return ellipse(r, c) <= 1.0


def zone(r, c):
    if c < 14:
        return 1
    return 2 if r < 15 else 3


def elevation(r, c):
    # Falls towards the outlet at the eastern tip: a valley floor along rows 14 and 15 (the
    # rivers) falling 9 m per cell, side slopes rising 12 m per row towards the rim, a rim
    # along the edge and a hill on the northern slope. Every cell but the outlet has a lower
    # neighbour inside the catchment, and the steepest descent of none leaves it, so the
    # overland flow reaches the rivers from every cell.
    base = 420 + 9.0 * (NCOLS - 1 - c) + 1.5 * r
    sides = 12.0 * abs(r - 14.5)
    rim = 60.0 * max(0.0, ellipse(r, c) - 0.7) / 0.3 * min(1.0, max(0.0, abs(r - 14.5) - 0.5) / 2)
    hill = 70 * math.exp(-((c - 8) ** 2 + (r - 8) ** 2) / 30.0)
    return round(base + sides + rim + hill, 1)


zones = [[zone(r, c) if inside(r, c) else NODATA for c in range(NCOLS)] for r in range(NROWS)]
dem = [[elevation(r, c) for c in range(NCOLS)] for r in range(NROWS)]
# Lake 1 lies on four cells of the southern slope next to the river: its bed steps down
# 0.3 m per cell to the river, so the lake drains into it.
lake_cells = [(15, 13), (16, 13), (17, 13), (18, 13)]
for r, c in lake_cells:
    dem[r][c] = round(dem[15][13] + 0.3 * (r - 15), 1)


def landuse_class(r, c):
    # Alpine meadow above 700 m, spruce forest on every fifth diagonal, grassland, and
    # arable land (tilled in spring and autumn) on the low valley floor.
    if dem[r][c] > 700:
        return 1
    if (r + c) % 5 == 0:
        return 3
    return 4 if dem[r][c] < 560 else 2


landuse = [[landuse_class(r, c) if inside(r, c) else NODATA for c in range(NCOLS)]
           for r in range(NROWS)]
soil = [[(1 if c < 20 else 2) if inside(r, c) else NODATA for c in range(NCOLS)] for r in range(NROWS)]

write_grid("zones.asc", zones, "%d")
write_grid("dem.asc", dem)
write_grid("landuse.asc", landuse, "%d")
write_grid("soil.asc", soil, "%d")

# Two small glaciers (not in basin.ctl, whose silting-up and overland flow refuse them; the
# end-to-end tests add them), each inside one subbasin: on the hill of subbasin 1 and on the
# high western cells of subbasin 2; fully covered in their middle, half at their edges.
glacier_blocks = [(1, range(8, 13), range(6, 11)), (2, range(2, 5), range(14, 18))]
fraction = [[0.0 if inside(r, c) else NODATA for c in range(NCOLS)] for r in range(NROWS)]
codes = [[NODATA] * NCOLS for _ in range(NROWS)]
for code, rows, cols in glacier_blocks:
    for r in rows:
        for c in cols:
            if not inside(r, c):
                continue
            edge = r in (rows[0], rows[-1]) or c in (cols[0], cols[-1])
            fraction[r][c] = 0.5 if edge else 1.0
            codes[r][c] = code
write_grid("glacier_fraction.asc", fraction)
write_grid("glacier_codes.asc", codes, "%d")

# Permafrost above 800 m: a thaw coefficient [m per square root of a day] and no thaw yet.
thaw_coefficient = [[0.05 if inside(r, c) and dem[r][c] > 800 else NODATA for c in range(NCOLS)]
                    for r in range(NROWS)]
thaw_depth = [[0.0 if inside(r, c) and dem[r][c] > 800 else NODATA for c in range(NCOLS)]
              for r in range(NROWS)]
write_grid("thaw_coefficient.asc", thaw_coefficient)
write_grid("thaw_depth.asc", thaw_depth)

# Snow slides: the weight of each neighbour (up, left, right, down) is the drop towards
# it; the deposition index grows with the elevation (more snow on the ridges).
def drop(r, c, dr, dc):
    rr, cc = r + dr, c + dc
    if not (0 <= rr < NROWS and 0 <= cc < NCOLS) or not inside(rr, cc):
        return 0.0
    return max(0.0, dem[r][c] - dem[rr][cc])


for k, (dr, dc) in enumerate([(-1, 0), (0, -1), (0, 1), (1, 0)], start=1):
    weights = [[round(drop(r, c, dr, dc), 1) if inside(r, c) else NODATA for c in range(NCOLS)]
               for r in range(NROWS)]
    write_grid("slidefraction%d.asc" % k, weights)
low, high = min(min(row) for row in dem), max(max(row) for row in dem)
deposition = [[round(0.3 * (dem[r][c] - low) / (high - low), 3) if inside(r, c) else NODATA
               for c in range(NCOLS)] for r in range(NROWS)]
write_grid("deposition_index.asc", deposition)

# Flow times of the surface runoff to the subbasin's outlet (its south-eastern corner) [s]:
# 200 s per cell of path length, so that the far cells reach it two or three hourly steps
# later.
corner = {}
for r in range(NROWS):
    for c in range(NCOLS):
        if inside(r, c):
            last = corner.get(zone(r, c), (0, 0))
            corner[zone(r, c)] = (max(last[0], r), max(last[1], c))
flow_times = [[200.0 * ((corner[zone(r, c)][0] - r) + (corner[zone(r, c)][1] - c))
               if inside(r, c) else NODATA for c in range(NCOLS)] for r in range(NROWS)]
write_grid("flow_times.asc", flow_times)
# Rivers on the valley floor between the two ridges (rows 14 and 15): 0.5 m deep and 4 m
# wide; each river cell links to its own subbasin. Nodata elsewhere.
def river(r, c):
    return inside(r, c) and r in (14, 15)


write_grid("river_depth.asc",
           [[0.5 if river(r, c) else NODATA for c in range(NCOLS)] for r in range(NROWS)])
write_grid("river_width.asc",
           [[4.0 if river(r, c) else NODATA for c in range(NCOLS)] for r in range(NROWS)])
write_grid("river_links.asc",
           [[zone(r, c) if river(r, c) else NODATA for c in range(NCOLS)] for r in range(NROWS)],
           "%d")
# The leakage coefficient of the river beds [1/s]: groundwater above a bed drains into
# the river (surface water interaction 1).
write_grid("kolmation.asc",
           [[1e-6 if river(r, c) else NODATA for c in range(NCOLS)] for r in range(NROWS)])
# A few ponding cells on the valley floor hold up to 20 mm [m]; none elsewhere.
max_ponding = [[(0.02 if 18 <= r <= 19 and 30 <= c <= 32 else 0.0) if inside(r, c) else NODATA
                for c in range(NCOLS)] for r in range(NROWS)]
# Lake 1 (the reservoir of subbasin 1) on four cells at the subbasin's eastern edge: they
# may pond up to one spill level, half a metre above the highest of them.
spill = max(dem[r][c] for r, c in lake_cells) + 0.5
lake = [[NODATA] * NCOLS for _ in range(NROWS)]
for r, c in lake_cells:
    lake[r][c] = 1
    max_ponding[r][c] = round(spill - dem[r][c], 3)
write_grid("max_ponding.asc", max_ponding)
write_grid("lake_codes.asc", lake, "%d")

# Stations: (name, column, row) of the cell they stand in; coordinates are cell centres.
stations = [("Hochalm", 8, 10), ("Talboden", 30, 20), ("Mitte", 20, 14), ("Nordhang", 33, 5)]
# Their surveyed heights [m]: a station stands at a point of its cell, not at the cell's mean
# elevation.
STATION_HEIGHT = {(8, 10): 958.7, (30, 20): 616.7, (20, 14): 642.8, (33, 5): 542.0}

# The station series span eight weeks of hourly steps, 5 February to 31 March 2024: a cold
# February that builds a snow cover, a thaw, a late cold spell and a March melt. Steps are
# counted from 27 February 1 h (step 0); the three days from there to the end of 29 February
# (steps 0 to 71, across the leap day) keep the weather that the end-to-end tests know.
FIRST_DAY, LAST_DAY = -22, 33       # days before / after 27 February
STEPS = range(FIRST_DAY * 24, (LAST_DAY + 1) * 24)
BASE = datetime.date(2024, 2, 27)


def stamp(step):
    day = BASE + datetime.timedelta(days=step // 24)
    return "%d %d %d %d" % (day.year, day.month, day.day, step % 24 + 1)


def in_window(step):
    return 0 <= step < 72


def centre(c, r):
    return XLL + (c + 0.5) * CELL, YLL + (NROWS - r - 0.5) * CELL


def station_file(name, title, series):
    with open(name, "w") as f:
        f.write(title + "\n")
        f.write("YY MM DD HH " + " ".join("%g" % STATION_HEIGHT[c, r] for _, c, r in stations) + "\n")
        f.write("YY MM DD HH " + " ".join("%.1f" % centre(c, r)[0] for _, c, r in stations) + "\n")
        f.write("YY MM DD HH " + " ".join("%.1f" % centre(c, r)[1] for _, c, r in stations) + "\n")
        f.write("YY MM DD HH " + " ".join(n for n, _, _ in stations) + "\n")
        for step in STEPS:
            f.write(stamp(step) + " " + " ".join("%.2f" % v for v in series(step)) + "\n")


def piecewise(day, knots):
    for (d0, v0), (d1, v1) in zip(knots, knots[1:]):
        if d0 <= day <= d1:
            return v0 + (v1 - v0) * (day - d0) / (d1 - d0)
    return knots[0][1] if day < knots[0][0] else knots[-1][1]


# Fronts outside the three known days: (step of their peak at the western edge, peak
# [mm/h], half width [h]). Those of February and of the cold spell fall as snow.
fronts = [(-19 * 24 + 10, 1.6, 6.0), (-14 * 24 + 4, 1.2, 7.0), (-10 * 24 + 14, 2.0, 5.0),
          (-4 * 24 + 8, 1.4, 6.0), (4 * 24 + 12, 1.8, 6.0), (10 * 24 + 6, 2.2, 5.0),
          (16 * 24 + 15, 1.4, 7.0), (23 * 24 + 9, 2.6, 5.0), (30 * 24 + 12, 1.8, 6.0)]


def front_weight(step, width_scale=1.0):
    return max([math.exp(-((step - at) / (width * width_scale)) ** 2) for at, _, width in fronts]
               + [0.0])


def precipitation(step):
    out = []
    if in_window(step):
        # A front passing from west to east on the second day.
        for k, (_, c, _) in enumerate(stations):
            t = step - 24 - c / 8.0
            out.append(max(0.0, 3.0 * math.exp(-(t / 4.0) ** 2)
                           + (0.4 if k == 0 and 30 < step < 40 else 0.0)))
        return out
    for _, c, r in stations:
        # Each front reaches the eastern stations later and gives more on the high ones.
        total = sum(peak * math.exp(-((step - at - c / 8.0) / width) ** 2)
                    for at, peak, width in fronts)
        out.append(max(0.0, total * (1.0 + 0.0008 * (STATION_HEIGHT[c, r] - 420))))
    return out


def valley_temperature(step):
    """Air temperature at 420 m without its daily cycle [degC]."""
    if in_window(step):
        return 6.0 - 0.05 * step
    day = step / 24.0
    if day < 0:
        return piecewise(day, [(-22, -3.0), (-17, -6.0), (-12, -2.5), (-8, -5.0), (-5, -3.0),
                               (0, 6.0)])
    return piecewise(day, [(3, 2.4), (5, -2.0), (7, 1.0), (11, 7.0), (18, 10.0), (34, 13.0)])


def temperature(step):
    hour = step % 24 + 1
    daily = 4.0 * math.sin((hour - 9) / 24.0 * 2 * math.pi)
    return [valley_temperature(step) - 0.0065 * (STATION_HEIGHT[c, r] - 420) + daily for _, c, r in stations]


station_file("precipitation.dat", "hourly precipitation [mm], example basin", precipitation)
# One tracer in the precipitation at a constant concentration [mg/l]; the soil, the
# groundwater, the reservoir and the spring start with it too.
TRACER_CONCENTRATION = 10.0
station_file("tracer.dat", "concentration of tracer 1 in precipitation [mg/l], example basin",
             lambda step: [TRACER_CONCENTRATION] * len(stations))
station_file("temperature.dat", "hourly air temperature [degC], example basin", temperature)


def daylight(step):
    # Share of the clear-sky radiation in the hour ending at the step's hour (local
    # time): a bell between about 7:15 and 17:45 in late February at 47.5 degrees north,
    # growing by about two minutes a day at both ends.
    hour = step % 24 + 1
    middle = hour - 0.5
    half = 5.25 if in_window(step) else 5.25 + 0.03 * (step // 24)
    return max(0.0, math.sin(math.pi * (middle - 12.5 + half) / (2 * half)))


def cloud_factor(step):
    # Clear first day, overcast with the front on the second, broken clouds on the third;
    # elsewhere overcast around the fronts and clearing between them.
    if in_window(step):
        return (1.0, 0.25, 0.6)[step // 24]
    return 1.0 - 0.75 * front_weight(step, 2.5)


def wind_speed(step):
    # Calm first day, stronger wind with the front; the high stations are windier.
    gust = (3.5 * math.exp(-((step - 30.0) / 10.0) ** 2) if in_window(step)
            else 3.5 * front_weight(step, 10.0 / 6.0))
    return [round(1.5 + 0.002 * (STATION_HEIGHT[c, r] - 420) + gust, 2) for _, c, r in stations]


def air_humidity(step):
    # Relative humidity (0..1): low in the afternoon, near saturation in the rain.
    hour = step % 24 + 1
    daily = -0.15 * math.sin((hour - 9) / 24.0 * 2 * math.pi)
    wet = (0.2 * math.exp(-((step - 28.0) / 8.0) ** 2) if in_window(step)
           else 0.2 * front_weight(step, 8.0 / 6.0))
    return [round(min(0.98, 0.72 + daily + wet), 3) for _ in stations]


def global_radiation(step):
    # Wh/m2 in the hour; about 420 Wh/m2 at noon on a clear day of late February, rising
    # with the sun through March.
    noon = 420.0 if in_window(step) else 420.0 + 5.0 * (step // 24)
    return [round(noon * daylight(step) * cloud_factor(step) * (1 + 0.0001 * (STATION_HEIGHT[c, r] - 420)), 1)
            for _, c, r in stations]


station_file("wind_speed.dat", "hourly wind speed [m/s], example basin", wind_speed)
station_file("air_humidity.dat", "hourly relative air humidity [1/1], example basin", air_humidity)
station_file("global_radiation.dat", "hourly global radiation [Wh/m2], example basin", global_radiation)

# Two aquifer layers under the soil. Layer 1 is the saturated part of the soil column (its
# thickness is replaced by the soil depth); layer 2 is a 20 m fine-sand aquifer whose heads
# are fixed 2 m below the surface at the three outlet cells (the lowest, at the eastern tip).
def cells(value):
    return [[value(r, c) if inside(r, c) else NODATA for c in range(NCOLS)] for r in range(NROWS)]


outlet = sorted((dem[r][c], r, c) for r in range(NROWS) for c in range(NCOLS) if inside(r, c))[:3]
outlet = {(r, c) for _, r, c in outlet}
write_grid("aquifer_thickness_1.asc", cells(lambda r, c: 2.0))
write_grid("aquifer_thickness_2.asc", cells(lambda r, c: 20.0))
write_grid("gw_k_1.asc", cells(lambda r, c: 5e-5 if soil[r][c] == 1 else 2e-4))
write_grid("gw_k_2.asc", cells(lambda r, c: 1e-5))
write_grid("gw_storage_coeff_1.asc", cells(lambda r, c: 0.15))
write_grid("gw_storage_coeff_2.asc", cells(lambda r, c: 0.05))
write_grid("gw_fix_h_1.asc", cells(lambda r, c: NODATA))
write_grid("gw_fix_h_2.asc", cells(lambda r, c: round(dem[r][c] - 2.0, 1) if (r, c) in outlet
                                  else NODATA))
write_grid("gw_fix_q.asc", cells(lambda r, c: 0.0))
# Leakage between the two layers [1/s].
write_grid("gw_kolmation_1.asc", cells(lambda r, c: 1e-6))

# One response unit per cell: the SpinUp of prespinup.ctl solves every column.
write_grid("hru.asc", [[r * NCOLS + c + 1 if inside(r, c) else NODATA for c in range(NCOLS)]
                       for r in range(NROWS)], "%d")


# Irrigation on eight arable cells of the valley floor in subbasin 3, south of the river (code 1 of
# "[irrigation_table]", water from the river); 0, no irrigation, elsewhere.
irrigated = set(sorted((r, c) for r in (16, 17) for c in range(NCOLS)
                       if inside(r, c) and landuse[r][c] == 4 and zone(r, c) == 3)[:8])
write_grid("irrigation_codes.asc", cells(lambda r, c: 1 if (r, c) in irrigated else 0), "%d")


def prespinup_control():
    # basin.ctl with the temperature first among the inputs (the pre-SpinUp interpolates
    # only the first input), one SpinUp pass after the temperature pre-SpinUp and its own
    # output folder.
    with open("basin.ctl") as f:
        text = f.read()
    names = "[meteo_names]\nprecipitation\ntemperature\n"
    assert names in text
    text = text.replace(names, "[meteo_names]\ntemperature\nprecipitation\n")
    text = text.replace("$set $out = output/", "$set $out = output_prespinup/")
    count = re.search(r"^(\d+)( +number of standard grids)", text, re.M)
    assert count
    text = text.replace(count.group(0), "%d%s" % (int(count.group(1)) + 1, count.group(2)), 1)
    last = "$in//max_ponding.asc max_ponding_storage fillcode = 0 readcode = 1\n"
    text = text.replace(last, last + "$in//hru.asc HydrologicResponseUnits fillcode = 0 readcode = 1\n"
                        "#        one response unit per cell, so that SpinUp solves every column\n")
    text = text.replace("# Example basin:", "# The example basin with the temperature pre-SpinUp first, written by\n"
                        "# make_basin.py from basin.ctl. The basin:", 1)
    text += ("\n[SpinUp]\n"
             "1        SpinUp on\n"
             "1 1      doTemperaturePreSpinUp: the pre-SpinUp first; then one pass of the time range\n"
             "0        no response-unit grids\n")
    with open("prespinup.ctl", "w") as f:
        f.write(text)


prespinup_control()


def continue_control():
    # basin.ctl continued from the state its run leaves in output/: the state file, the
    # soil's stacks and grids (start mode 1), the snow, interception, silting-up (with the
    # water it holds on the surface), surface routing, groundwater and lake storages from
    # their grids, over the two weeks that
    # follow, into output_continue/. The state directory is put in front of every relative
    # grid name, so the grids of the basin are named from there.
    with open("basin.ctl") as f:
        text = f.read()
    changes = [
        ("$set $in = ./\n", "$set $in = ./\n$set $grids = ../\n"),
        ("$set $out = output/", "$set $out = output_continue/"),
        ("DefaultOutputDirectory = $out\n",
         "DefaultOutputDirectory = $out\nInitialStateDirectory = output/\n"),
        ("1        start hour\n5        start day\n2        start month",
         "1        start hour\n18       start day\n3        start month"),
        ("24       end hour\n17       end day\n3        end month",
         "24       end hour\n31       end day\n3        end month"),
        ("0        readgrid: 0 starts without snow", "1        readgrid: 0 starts without snow"),
        ("0        readgrid: 0 starts with empty storages", "1        readgrid: 0 starts with empty storages"),
        ("0        readgrid: 0 starts from zero grids", "1        readgrid: 0 starts from zero grids"),
        ("\n0        start mode: 0 a cold start", "\n1        start mode: 0 a cold start"),
        ("0        read control parameter for storage grids: 0 a cold start",
         "1        read control parameter for storage grids: 0 a cold start"),
        ("0        grid read parameter: heads derived", "1        grid read parameter: heads derived"),
        ("0        read grids: 0 starts the lake from V0", "1        read grids: 0 starts the lake from V0"),
        ("(continue.ctl starts from it)\n0        read flag", "(continue.ctl starts from it)\n1        read flag"),
    ]
    for old, new in changes:
        assert old in text, old
        text = text.replace(old, new, 1)
    text = re.sub(r"^\$in//(\S+\.asc)", r"$grids//\1", text, flags=re.M)
    header = re.match(r"(#.*\n)+", text).group(0)
    text = text.replace(header, (
        "# The example basin continued from the state that the run of basin.ctl leaves in\n"
        "# output/, from 18 to 31 March 2024, into output_continue/ (written by make_basin.py from\n"
        "# basin.ctl). Start mode 1 and the read flags 1 take the soil, snow, interception,\n"
        "# silting-up, surface-routing, groundwater and lake storages from that state. The state\n"
        "# directory is put in front of every relative grid name, so the basin's grids are named\n"
        "# from there ($grids); the station and table files from the run's folder ($in).\n"), 1)
    with open("continue.ctl", "w") as f:
        f.write(text)


continue_control()


def dated_rows(name, header, values, fmt):
    """A table of hourly rows with the same dates as the station files."""
    with open(name, "w") as f:
        f.write(header + "\n")
        for step in STEPS:
            f.write(stamp(step) + " " + fmt % values(step) + "\n")


# A spring entering the outlet's element: discharge in m3/s.
def spring(step):
    return 0.03 + 0.01 * math.sin(step / 12.0)


dated_rows("inflow_tg3.dat", "YY MM DD HH spring tracer1",
           lambda step: (spring(step), TRACER_CONCENTRATION), "%.4f %g")


# Observed discharge at the outlet (subbasin 3) in mm per step over the area it drains: not
# a measurement but the outlet of a run of korvo itself over the whole span with perturbed
# parameters (more precipitation, slower storages), plus a little deterministic noise, so
# that the fit blocks compare two different but related hydrographs. Written only when the
# path of the korvo program is given (python3 make_basin.py ../../build/release/src/core/korvo).
PERTURBED = [("1.0      scaling factor\nprecipitation.stat", "1.08     scaling factor\nprecipitation.stat"),
             ("2 2 3    kelsqd", "3 3 4    kelsqd"),
             ("20 20 30 kelsqi", "30 30 45 kelsqi"),
             ("100 100 120 kelsqlat", "150 150 180 kelsqlat")]


def observed_discharge(korvo):
    here = os.getcwd()
    with tempfile.TemporaryDirectory() as work:
        for name in os.listdir(here):
            if name.endswith((".asc", ".dat")):
                shutil.copy(os.path.join(here, name), work)
        with open("basin.ctl") as f:
            text = f.read()
        span = re.search(r"\[model_time\]\n(.*?)\n\n", text, re.S).group(1).split("\n")
        span[4:8] = ["24       end hour", "31       end day", "3        end month",
                     "2024     end year"]
        text = re.sub(r"\[model_time\]\n.*?\n\n", lambda _: "[model_time]\n" + "\n".join(span)
                      + "\n\n", text, count=1, flags=re.S)
        for old, new in PERTURBED:
            assert old in text, old
            text = text.replace(old, new, 1)
        with open(os.path.join(work, "perturbed.ctl"), "w") as f:
            f.write(text)
        os.mkdir(os.path.join(work, "output"))
        subprocess.run([os.path.abspath(korvo), "perturbed.ctl"], cwd=work, check=True,
                       stdout=subprocess.DEVNULL, env=dict(os.environ, OMP_NUM_THREADS="2"))
        with open(os.path.join(work, "output", "Qstat.stat")) as f:
            rows = [line.split() for line in f.read().splitlines()[3:]]
    values = {}
    for row in rows:
        if len(row) >= 7 and row[0].isdigit():
            values["%s %s %s %s" % tuple(int(v) for v in row[:4])] = float(row[6])
    seed = 20240227
    with open("observed_discharge.dat", "w") as f:
        f.write("YY MM DD HH outlet\n")
        for step in STEPS:
            seed = (1103515245 * seed + 12345) % 2 ** 31
            noise = 1.0 + 0.06 * (seed / 2 ** 31 - 0.5)
            f.write("%s %.5f\n" % (stamp(step), values[stamp(step)] * noise))


if len(sys.argv) > 1:
    observed_discharge(sys.argv[1])
