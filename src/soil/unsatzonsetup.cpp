// unsatzonmodellklasse: the constructor's order, the grids it binds and registers, its
// statistics, the drainage layers, glacier records, option tag and water-input binding.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "soil/unsatzon.h"
#include "tables/multilayerlanduseentry.h"
#include "tables/soiltypeentry.h"

// Prepares the unsaturated soil columns for the solver in one guarded pass through construct().
// Zone ranks and the own-cell mask come first, because the statistics copy the zone records and
// newGrid() reads the mask. Settings then decide which input grids are bound as plain pointers
// into the grid table, and which new grids are allocated and entered there through registerOwn().
// Optional features are carried on as null or non-null pointers in grids and inputs, which the
// option tag and the solver test later. The water input is bound separately, by a later call of
// selectWaterInput().
unsatzonmodellklasse::unsatzonmodellklasse(const ModelSetup& setup, const std::string& sectionName,
                                           int& status, int subSteps_)
    : teilmodellklasse(setup, sectionName, status, subSteps_, true) {
    water.cellsize = cellsize;
    water.nodata = nodata;
    guardConstruction(status, [&] { construct(setup, sectionName); });
}

// releaseModule() runs only for a module whose setup got as far as setting active_.
unsatzonmodellklasse::~unsatzonmodellklasse() {
    if (active_) releaseModule();
}

void unsatzonmodellklasse::construct(const ModelSetup& setup, const std::string& section) {
    // Without a grid table or with flowControl 0 the module stays an empty shell: nothing is bound
    // or registered, and active_ is not set here.
    if (gridTable == nullptr || flowControl == 0) return;
    *diag << "file "
          << "unsatzon"
          << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    bindProcessGrids();
    // Record 1 of the multilayer table gives the layer count for the whole module; without that
    // table there is one vegetation layer. bindInputs() sizes its vectors by it.
    landuseLayers = multilayerTable ? multilayerTable[1].getLayerCount() : 1;
    rankZones(zoneGrid, subbasinTable, subbasinIndex, zoneCount, maxZoneCode);
    // The raw pointers are taken only after rankZones() has filled both vectors, since a later
    // resize would leave them dangling.
    zoneTable = subbasinTable.data();
    zoneIndex = subbasinIndex.data();
    irrigationLimits_ = setup.irrigationLimits;
    buildOwnMask();

    readSettings(section);
    readHeatTransfer();
    readTuning();
    readPermafrost();
    // Set once all settings are read and before any grid is bound, so the destructor also releases
    // a setup that stops further down.
    active_ = true;
    water.interaction = settings.interaction;
    water.drainage = settings.drainage == 1;
    water.clayKsat = settings.clayKsat;
    pondParameter = settings.pond;
    clayParameter = settings.clay;

    bindInputs();
    const bool heatOn = settings.heatSwitch > 0;
    // The zone statistics need zoneTable and zoneCount from the ranking above. Entries 0 and 7 are
    // missing in this list because registerOutputGrids() creates them when drainage or ponding is
    // on, and countGlaciers() uses entry 4 a second time under a changed file name.
    createStatistic(kGwstand, settings.statistics[1], 5,
                    "groundwater level [m below surface] (GWSTAND)");
    createStatistic(kGwn, settings.statistics[2], 5, "groundwater recharge per zone [mm] (GWN)");
    createStatistic(kSb1, settings.statistics[3], 5, "rel. soil moisture 0..root depth per zone ");
    createStatistic(kSb2, settings.statistics[4], 5,
                    "abs. soil moisture 0..profile depth per zone ");
    createStatistic(kRoot, settings.statistics[5], 5, "root depth [mm per zone] ");
    createStatistic(kInfex, settings.statistics[6], 5, "Infiltration excess [mm per zone]  ");
    createStatistic(kQd, settings.statistics[8], 6, "direct discharge [mm per Zone] (QD)");
    createStatistic(kQi, settings.statistics[9], 6, "Interflow [mm per zone]");
    createStatistic(kQb, settings.statistics[10], 6, "base flow [mm per Zone]");
    createStatistic(kQg, settings.statistics[11], 6,
                    "total runoff [mm per zone] (sum of QB, QI und QD)");
    createStatistic(kMacro, settings.statistics[14], 6, "macropore_infiltration_per_zone_[mm] ");
    createStatistic(kInfilt, settings.statistics[15], 6, "total_infiltration_per_zone_[mm] ");
    if (settings.method == 3)
        createStatistic(kSubsteps, settings.substepsStatistics, 6,
                        "Number_of_Substeps_per_Time_Step[-] ");
    if (heatOn) createStatistic(kThaw, settings.thawStatistics, 5, "soil thaw depth [m] ");

    // Every soil type has the same number of layers; record 0 carries it.
    soilTypeCount = soilTable ? soilTable[0].code : 0;
    // Records 1 to soilTypeCount are the soil types, record 0 only holds totals. Without a soil
    // table both counts stay 0. The stacks allocated below take their depth from layerCount, so it
    // must be final before the state and output grids are made.
    layerCount = 0;
    for (int t = 1; t <= soilTypeCount; ++t)
        layerCount = std::max(layerCount, soilTable[t].layerCount);
    if (soilTable) soilTable[0].layerCount = layerCount;

    // Stops before the first allocation when the table is already full; nextPosition() repeats the
    // test for every single grid.
    if (gridTable->firstFree() > GridTable::kLastUsable) {
        *diag << "FATAL: no more free grids in memeory, (max. " << 1000 << ")!"
              << "[end-entry]";
        throwCode(errorcode::kNoFreeGrid);
    }
    // The state grids come first because registerOutputGrids() reads grids.geodeticHeads for the
    // drainage layers and the frozen soil depth.
    registerStateGrids();
    registerOutputGrids();

    // Needs the pointers bindInputs() has set: the tag is built from which grids exist as well as
    // from the settings.
    makeOptionTag(grids.flowTimes != nullptr, !irrigationLimits_.empty());
    initLakes("[lake_model]");
    if (controlPointHere()) createDetailFiles();
    // The heat fallbacks are put into the soil table before buildSoilTypeCaches() runs.
    if (heatOn) patchSoilTable();
    countGlaciers();
    buildSoilTypeCaches();
    logStartSoilWater();
    // A response unit grid that is already bound is kept; only a missing one is looked up by its
    // name.
    if (hruMode) {
        if (hruGrid == nullptr)
            hruGrid = (*gridTable)[getGridIndex("HydrologicResponseUnits")].data;
        if (masterHruGrid == nullptr)
            masterHruGrid = (*gridTable)[getGridIndex("MasterHydrologicResponseUnits")].data;
    }
}

