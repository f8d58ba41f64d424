# The example basin continued from the state that the run of basin.ctl leaves in
# output/, from 18 to 31 March 2024, into output_continue/ (written by make_basin.py from
# basin.ctl). Start mode 1 and the read flags 1 take the soil, snow, interception,
# silting-up, surface-routing, groundwater and lake storages from that state. The state
# directory is put in front of every relative grid name, so the basin's grids are named
# from there ($grids); the station and table files from the run's folder ($in).
$set $out = output_continue/
$set $in = ./
$set $grids = ../

[output_interval]
1        hours between progress lines
1        warnings of the interpolators on
0        unit of routed discharge (0 mm, 1 m3/s)
0        min_to_int_end: the hour stamp is the end of the step
WriteAsciiGrids = 1
WriteDoubleGrids = 0
DefaultOutputDirectory = $out
InitialStateDirectory = output/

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
6

[meteo_names]
precipitation
temperature
wind_speed
air_humidity
global_radiation
concflux_tracer_1_input

[model_time]
1        start hour
18       start day
3        start month
2024     start year
24       end hour
31       end day
3        end month
2024     end year

[zone_grid]
$grids//zones.asc

[elevation_model]
$grids//dem.asc

[standard_grids]
31       number of standard grids: land use, soil and irrigation codes (re-coded to table
#        positions), subbasins, permafrost, snow slide weights and deposition, flow times of
#        the surface runoff [s], the most water a cell can pond [m], the two aquifer layers
#        (thickness [m], conductivities [m/s], storage coefficients, fixed heads [m], fixed
#        inflows [m/s] and the leakage between them [1/s]) and the rivers on the valley floor
#        (depth and width [m], the subbasin each river cell links to); the lake cells
$grids//landuse.asc landuse fillcode = 0 readcode = 1
$grids//soil.asc soil_types fillcode = 0 readcode = 1
$grids//irrigation_codes.asc irrigation_codes fillcode = 0 readcode = 1
$grids//zones.asc zonegrid_soilmodel fillcode = 0 readcode = 1
$grids//thaw_coefficient.asc ThawCoeffPermaFrost fillcode = 0 readcode = 1
$grids//thaw_depth.asc PermafrostThawDepth fillcode = 0 readcode = 1
$grids//slidefraction1.asc slidefraction1 fillcode = 0 readcode = 1
$grids//slidefraction2.asc slidefraction2 fillcode = 0 readcode = 1
$grids//slidefraction3.asc slidefraction3 fillcode = 0 readcode = 1
$grids//slidefraction4.asc slidefraction4 fillcode = 0 readcode = 1
$grids//deposition_index.asc deposition_index fillcode = 0 readcode = 1
$grids//flow_times.asc flow_times fillcode = 0 readcode = 1
$grids//max_ponding.asc max_ponding_storage fillcode = 0 readcode = 1
$grids//aquifer_thickness_1.asc aquifer_thickness_1 fillcode = 0 readcode = 1
$grids//aquifer_thickness_2.asc aquifer_thickness_2 fillcode = 0 readcode = 1
$grids//gw_k_1.asc gw_k_x_1 fillcode = 0 readcode = 1
$grids//gw_k_1.asc gw_k_y_1 fillcode = 0 readcode = 1
$grids//gw_k_2.asc gw_k_x_2 fillcode = 0 readcode = 1
$grids//gw_k_2.asc gw_k_y_2 fillcode = 0 readcode = 1
$grids//gw_storage_coeff_1.asc gw_storage_coeff_1 fillcode = 0 readcode = 1
$grids//gw_storage_coeff_2.asc gw_storage_coeff_2 fillcode = 0 readcode = 1
$grids//gw_fix_h_1.asc gw_boundary_fix_h_1 fillcode = 0 readcode = 1
$grids//gw_fix_h_2.asc gw_boundary_fix_h_2 fillcode = 0 readcode = 1
$grids//gw_fix_q.asc gw_boundary_fix_q_1 fillcode = 0 readcode = 1
$grids//gw_fix_q.asc gw_boundary_fix_q_2 fillcode = 0 readcode = 1
$grids//gw_kolmation_1.asc gw_kolmation_1 fillcode = 0 readcode = 1
$grids//river_depth.asc river_depth fillcode = 0 readcode = 1
$grids//river_width.asc river_width fillcode = 0 readcode = 1
$grids//river_links.asc river_links fillcode = 0 readcode = 1
$grids//kolmation.asc kolmation fillcode = 0 readcode = 1
$grids//lake_codes.asc lake_codes fillcode = 0 readcode = 1

[variable_grids]
3        number of variable grids
albedo.asc albedo 0 0.2    file, name, fill code, default value
0        write code
0        read flag: 0 makes the grid from its default value
lai1.asc leaf_area_index1 0 0    leaf area index of the vegetation layer, set from the land-use table
3        write code: written at the end of the run
0        read flag
surfstor.asc SurfStorSiltingUp 0 0    water held on the soil surface [mm] (silting-up)
3        write code: at the end of the run (continue.ctl starts from it)
1        read flag

[region_transition_distance]
300      metres over which regions blend

[landuse_table]
4        land-use classes
# code name albedo, 12 monthly canopy resistances, 4 fix-point days, then LAI, Z0,
# vegetation cover and root depth at the fix points, root distribution, HReduDry
1 alpine_meadow 0.20 90 90 90 80 60 55 55 60 70 90 90 90 110 170 250 300 0.5 1.5 2.0 0.5 0.02 0.05 0.05 0.02 0.3 0.7 0.8 0.3 0.10 0.20 0.20 0.10 1.5 4.5
2 grassland 0.25 80 80 80 70 55 50 50 55 65 80 80 80 100 150 250 290 1.0 3.0 3.5 1.0 0.03 0.10 0.10 0.03 0.5 0.9 0.9 0.5 0.20 0.40 0.40 0.20 1.5 4.5
3 spruce_forest method = VariableDayCount { RootDist = 1.0; TReduWet = 0.95; HReduDry = 4.5;
    JulDays = 110 170 250 300; Albedo = 0.12 0.12 0.12 0.12; rsc = 90 70 70 90;
    LAI = 9 11 11 9; Z0 = 1.2 1.2 1.2 1.2; VCF = 0.9 0.9 0.9 0.9;
    RootDepth = 0.8 0.8 0.8 0.8; AltDep = 0.025 0.025 -0.025 -0.025; IntercepCap = 0.35; }
# arable land on the valley floor, tilled on days 45 and 260, with crop residue on the soil
4 arable method = VariableDayCount { RootDist = 1.0; TReduWet = 0.95; HReduDry = 4.5;
    JulDays = 110 170 250 300; Albedo = 0.25 0.20 0.20 0.25; rsc = 100 60 60 100;
    LAI = 0.5 3.0 3.0 0.5; Z0 = 0.02 0.10 0.10 0.02; VCF = 0.1 0.8 0.8 0.1;
    RootDepth = 0.2 0.6 0.6 0.2; AltDep = 0 0 0 0; SoilTillage = 45 260;
    SR_ResidCovrg = 0.3 0.1 0.1 0.3; }

[soil_table]
2        soil types (one line each)
# code name, then the one-line soil parameters
1 silt_loam 20 40 2e-5 250 1 0.41 0.06 3.0 1.8 4 0.3 500 0.2
2 loamy_sand 20 40 9e-5 250 1 0.38 0.04 9.0 2.5 4 0.3 500 0.2

[irrigation]
1        on: the cells of irrigation_codes get river water by the table below
60       time interval [min]
gwirr.stat 5001   irrigation from groundwater: statistics file and code
swirr.stat 5001   irrigation from surface water: statistics file and code

[irrigation_table]
1        irrigation codes (one line each)
# code name method origin (2: surface water), suction limits [m], then method 2's schedule
1 arable_sprinkling 2 2 3.0 0.5 starting from 3 4 with 4 mm 3 times every 5 days

[radiation_correction]
1        on (also the reader's radiation-correction switch)
60       time interval [min]
2        method: shading and slope, corrected temperature
tkorr.asc   corrected temperature grid
0        its write code
1.0      scaling factor of the temperature correction
exkorr.asc  radiation correction factors
53       their write code: at the end of the run, with the mean over the run
shape.asc   shading grid
0        its write code
1        recompute every step
3        sub-intervals per step

[evapotranspiration]
1        on
60       time interval [min]
1        method: Penman-Monteith per vegetation layer, day and night parts
# Hamon factors PEC and Haude factors fh per month, January first (read as a run of
# numbers up to the coast factor, so no text may follow them on their lines)
1.0 1.0 1.1 1.2 1.3 1.3 1.3 1.2 1.1 1.0 1.0 1.0
0.22 0.22 0.22 0.29 0.29 0.28 0.26 0.25 0.23 0.22 0.22 0.22
1.0      fk: Wendling coast factor
etp.asc  potential transpiration grids (etp.asc the cell total, etp_Layer_1.asc layer 1)
13       their write code: grid and sum over the run at the end of the run
etp.stat 5001   their statistics (output-list zones, per step)
etr.asc  real transpiration grids (etr.asc the cell total)
13       their write code: the last hour and the sum over the run
etr.stat 5001   their statistics
evap.asc potential soil evaporation grid
13       its write code
evap.stat 5001  its statistics
evar.asc real soil evaporation grid
0        its write code
evar.stat 0     its statistics
evs.asc  snow evaporation grid
0        its write code
evs.stat 0      its statistics
eip.asc  potential interception evaporation grids
13       their write code
eip.stat 5001   their statistics
rad.stat 5001   statistics of the terrain-corrected global radiation
0.23 1.15 -0.60 0.22          a0..a3: relative radiation from relative sunshine (a0 diffuse)
0.072 -0.808 1.749 -0.239     CS0..CS3: relative sunshine from relative radiation
0.75 0.05                     mean and annual amplitude of the transmissivity
5000                          elevation scale [m] of the day/night temperature amplitude
4 5 6 7 7 7 7 7 6 5 4 3       monthly day/night temperature amplitudes [K]
0.6 0.1                       day share of the amplitude, its annual variability
cloud.stat 5001               statistics of the cloudiness

[snow_model]
1        on
60       time interval [min]
7        method: energy balance with an iterated surface temperature, snow slides and deposition
1.0      transzone: half width [K] of the rain/snow transition
0.5      T0R: rain/snow threshold [degC]
0.0      T0: melt threshold [degC]
0.1      CWH: liquid water holding capacity (share of the solid storage)
0.5      CRFR: refreezing coefficient (radiation index only)
3.0      C0: degree-day factor [mm/(degC day)] (temperature index only)
2.0      C1: constant of the temperature-wind index
0.5      C2: wind factor of the temperature-wind index
0.01     z0: roughness length [m]
1.0      RMFMIN: seasonal melt factor in winter
3.0      RMFMAX: seasonal melt factor in summer
0.45     ALBsnow_min: albedo of old snow
0.90     ALBsnow_max: albedo of fresh snow
rain.asc rain part of the input
0        its write code
rain.stat 5001   its statistics
snow.asc snow part of the input
0        its write code
snow.stat 5001   its statistics
snowdays.asc     days with snow cover
3        its write code: at the end of the run
snowdays.stat 0  its statistics
snowage.asc      snow age [days]
3        its write code: at the end of the run
snowage.stat 0   its statistics
albedo.stat 5001 statistics of the albedo (overwritten under snow)
snowoutflow.asc  outflow of the snow cover
13       its write code: the last hour and the sum over the run
snowoutflow.stat 5001   its statistics
meltonly.asc     outflow of the snow cover in hours with melt
0        its write code
meltonly.stat 0  its statistics
snowsolid.asc    solid snow storage
3        its write code: at the end of the run
snowliquid.asc   liquid water in the snow
3        its write code
snowstorage.stat 5001   statistics of the total snow storage
snowstorage.asc  total snow storage
3        its write code
1        readgrid: 0 starts without snow, 1 reads the three storages from their grids
snowtemp.asc     snow pack temperature [K]
3        its write code
snowtemp.stat 5001      its statistics
surftemp.asc     snow surface temperature [K]
3        its write code
surftemp.stat 0  its statistics
inputmass.asc    snow that slid off the cell
13       its write code: the last hour and the sum over the run
inputmass.stat 5001     its statistics
mobilemass.asc   snow that arrived and moved on or found no lower neighbour
3        its write code
mobilemass.stat 0       its statistics
deposition.asc   snow deposited by slides
13       its write code
deposition.stat 5001    its statistics
55       maximum slope for deposition [degrees]
1        maximum deposition factor
5        minimum slope for slides [degrees]
0.01     slide mass fraction
1.0      correction factor of the incoming long-wave radiation
1.0      correction factor of the outgoing long-wave radiation

[interception_model]
1        on
60       time interval [min]
1        method: after the snow, evaporation within the potential transpiration
throughfall.asc  water reaching the ground (throughfall_Layer_1.asc the layer)
13       its write code: the last hour and the sum over the run
throughfall.stat 5001   its statistics
ievap.asc        interception evaporation
0        its write code
ievap.stat 5001  its statistics
istore.asc       interception storage
3        its write code: at the end of the run
istore.stat 5001 its statistics
0.2      storage per unit of leaf area index [mm] for classes without IntercepCap
1        readgrid: 0 starts with empty storages

# Sealing of the tilled arable soil under rain: the infiltration capacity decays with the rain
# energy since the last long rain pause; the water beyond it runs off directly. The module
# refuses to run together with glaciers; the example basin has none.
[SiltingUpModel]
1        on (0 off)
60       time interval [min]
3        method: the capacity from the expressions below (1 and 2: fixed formulas)
sdisp.stat 5001   SDISP: statistics of the disposition C_v
qdsu.stat 5001    QDSU: statistics of the direct runoff
sdisp.asc        disposition C_v (decay of the infiltration capacity per unit of rain energy)
3        its write code: at the end of the run
rainpause.asc    days since the last rain
3        its write code
ekin.asc         rain energy since the last long rain pause
3        its write code
tsbb.asc         days since the last soil tillage
3        its write code
qdsu.asc         direct runoff of the step [mm]
13       its write code: the last hour and the sum over the run
1 3      subbasin codes: the first and the last
2 2      minimum rain pause [days] that ends a rain event, per listed subbasin
1        readgrid: 0 starts from zero grids
# The fixed formulas of method 1 as expressions. Known per cell: A..J the soil's SU_PAR01..10,
# K grain diameter Dg, L sand, M clay, N silt, O days since tillage, P rain intensity [mm/h],
# Q rain energy since the last long pause, R step [min]. The expressions up to the first
# one that sets V give Z (C_v) and W (energy per mm of rain); Q is then updated and the
# rest gives V, the capacity of the step [mm].
SiltingUpExpressions
{
  Z = 0.013 * (100*L)^(-1.03) * K^0.7 * (O>0) * (O + (O<=0))^(-0.19);
  W = (P>0.05) * (P<76.2) * (11.89 + 8.73*LOG10(P + (P<=0.05))) + (P>=76.2)*28.33;
  IINF = 12.2 * K^0.52 * (100*L)^(-0.64);
  V = ((65 - IINF) * EXP(-Z*Q) + IINF) * R / 60;
}

[unsatzon_model]
1        on: the soil columns under the water reaching the ground
60       time interval [min]
2        method: finite differences with a fixed time step
1        surface water interaction: groundwater above a river bed drains into the river
1        ponding: on where max_ponding_storage is above 0
0        tile drainage: off
0        clay layer: off
1e-8     k_sat of the clay layer
2        ini_gw_level: a cold start places the groundwater table below layer (n - 1) / 2 + 1
qdrain.stat 0    QDRAIN statistics file and code (0: no file yet)
gwstand.stat 0    GWSTAND statistics file and code (0: no file yet)
gwn.stat 5001    GWN statistics file and code (per step)
sb1.stat 0    SB1 statistics file and code (0: no file yet)
sb2.stat 5001    SB2 statistics file and code (per step)
root.stat 0    ROOT statistics file and code (0: no file yet)
infex.stat 0    INFEX statistics file and code (0: no file yet)
pond.stat 0    POND statistics file and code (0: no file yet)
qd.stat 5001    QD statistics file and code (per step)
qi.stat 5001    QI statistics file and code (per step)
qb.stat 5001    QB statistics file and code (per step)
qg.stat 5001    QG statistics file and code (per step)
gwin.stat 0    GWIN statistics file and code (0: no file yet)
gwex.stat 5001 GWEX: groundwater draining into the rivers per subbasin [mm]
macro.stat 0    MACRO statistics file and code (0: no file yet)
infilt.stat 0    INFILT statistics file and code (0: no file yet)
sb1.asc    relative soil moisture of the root zone
0        its write code
sb2.asc    soil moisture of the profile
0        its write code
root.asc    root depth
0        its write code
theta.stk    water content per layer (stack)
3        its write code: at the end of the run (continue.ctl starts from it)
hh.stk    hydraulic heads (stack)
3        its write code: at the end of the run (continue.ctl starts from it)
hgeo.stk    layer boundary elevations (stack)
3        its write code: at the end of the run (continue.ctl starts from it)
qdown.stk    fluxes through the layer bottoms (stack)
0        its write code
gwdist.asc    groundwater table below the surface [m]
3        its write code
gwtheta.asc    water content above the table
3        its write code: at the end of the run (continue.ctl starts from it)
gwn.asc    groundwater recharge
3        its write code
gwlevel.asc    layer of the groundwater table
3        its write code: at the end of the run (continue.ctl starts from it)
qdrain.asc    drainage
0        its write code
saturation.asc    saturation mark
0        its write code
infex.asc    infiltration excess
0        its write code
qd.asc    direct runoff
3        its write code
qi.asc    interflow
3        its write code
baseflow.asc    baseflow
3        its write code
gwin.asc    infiltration from rivers
0        its write code
gwex.asc    exfiltration into rivers
0        its write code
pond.asc    ponding water
3        its write code
uprise.asc    capillary rise
0        its write code
percol.asc    percolation
0        its write code
macro.asc    macropore infiltration
0        its write code
irrig.asc    irrigation
0        its write code
15 20    control point (row column): its detail files get their header lines
qbottom.txt   fluxes through the layer bottoms at the control point
theta.txt     water contents at the control point
hhyd.txt      hydraulic heads at the control point
other.txt     runoff, storage and vegetation values at the control point
etrdetail.txt transpiration and evaporation per layer at the control point
interflow.txt interflow per layer at the control point
1 2 3    subbasin codes; one column each in the lines below
2 2 3    kelsqd: storage constant of direct runoff [h]
20 20 30 kelsqi: storage constant of interflow [h]
1 1 1    channel network density
100 100 120 kelsqlat: storage constant of baseflow [h]
0.01 0.01 0.01 QB-Red.Faktor: baseflow at the groundwater table [mm]
0 0 0    snow runoff fraction
1        start mode: 0 a cold start (1 and 3 read the grids and stacks above, 2 the table)
soilstate.txt  name of the state file (its process number is appended)

# The direct runoff flows over the land surface to the river cells (refused with glaciers).
[SurfaceRoutingModel]
1        on
60       time interval [min]
1        method for flowpath-calculation: the terrain's aspect, main and side directions
qdsr.stat 5001    QDSR: routed direct runoff per subbasin (per step)
qisr.stat 5001    QISR: interflow through its flow-time zones and storage
qbsr.stat 5001    QBSR: baseflow of the unsaturated zone
qgsr.stat 5001    QGSR: total runoff handed to the discharge routing
srvelocity.stk   name of the surface-routing-velocity-stack
3        write code: the stack at the end of the run
srfluxes.stk     name of the surface-routing-fluxes-stack
3        write code
0.0001   maximum iteration error for A_NL [m]
20       maximum iteration steps for A_NL
0.0001   maximum iteration error [m/s] for velocity
30       maximum iteration steps for velocity
10       minimum sub time step [s]
600      maximum sub time step [s]
0.01     minimum flow depth to take into account the roughness of the crops [m]
1        Concentration factor [1/1]: no concentrated flow
1        read control parameter for storage grids: 0 a cold start
surfstor.stat 5001
surfstate.txt  name of the storage content file (its process number is appended)

[soil_surface_groundwater_substeps]
2        driver sub-steps per step of the soil, the overland flow and the groundwater

[groundwater_flow]
1        on: two aquifer layers under the soil
60       time interval [min]
1        method (not used)
200      maxiter: relaxation sweeps per layer and sub-step at most
1e-6     maxerror_allowed [m]
1        alpha: fully implicit
0        sor-parameter: 0 or below chooses the relaxation factor per cell
1        grid read parameter: heads derived from the soil's groundwater table
2        number of layers
15 20    control point (row column): gwcontrol.txt
gwcontrol.txt    control-point file
1        Use-Pond-Flag: the ponding water (the lake) counts in the heads
gw_head_1.asc    head of layer 1 [m]
3        write code: at the end of the run (also gw_head_1_old.asc)
gw_flow_x_1.asc  flux towards the next column [m/s]
3        write code
gw_flow_y_1.asc  flux towards the next row [m/s]
3        write code
gw_balance_1.asc balance error of the last sub-step [mm]
3        write code
gw_head_2.asc    head of layer 2 [m]
3        write code
gw_flow_x_2.asc
3        write code
gw_flow_y_2.asc
3        write code
gw_balance_2.asc
3        write code
[heat_transfer]
1        on: soil temperatures, frozen soil and thaw move with the soil water
11       method of heat transfer modelling: implicit, conduction only
0        not used
0        not used
12       dTModLowBoundBase: lower-boundary temperature at sea level [degC]
-0.007   dTModLapseRate: its change with elevation [K/m]
800      dTModCDrySoil: heat capacity of dry soil [J/(kg K)]
1500     dTModRhoDrySoil: density of dry soil [kg/m3]
0.58     dTModLamDrySoil: thermal conductivity of the soil solids [W/(m K)]
1e-10    dTModKmin: conductivity of frozen soil [m/s]
0.5562   dTModLamWat: thermal conductivity of water [W/(m K)]
2.33     dTModLamIce: thermal conductivity of ice [W/(m K)]
4187     dTModCWater: heat capacity of water [J/(kg K)]
1940     dTModCIce20: heat capacity of ice at -20 degC [J/(kg K)]
2090     dTModCIce0: heat capacity of ice at 0 degC [J/(kg K)]
334000   dTModLatHeat: latent heat of fusion [J/kg]
1000     dTModRhoWater: density of water [kg/m3]
1.22     dTModFactor: scale of the freezing curve
0.5      dTModSEForStat: liquid saturation that marks the thaw depth
60       dTModShortestStep: shortest heat sub-step [s]
1800     dTModLongestStep: longest heat sub-step [s]
1        dTModNFactorFreezing: n-factor below 0 degC for classes without one
1        dTModNFactorThawing: n-factor at or above 0 degC for classes without one
temperature.txt   Name of the temperature-file: soil temperatures at the control point
soilthaw.stat 5001   name of the temperstatfiles and code (per step)
soiltemp.stk   name of the temper-stacks: soil temperatures per layer
3        Writecode temper
thawdepthtmod.asc   name of the thawdepth-grid (heat-tr.mod.)
3        Writecode thawdepth (heat-tr.mod.)

[RegionalSuperposition]
0        off: the precipitation correction works on the station data
60       time interval [min]
NumberOfEntities = 0;

[precipitation_correction]
1        on: station precipitation corrected for wind and snow
0.5      threshold temperature [degC] between rain and snow
1.05     rain constant
0.0      rain slope per m/s of wind (no wind input here)
1.25     snow constant
0.0      snow slope

[substance_transport]
1        number of tracers: one, in the precipitation at a constant concentration, as in the soil and groundwater
tr1 non_radioactive evaporating min_conc = 0 max_conc = 1000 mg/l soilini = 10 gwini = 10 statcode = 5001 gridcode = 3 path = ./ statext = stat gridext = asc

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

[concflux_tracer_1_input]
1        method: inverse distance
$in//tracer.dat
none     regression file (not used by inverse distance)
tracer1.asc   result grid
0        write code: none
1.0      scaling factor
tracer1.stat 0   statistics file and code (none)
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

[wind_speed]
1        method: inverse distance
$in//wind_speed.dat
none     regression file (not used by inverse distance)
wind_speed.asc   result grid
0        write code
1.0      scaling factor
wind_speed.stat 0   no statistics file
9999     nodata of the station values
2        inverse-distance weight
0.5      fraction of inverse distance in blends
100000   maximum distance [m]
0        slope of the anisotropy axis [degrees]
1        anisotropy ratio b/a
0      lower limit
0      lower replacement
60     upper limit
60     upper replacement
0        no scenarios

[air_humidity]
1        method: inverse distance
$in//air_humidity.dat
none     regression file (not used by inverse distance)
air_humidity.asc   result grid
0        write code
1.0      scaling factor
air_humidity.stat 0   no statistics file
9999     nodata of the station values
2        inverse-distance weight
0.5      fraction of inverse distance in blends
100000   maximum distance [m]
0        slope of the anisotropy axis [degrees]
1        anisotropy ratio b/a
0      lower limit
0      lower replacement
1     upper limit
1     upper replacement
0        no scenarios

[global_radiation]
1        method: inverse distance
$in//global_radiation.dat
none     regression file (not used by inverse distance)
global_radiation.asc   result grid
0        write code
1.0      scaling factor
global_radiation.stat 0   no statistics file
9999     nodata of the station values
2        inverse-distance weight
0.5      fraction of inverse distance in blends
100000   maximum distance [m]
0        slope of the anisotropy axis [degrees]
1        anisotropy ratio b/a
0      lower limit
0      lower replacement
1400     upper limit
1400     upper replacement
0        no scenarios

[routing_model]
1        on
60       time interval [min]
1 2000 20 4    min. and max. specific discharge [l/(s km2)], table intervals, sub-intervals per step
Qstat.stat 2001    routed discharge per subbasin: file and code (every subbasin, each step)
observed_discharge.dat    observed discharge of the outlet (a perturbed run, by make_basin.py)
1        column descriptors (subbasin, column of the observed table), one per line
3 1
0        steps left out of the goodness-of-fit sums
TG 1 (area = 2.76 km2, factor = 1.0)
SP 1 (file = reservoir_1.dat V0 = 60000 m3, C0 = 10 0 0 0 0 0 0 0 0, dTmin = 60 s)
TG 3 (area = 8.88 km2, factor = 1.0)
OL 1 (kc = 2 h, kf = 4 h, width = 3 m, flood plains = 20 m, depth = 1 m, manning = 25, flood plains = 12, slope = 0.02, length = 2500 m, area = 2.76 km2)
OL 2 (kc = 2 h, kf = 4 h, width = 3 m, flood plains = 20 m, depth = 1 m, manning = 25, flood plains = 12, slope = 0.015, length = 2200 m, area = 3.06 km2)
ZL 1 (mode = extern inflow_tg3.dat 1 5 ) spring from outside the basin: file, start row, column (kc = 1 h, kf = 2 h, width = 1 m, flood plains = 5 m, depth = 0.5 m, manning = 20, flood plains = 10, slope = 0.03, length = 800 m, area = 0.5 km2)
AL 1 (modus = extern abstraction_1.dat threshold = 0.05 fraction = 0.1 max = 0.2 m3/s)
# routing descriptions end at the first line without one of their keywords
end of the routing descriptions

[abstraction_rule_reservoir_1]
4 90 270         rows of the rule, then the days of the year of its two columns
0 0 0            volume in m3, then the release in m3/s on day 90 and on day 270
50000 0.05 0.02
134000 0.3 0.2
250000 2 1.5

[lake_model]
1        lake model on: reservoir 1 is the lake on the cells of lake_codes
1        initialization method: 1 keeps the elevation model
0.08     Albedo_OpenWater
0.001    z0_OpenWater [m]
1        read grids: 0 starts the lake from V0 of its reservoir

[permafrost]
1        permafrost method: thaw depth = coefficient * square root of the snow-free days
5        days of snow cover after which the thawed layer refreezes
10       snow water equivalent [mm] up to which a cell counts as snow-free
thawdepth.stat 5001     thaw depth [m]
1e-6     reduced saturated conductivity [m/s] (read, not used)
