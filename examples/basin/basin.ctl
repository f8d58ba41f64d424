# Example basin: a valley of 40 x 30 cells of 100 m with three subbasins,
# hourly precipitation and temperature at four stations over three days
# (27 February to 1 March 2024, across the leap day).
$set $out = output/
$set $in = ./

[output_interval]
1        hours between progress lines
1        warnings of the interpolators on
0        unit of routed discharge (0 mm, 1 m3/s)
0        min_to_int_end: the hour stamp is the end of the step
WriteAsciiGrids = 1
WriteDoubleGrids = 0
DefaultOutputDirectory = $out

[output_list]
3 # subbasins shown in statistics files of codes 5 and 6
1
2
3

[coordinates]
47.5     latitude
10.5     longitude
15.0     reference meridian
0        time shift of the data to local time

[meteo_data_count]
2

[meteo_names]
precipitation
temperature

[model_time]
1        start hour
27       start day
2        start month
2024     start year
24       end hour
29       end day
2        end month
2024     end year

[zone_grid]
$in//zones.asc

[elevation_model]
$in//dem.asc

[standard_grids]
0        number of standard grids

[variable_grids]
0        number of variable grids

[region_transition_distance]
300      metres over which regions blend

[landuse_table]
0

[soil_table]
0

[irrigation]
0

[radiation_correction]
0

[substance_transport]
0        no tracers

[precipitation]
1        method: inverse distance
$in//precipitation.dat
none     regression file (not used by inverse distance)
precipitation.asc   result grid
3        write code: grid at the end of the run
1.0      scaling factor
precipitation.stat 5001   statistics file and code (output-list zones, mean over the steps, per step)
9999     nodata of the station values
2        inverse-distance weight
0.5      fraction of inverse distance in blends
100000   maximum distance [m]
0        slope of the anisotropy axis [degrees]
1        anisotropy ratio b/a
0        lower limit
0        lower replacement
500      upper limit
500      upper replacement
0        no scenarios

[temperature]
1        method: inverse distance
$in//temperature.dat
none     regression file (not used by inverse distance)
temperature.asc   result grid
53       write code: grid and its mean at the end of the run
1.0      scaling factor
temperature.stat 2001   statistics file and code (every zone and the total, mean per step)
9999     nodata of the station values
2        inverse-distance weight
0.5      fraction of inverse distance in blends
100000   maximum distance [m]
0        slope of the anisotropy axis [degrees]
1        anisotropy ratio b/a
-60      lower limit
-60      lower replacement
60       upper limit
60       upper replacement
0        no scenarios