// Binds the grids that other modules or the input provide; none of them is owned here. It relies
// on landuseLayers and on the settings being read.
void unsatzonmodellklasse::bindInputs() {
    // Positions count from 1, so 0 or less means not found and becomes a null pointer, which is
    // what later code tests for an optional grid.
    auto data = [&](int position) { return position > 0 ? (*gridTable)[position].data : nullptr; };
    auto required = [&](const std::string& n) { return data(getGridIndex(n)); };
    auto optional = [&](const std::string& n) { return data(findGrid(n, false)); };
    const int L = landuseLayers;
    InputGrids& in = inputs;
    const struct {
        std::vector<Matrix>* target;
        const char* stem;
        // The first layer index of a grid family. The two transpiration families start at 0, where
        // the solver adds the sum over all vegetation layers plus the soil evaporation.
        int first;
    } layered[] = {{&in.landuse, "landuse", 1},
                   {&in.rootDepth, "root_depth", 1},
                   {&in.vegetationCover, "vegetation_coverage_degree", 1},
                   {&in.leafAreaIndex, "leaf_area_index", 1},
                   {&in.canopyResistance, "SurfaceCanopyResistance", 1},
                   {&in.interceptionResistance, "SurfaceIntercepResistance", 1},
                   {&in.roughness, "RoughnessLength", 1},
                   {&in.potentialTranspiration, "pot_transpiration", 0},
                   {&in.realTranspiration, "real_transpiration", 0}};
    for (const auto& l : layered) {
        // One element more than layers, so that the index is the layer number. For families
        // starting at 1, element 0 stays null.
        l.target->assign(static_cast<size_t>(L) + 1, nullptr);
        // With two layers this asks for landuse1 and landuse2, but for pot_transpiration0 to
        // pot_transpiration2.
        for (int k = l.first; k <= L; ++k) (*l.target)[k] = required(l.stem + std::to_string(k));
    }
    in.evaporationResistance = required("SurfaceEvaporationResistance");
    in.albedo = required("albedo");
    in.potentialEvaporation = required("potential_evaporation");
    in.realEvaporation = required("real_evaporation");
    grids.slope = required("slope_angle");
    grids.soilTypes = required("soil_types");
    // These three may be null: the solver then skips storing the storage coefficient, and without
    // both kx and ky no frozenSoilInGroundwater grid is made.
    in.storageCoefficient = optional("gw_storage_coeff_1");
    in.kx = optional("gw_k_x_1");
    in.ky = optional("gw_k_y_1");
    if (settings.pond == 1) {
        const int position = getGridIndex("max_ponding_storage");
        grids.maxPondingStorage = (*gridTable)[position].data;
        // The limits are scaled in place, 0.05 becoming 50, because the solver compares them with
        // a pond in mm. Process 0 does it for rows 1 to nrows, not just its own rows, and cells
        // without a zone keep their value. Running this twice on the same memory would scale
        // twice.
        if (processNumber == 0)
            for (int r = 1; r <= nrows; ++r)
                for (int c = 1; c <= ncols; ++c)
                    if (zoneGrid[r][c] != nodata) grids.maxPondingStorage[r][c] *= 1000;
    }
    // The solver and makeOptionTag() look at these pointers and not at the setting, so they must
    // stay null when drainage is off.
    if (settings.drainage == 1) {
        grids.drainageDepth = required("drainage_depth");
        grids.drainageDistance = required("drainage_distance");
    }
    if (settings.clay == 1) grids.clayDepth = required("clay_depth");
    in.snowSolid = optional("snowstorage_solid");
    // A missing flow time grid is no error: grids.flowTimes stays null, a note is logged and the
    // option tag leaves out its flow time part.
    const int flowTimes = findGrid("flow_times", false);
    if (flowTimes > 0) {
        grids.flowTimes = (*gridTable)[flowTimes].data;
        grids.flowTimesFile = (*gridTable)[flowTimes].fileName;
    } else {
        const std::string rule(72, '-');
        *diag << "INFO: \n"
              << rule
              << "\n\nWarning! There was no flow travel time grid for surface runoff read in\n"
                 "All surface runoof will be routed immediately to the outlet of the "
                 "sub-basin\n(except the effects of a linear reservoir).\nA flow travel time "
                 "grid may be created by Reliefix, writing the\nflow travel times for each grid "
                 "cell to the sub basins outlet in secounds\nwhich are reclassified into model "
                 "time steps in Korvo.\n\n"
              << rule << "\n"
              << "[end-entry]";
    }
    if (settings.heatSwitch > 0) {
        grids.temperature = required("temperature");
        grids.lowerBoundary = optional("T_Lower_Boundary_Condition");
        // Only the presence of the heat flux grid is kept here, not its pointer.
        heatFluxLowerBoundary = optional("HeatFlux_Lower_Boundary_Condition") != nullptr;
    }
}

void unsatzonmodellklasse::createStatistic(StatisticId id, const NamedCode& entry, int precision,
                                           const std::string& header) {
    // Each statistic works on its own copy of the zone records, entry 0 included, with the sums
    // and counts reset, so that several statistics do not add into the same fields.
    Statistic& s = statistics[id];
    s.zones.assign(zoneTable, zoneTable + zoneCount + 1);
    for (zonerecord& z : s.zones) z.n = z.sx = z.RelCellSum = 0;
    // The writer is given the address of this pointer, so s.zones must not be resized once the
    // statistic exists.
    s.zoneArray = s.zones.data();
    std::string path = entry.file;
    int status = 0;
    s.file = std::make_unique<zonalstatistic>(status, diag, relCellArea, nrows, ncols, &s.zoneArray,
                                              zoneCount, entry.code, precision, path,
                                              outputDirectory, outputCount, outputCodes);
    // A failed opening ends here, before a header is written to the file.
    if (status != 0) throwCode(status);
    s.file->writeHeader(header, name, couplingReferences, couplingReferenceCount);
}

// Looks up a position without taking it; registerOwn() hands it to registerGrid() straight away,
// before the next lookup.
int unsatzonmodellklasse::nextPosition() {
    const int position = gridTable->firstFree();
    if (position > GridTable::kLastUsable) {
        *diag << "FATAL: no more free grids in memeory, (max. " << 1000 << ")!"
              << "[end-entry]";
        throwCode(errorcode::kNoFreeGrid);
    }
    return position;
}

// Enters a grid allocated by this module and notes it in both lists. A plain grid passes a null
// stack and one layer; q_down passes a matrix and a stack that share one position.
void unsatzonmodellklasse::registerOwn(const std::string& fileName, int writeCode, Matrix data,
                                       Matrix3d stack, int layers,
                                       const std::string& internalName) {
    const int position = nextPosition();
    registerGrid(position, fileName, data, stack, layers, internalName, writeCode, firstRow,
                 lastRow);
    registeredPositions.push_back(position);
    ownedGrids.push_back(OwnedGrid{position, data, stack});
}

// The matrix starts zeroed: only other values are written, so that memory a grid keeps at 0
// is not touched before its first step writes it.
Matrix unsatzonmodellklasse::newGrid(double inside, double outside, bool writtenByCaller) {
    // A grid whose own cells will get values at once, from here or from the caller, uses
    // touchedMatrix(); one that stays 0 for now uses matrix(), so its memory is left alone.
    Matrix m = writtenByCaller || inside != 0 ? touchedMatrix(firstRow, lastRow, 1, ncols, nrows)
                                              : matrix(firstRow, lastRow, 1, ncols, nrows);
    if (inside == 0 && outside == 0) return m;
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r) {
        // The mask is one flat array with ncols + 1 entries per row, so columns keep their
        // numbering from 1. buildOwnMask() must have run before.
        const unsigned char* own = ownMask_.data() + static_cast<size_t>(r) * (ncols + 1);
        // A row of own cells only keeps an inside value of 0 as it is.
        if (inside == 0 && ownRow(r)) continue;
        double* row = m[r];
        for (int c = 1; c <= ncols; ++c) {
            const double value = own[c] ? inside : outside;
            if (value != 0) row[c] = value;
        }
    }
    return m;
}

// The stacks take their depth from layerCount, so they can only be made after construct() has
// determined it.
Matrix3d unsatzonmodellklasse::newStack() {
    return matrix3d(firstRow, lastRow, 1, ncols, layerCount, nrows);
}

Matrix3d unsatzonmodellklasse::newUnsetStack() {
    return unsetMatrix3d(firstRow, lastRow, 1, ncols, layerCount, nrows);
}

Matrix unsatzonmodellklasse::readOwnGrid(const std::string& fileName) {
    Matrix m = nullptr;
    readGrid(fileName, &m, 0, true, false, 0, false, 1, 0, false);
    return m;
}

Matrix3d unsatzonmodellklasse::readOwnStack(const std::string& fileName) {
    return readStackOfLevels(fileName, layerCount);
}

// Expects bound inputs, a final layerCount and filled geodetic heads. Grids the solver reaches
// through grids keep the returned pointer; the others are reachable only through the grid table.
void unsatzonmodellklasse::registerOutputGrids() {
    const auto& g = settings.grids;
    const bool irrigation = !irrigationLimits_.empty();
    // Allocates, registers and returns a grid in one step: inside is the start value of own cells,
    // outside that of the rest, usually nodata.
    auto own = [&](const NamedCode& entry, const std::string& internalName, double inside,
                   double outside) {
        Matrix m = newGrid(inside, outside);
        registerOwn(entry.file, entry.code, m, nullptr, 1, internalName);
        return m;
    };
    // For grids without a settings entry: the internal name doubles as the file name and the write
    // code is 0.
    auto internal = [&](const std::string& internalName, double inside, double outside) {
        return own(NamedCode{internalName, 0}, internalName, inside, outside);
    };
    Matrix3d qDown = clearedMatrix3d(firstRow, lastRow, 1, ncols, layerCount, nrows);
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r) {
        if (ownRow(r)) continue;  // a row of own cells keeps its zeros
        for (int c = 1; c <= ncols; ++c)
            if (!ownCell(r, c))
                for (int k = 1; k <= layerCount; ++k) qDown[r][c][k] = nodata;
    }
    registerOwn(g[6].file, g[6].code, newGrid(0, nodata), qDown, layerCount, "q_down");
    grids.qDown = qDown;
    // Holds the flux through the column's surface: solveColumn() copies level 0 of q_down into it
    // after every cell.
    grids.qDownExt = internal(std::string("q_down") + "ext", 0, nodata);
    grids.rootZoneTheta = own(g[0], "SB_1_grid", 0, nodata);
    grids.meanThetaInRootZone = internal("MeanThetaInRootZone", 0, nodata);
    if (irrigation) {
        grids.irrigationAmounts = own(g[23], "irrigation_amounts", 0, nodata);
        internal("Max_Pumping", 0, nodata);
        grids.soilMoistureLow = internal("SBLOW_grid", 0, nodata);
        grids.soilMoistureHigh = internal("SBHIGH_grid", 0, nodata);
        // An ETR2ETP grid that is already registered is shared, otherwise one is made that starts
        // at 1, the value the solver also stores for cells that are not dry. ownsEtrToEtp
        // remembers which case applied.
        const int existing = findGrid("ETR2ETP", false);
        ownsEtrToEtp = existing == 0;
        grids.etrToEtp = existing > 0 ? (*gridTable)[existing].data
                                      : own(NamedCode{"", 0}, "ETR2ETP", 1, nodata);
        grids.irrigationCodes = (*gridTable)[getGridIndex("irrigation_codes")].data;
        // Comes last in this block, after the irrigation grids have been bound.
        setIrrigationStartValues();
    }
    internal("GWTableExtern", 0, 0);
    internal("Balance", 0, 0);
    // The slope in radians, under the name the column operations know it by.
    const double degrees = 3.141592653 / 180;
    // The last argument announces that the loop below writes the own cells; newGrid() has by then
    // set the others to nodata. A slope of 45 degrees is stored as about 0.785.
    grids.tangensBeta = newGrid(0, nodata, true);
#pragma omp parallel for schedule(runtime)
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (ownCell(r, c)) grids.tangensBeta[r][c] = grids.slope[r][c] * degrees;
    registerOwn("tangens_beta", 0, grids.tangensBeta, nullptr, 1, "tangens_beta");
    own(g[1], "SB_2_grid", 0, nodata);
    own(g[22], "macropore_infiltration", 0, nodata);
    // The same condition as for the sub-step statistic in construct(), so grid and statistic exist
    // together.
    if (settings.method == 3) own(settings.substepsGrid, "number_of_substeps", 0, nodata);
    own(g[2], "ROOTgrid", 0, nodata);
    own(g[9], "groundwater_recharge", 0, nodata);
    own(g[20], "Capillar_Uprise", 0, nodata);
    own(g[21], "Percolation", 0, nodata);
    // DirectRunoffSiltingUp has precedence, and SurfStorSiltingUp is searched only when it is
    // absent.
    const int direct = findGrid("DirectRunoffSiltingUp", false);
    const int stored = direct > 0 ? 0 : findGrid("SurfStorSiltingUp", false);
    grids.siltingUp = direct > 0   ? (*gridTable)[direct].data
                      : stored > 0 ? (*gridTable)[stored].data
                                   : nullptr;
    // Tells the solver how to use the grid on cells without a pond: with 1 the water first serves
    // transpiration and the rest joins the infiltration input, with 0 it is added to the direct
    // runoff. The flag is also 1 when neither grid exists; the null pointer then makes the amount
    // 0.
    siltingUpFlag = direct > 0 ? 0 : 1;
    own(g[14], "directflow", 0, nodata);
    own(g[15], "interflow", 0, nodata);
    own(g[13], "infiltration_excess", 0, nodata);
    internal("total_infiltration", 0, nodata);
    own(g[12], "infiltration_saturation", 0, nodata);
    if (settings.heatSwitch > 0) {
        if (inputs.kx && inputs.ky) {
            // Own cells start with the full column height, the surface head minus that of the
            // column's bottom.
            Matrix depth = newGrid(0, nodata);
#pragma omp parallel for schedule(runtime)
            for (int r = firstRow; r <= lastRow; ++r)
                for (int c = 1; c <= ncols; ++c)
                    if (ownCell(r, c))
                        depth[r][c] =
                            grids.geodeticHeads[r][c][0] - grids.geodeticHeads[r][c][layerCount];
            registerOwn("frozenSoilInGroundwater", 0, depth, nullptr, 1, "frozenSoilInGroundwater");
        }
        own(settings.thawGrid, "ThawDepthTMod", 0, nodata);
    }
    if (settings.drainage == 1) {
        own(g[11], "drainage_flow", 0, nodata);
        // Starts at 0 in every cell, which means no drainage layer, before setDrainageLayers()
        // fills the own cells.
        grids.drainageLevel = internal("drainage_level", 0, 0);
        setDrainageLayers(grids.drainageLevel);
        createStatistic(kQdrain, settings.statistics[0], 5,
                        "drainage discharge [mm per zone] (QDRAIN)");
    }
    if (settings.pond == 1)
        createStatistic(kPond, settings.statistics[7], 5,
                        "ponding water storage content [mm per zone]  ");
}

// Finds for each own cell the first layer whose bottom reaches the drainage depth. With layers of
// 0.5 m, a depth of 1.2 m gives layer 3, as the bottom of layer 2 lies only 1.0 m down.
void unsatzonmodellklasse::setDrainageLayers(Matrix level) {
    const int n = layerCount;
    // Summed by the reduction, as the rows are shared among threads; one warning then covers all
    // cells.
    long deep = 0;
#pragma omp parallel for schedule(runtime) reduction(+ : deep)
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (!ownCell(r, c)) continue;
            // The centimetre keeps a drain lying right on a layer boundary in the upper layer: 1.0
            // m becomes 0.99 m and gives layer 2 of 0.5 m layers, regardless of rounding in the
            // heads.
            const double d = grids.drainageDepth[r][c] - 0.01;
            const double* G = grids.geodeticHeads[r][c];
            int k = 0;
            // A depth of 1 cm or less, negative nodata included, leaves layer 0, so the cell has
            // no drainage layer.
            if (d > 0) {
                k = 1;
                while (k <= n && G[0] - G[k] < d) ++k;
                // The search ran past the column: the lowest layer is taken and the cell counted.
                // With two layers of 0.5 m, a depth of 1.2 m ends here with layer 2.
                if (k > n) {
                    k = n;
                    ++deep;
                }
            }
            level[r][c] = k;
        }
    }
    deepDrainageCells = deep;
    if (deep > 0)
        *diag << "WARNING: in " << name << " the drainage depth of " << deep
              << " cells lies below the soil column; their drainage layer is the lowest layer " << n
              << "[end-entry]";
}

// A negative heat parameter in the soil table means not given and takes the module-wide value; 0
// counts as given. Called only with heat transfer on.
void unsatzonmodellklasse::patchSoilTable() {
    for (int t = 1; t <= soilTypeCount; ++t) {
        soiltypeentry& soil = soilTable[t];
        // The heat parameters are filled from index 0, whereas suction tables exist for the real
        // layers from 1 on.
        for (int k = 0; k <= soil.layerCount; ++k) {
            if (soil.DryDensity[k] < 0) soil.DryDensity[k] = heat.rhoDrySoil;
            if (soil.DryHeatCapacity[k] < 0) soil.DryHeatCapacity[k] = heat.cDrySoil;
            if (soil.DryThermalConduct[k] < 0) soil.DryThermalConduct[k] = heat.lamDrySoil;
        }
        if (soil.KMinFrozenSoil < 0) soil.KMinFrozenSoil = heat.kMin;
        for (int k = 1; k <= soil.layerCount; ++k) soil.buildSuctionTables(k, heat.factor);
    }
}

void unsatzonmodellklasse::countGlaciers() {
    const int iceFirn = findGrid("ice_firn", false);
    const int massBalance = findGrid("GlacierMassBalance", false);
    // Without either grid grids.glacier stays null, and the solver takes a glacier share of 0
    // everywhere.
    if (iceFirn == 0 && massBalance == 0) return;
    const int glacierized = findGrid("GlacierizedCells", false);
    if (glacierized > 0 && massBalance > 0) {
        grids.glacier = (*gridTable)[glacierized].data;
        grids.glacierOld = (*gridTable)[getGridIndex("GlacierizedCellsOld")].data;
        // A copy, so that the suffix added below does not change the file name in the settings.
        NamedCode entry = settings.statistics[4];
        const size_t dot = entry.file.rfind('.');
        if (dot == std::string::npos) {
            *diag << "FATAL: the SB_2_ statistics file name " << entry.file << " of " << name
                  << " has no \".\" to put \"_immo\" before; the glacier soil water statistics "
                     "need one"
                  << "[end-entry]";
            throwCode(errorcode::kUnexpectedException);
        }
        // The suffix goes before the last dot: sb2.stat becomes sb2_immo.stat.
        entry.file.insert(dot, "_immo");
        createStatistic(kGlacierWater, entry, 5,
                        "immobilised or mobilised soil water by glacier resizing 0..profile depth "
                        "per zone ");
    } else {
        grids.glacier = (*gridTable)[getGridIndex("ice_firn")].data;
    }
    // Indexed by the zone's rank, not by its code, hence zoneCount + 1 entries.
    glacierRecords.assign(static_cast<size_t>(zoneCount) + 1, GlacierRecord{});
    // Only process 0 counts, over the whole grid; the other processes keep zeroed records.
    if (processNumber != 0) return;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            const double zone = zoneGrid[r][c];
            if (zone == nodata) continue;  // a glacier value without subbasin counts nowhere
            // Rounds to the nearest whole code, since a plain cast would turn a stored 2.9999 into
            // 2. The range test must come before the code is used as an index.
            const int code = static_cast<int>(std::floor(zone + 0.5));
            if (code < 0 || code > maxZoneCode || zoneIndex[code] == 0) continue;
            GlacierRecord& record = glacierRecords[zoneIndex[code]];
            const double g = grids.glacier[r][c];
            // A partly covered cell counts on both sides: a share of 0.25 adds 0.25 to glacierSum
            // and 0.75 to openSum. One glacier cell is enough to set the zone's flag.
            if (g > 0) {
                record.flag = 1;
                record.glacierSum += g;
                record.openSum += 1 - g;
            } else {
                record.openSum += 1;
            }
        }
}

// Flow times, interaction 2 and a pond give "+ft,+srf2,+po,". The last three parts follow the
// bound grids, so bindInputs() must have run.
void unsatzonmodellklasse::makeOptionTag(bool flowTimes, bool irrigation) {
    optionTag.clear();
    if (flowTimes) optionTag += "+ft,";
    if (irrigation) optionTag += "+ir,";
    if (settings.interaction == 1)
        optionTag += "+srf1";
    else if (settings.interaction > 1)
        optionTag += "+srf2,";
    if (grids.drainageDepth) optionTag += "+dr,";
    if (grids.clayDepth) optionTag += "+cl,";
    if (grids.maxPondingStorage) optionTag += "+po,";
}

void unsatzonmodellklasse::setDumpMode(bool dump, bool closeAfterDump) {
    dumpMode = dump ? 1 : 0;
    closeAfterDumpFlag = closeAfterDump ? 1 : 0;
}

void unsatzonmodellklasse::selectWaterInput(bool interceptionFirst) {
    // An inactive module may have no grid table to search.
    if (!active_) return;
    bindWaterInputGrid(interceptionFirst);
}

void unsatzonmodellklasse::bindWaterInputGrid(bool interceptionFirst) {
    interceptionFirstFlag = interceptionFirst ? 1 : 0;
    // The first bound grid stays for the rest of the run; a later call with the other order
    // changes only the flag above.
    if (grids.waterInput) return;
    const std::string throughfall = "throughfall" + std::to_string(0);
    // The flag decides whether snow outflow or throughfall is named first; precipitation is the
    // last name in both cases.
    const int position = interceptionFirst
                             ? getGridIndexOf3("snowcover_outflow", throughfall, "precipitation")
                             : getGridIndexOf3(throughfall, "snowcover_outflow", "precipitation");
    grids.waterInput = (*gridTable)[position].data;
}

bool unsatzonmodellklasse::controlPointHere() const {
    const int r = settings.controlRow, c = settings.controlCol;
    // A row or column of 0 or less means that no control point is set.
    if (r <= 0 || c <= 0) return false;
    // With a region grid only the process owning the cell answers true, so just that one creates
    // the detail files; without such a grid the answer is true.
    return !mpiRegionsGrid || mpiRegionsGrid[r][c] == processNumber;
}
