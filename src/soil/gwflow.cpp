// gwflowclass: construction (section, layers, grids, control point), the lake check,
// tracers, setters and tear-down.
#include "soil/gwflow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/freegrid.h"
#include "core/korvoerror.h"
#include "core/tracerentry.h"
#include "tables/soiltypeentry.h"

namespace {

// Grid slots of a layer, in the order of Layer::position.
enum Slot { kHead, kOld, kPrev, kIterate, kTx, kTy, kQx, kQy, kBalance, kLeakage, kUpper };

// The number is appended without padding, so "gw_k_x_" and 2 give "gw_k_x_2". Grids are looked up
// and registered under these names, so a changed prefix must change wherever the grid is used.
std::string layerName(const char* prefix, int j) { return prefix + std::to_string(j); }

}  // namespace

// The work is done in construct. If that returns before active_ is set, the object stays inert:
// setQg, setRiverRecords, the tracer methods and the module's part of deleteModule do nothing.
gwflowclass::gwflowclass(const ModelSetup& setup, const std::string& sectionName, int& status,
                         int subSteps_)
    : teilmodellklasse(setup, sectionName, status, subSteps_, false) {
    guardConstruction(status, [&] { construct("[" + sectionName + "]"); });
}

// A construction that failed half-way leaves the grids it registered so far.
gwflowclass::~gwflowclass() {
    // After deleteModule the layer list is empty, so this second release finds nothing to free.
    if (gridTable) releaseGrids();
}

// Start head in metres. The distance is added, so it is negative below the surface: elevation 500
// and distance -2.5 give 497.5. With the water table at the surface, standing water in mm is put
// on top: 30 mm of pond give 500.03. Ponds take precedence over surface storage.
double gwflowclass::surfaceHead(int r, int c) const {
    const double d = groundwaterDistance[r][c];
    double h = elevation[r][c] + d;
    if (std::fabs(d) < 0.001) {
        if (settings.pondUse == 1)
            h += ponding[r][c] / 1000;
        else if (surfaceStorage && surfaceStorage[r][c] > 0)
            h += surfaceStorage[r][c] / 1000;
    }
    return h;
}

// The order matters. readSection yields the layer count that bindInputs loops over, and bindInputs
// yields the elevation, thickness and storage grids from which createGrids derives its start
// values. The lake check comes last, since it reads the control file anew and needs the pond flag.
void gwflowclass::construct(const std::string& section) {
    if (gridTable == nullptr || flowControl == 0) return;
    // The module does not run in HRU mode. Clearing flowControl and closing the file here leaves
    // it inactive, with no grids of its own.
    if (hruMode != 0) {
        flowControl = 0;
        closeControlFile();
        return;
    }
    bindProcessGrids();
    *diag << "file "
          << "gwflow"
          << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    readSection(section);
    std::FILE* file = controlFile;
    // The member is cleared before fclose, because the handle is no longer valid after the call
    // even when closing fails.
    controlFile = nullptr;
    if (std::fclose(file) != 0) {
        *diag << "FATAL: error closing " << controlFilePath << "[end-entry]";
        throwCode(errorcode::kControlFileClose);
    }
    bindInputs();
    // The claimed position is the start of a run: createGrids takes 11 consecutive positions per
    // layer from here on, which is 33 for three layers.
    createGrids(claimFreeGrid(*gridTable, *diag,
                              "FATAL: no free grid (gridmaxanzahl must be larger than ", ")!\n"));
    const int n = settings.layers;
    // Input of 0 0 switches the control point off. The cell must also belong to this process, so
    // that a single process writes the file.
    if (settings.controlRow >= 1 && settings.controlColumn >= 1 &&
        ownCell(settings.controlRow, settings.controlColumn)) {
        // Sizes the buffer to stay within about 2 MiB. Three layers give 2097152 / (144 + 40) =
        // 11397 rows of 4 + 18 = 22 values. The lower bound of 1 keeps room for a row however many
        // layers there are.
        rowsPerBuffer = std::max(1L, 2097152L / (48L * n + 40));
        controlRows.assign(static_cast<size_t>(rowsPerBuffer) * (4 + 6 * n), 0.0);
        // Truncates a file left from an earlier run and writes the header at once, so a missing
        // disk permission shows up here and not after the simulation. The rows themselves gather
        // in controlRows.
        std::FILE* f = std::fopen(settings.controlPointFile.c_str(), "wt");
        if (!f) {
            *diag << "FATAL: error opening file for gw-fluxes (single point) \n-> check disk space "
                     "or user rights\n"
                  << "[end-entry]";
            throwCode(errorcode::kDetailFile);
        }
        std::fprintf(f, "YY\tMM\tDD\tHH\tcontrol_point_fluxes[%d][%d]", settings.controlRow,
                     settings.controlColumn);
        for (int j = 1; j <= n; ++j)
            std::fprintf(f,
                         "[lr: %d, 1]\t[lr: %d, 2]\t[lr: %d, 3]\t[lr: %d, 4]\t[lr: %d, up]\t[lr: "
                         "%d, down]\t",
                         j, j, j, j, j, j);
        std::fprintf(f, "\n");
        std::fclose(f);
    }
    // Adds a border cell on both sides and rounds up to an even width: 7 columns give 10, and 8
    // columns give 10 too. An even width lets a row split exactly between two colours.
    paddedWidth_ = ncols + 2 + (ncols & 1);
    // Half of the padded cells, border rows included. With 5 rows and 7 columns this is 7 * 10 / 2
    // = 35, or 5 cells per row.
    const size_t half = static_cast<size_t>(nrows + 2) * paddedWidth_ / 2;
    for (ColourCells& k : colours_)
        for (largeblock::Vector<double>* v : {&k.head, &k.iterate, &k.constant, &k.n, &k.e, &k.s,
                                              &k.w, &k.divisor, &k.blockHead, &k.blockIterate})
            v->assign(half, 0.0);
    // Holds 2 * kBlockSweeps values for each of nrows + 2 rows; the three stage tables share this
    // layout and must be resized together.
    rowStageMax_.assign(static_cast<size_t>(2 * kBlockSweeps) * (nrows + 2), 0.0);
    rowStageSum_.assign(static_cast<size_t>(2 * kBlockSweeps) * (nrows + 2), 0.0);
    rowStageCount_.assign(static_cast<size_t>(2 * kBlockSweeps) * (nrows + 2), 0);
    // Room for row indices 0 to nrows + 1, so a 1-based row number can be used directly.
    rowOscillations_.assign(static_cast<size_t>(nrows) + 2, 0);
    rowOscillationSum_.assign(static_cast<size_t>(nrows) + 2, 0.0);
    rowOscillationMax_.assign(static_cast<size_t>(nrows) + 2, 0.0);
    // From here on deleteModule releases the grids. It writes no control point rows as long as
    // initialised is 0.
    active_ = true;
    initialised = 0;
    readLakeModel("[lake_model]");
}

// Takes the values strictly in the order of the control file. A read that is moved, added or
// dropped shifts what the reads after it receive.
void gwflowclass::readSection(const std::string&) {
    std::string rest;
    GwflowSettings& s = settings;
    readValue(controlFile, s.method, "method in " + name, rest);
    readValue(controlFile, s.maxiter, "maxiter in " + name, rest);
    readValue(controlFile, s.maxerror_allowed, "maxerror_allowed in " + name, rest);
    readValue(controlFile, s.alpha, "alpha in " + name, rest);
    readValue(controlFile, s.sorParameter, "sor-parameter in " + name, rest);
    // A value of 0 or below asks for adaptive relaxation; a positive value such as 1.5 leaves it
    // switched off.
    s.adaptiveRelaxation = s.sorParameter <= 0 ? 1 : 0;
    readValue(controlFile, readGridFlag, "grid read parameter in " + name, rest);
    readValue(controlFile, s.layers, "number of layers in " + name, rest);
    readTwoValues(controlFile, s.controlRow, s.controlColumn,
                  "control_row/column for control point fluxes in " + name, rest);
    readValue(controlFile, s.controlPointFile, "name of the control point file  " + name, rest);
    s.controlPointFile = addDirectory(outputDirectory, s.controlPointFile);
    // Row 0 is accepted because it means that no control point is wanted. With 100 rows, 0 to 100
    // pass and 101 stops the run; the column is tested the same way.
    if (s.controlRow < 0 || s.controlRow > nrows) {
        *diag << "FATAL: in modul " << name << ":\n"
              << "row index (" << s.controlRow << ") for output-cell must be between " << 1
              << " and " << nrows << " (Input as row col) or 0 0 "
              << "[end-entry]";
        throwCode(errorcode::kControlRow);
    }
    if (s.controlColumn < 0 || s.controlColumn > ncols) {
        *diag << "FATAL: in modul " << name << ":\n"
              << "column index (" << s.controlColumn << ") for output-cell must be between " << 1
              << " and " << ncols << " (Input as row col) "
              << "[end-entry]";
        throwCode(errorcode::kControlColumn);
    }
    // The optional pond line stands between the control point file and the first layer, so it has
    // to be read at exactly this place.
    readPondFlag();
    const int n = s.layers;
    // Layers count from 1 and slot 0 stays unused. A negative count is treated as 0 here, and the
    // loops over the layers then do not run.
    layers.assign(static_cast<size_t>(std::max(n, 0)) + 1, Layer{});
    for (int j = 1; j <= n; ++j) {
        Layer& l = layers[j];
        readValue(controlFile, l.headFile, "name of grid with hydraulic heads in " + name, rest);
        readValue(controlFile, l.headCode, "Writegrid (hydraulic heads) in " + name, rest);
        readValue(controlFile, l.flowXFile, "name of grid with x-transmissivities in " + name,
                  rest);
        readValue(controlFile, l.flowXCode, "Writegrid x-transmissivities in " + name, rest);
        readValue(controlFile, l.flowYFile, "name of grid with y-transmissivities in " + name,
                  rest);
        readValue(controlFile, l.flowYCode, "Writegrid y-transmissivities in " + name, rest);
        readValue(controlFile, l.balanceFile, "name of grid with balances in " + name, rest);
        readValue(controlFile, l.balanceCode, "Writegrid balances in " + name, rest);
        // Inserts "_old" before the last dot: "head1.grd" becomes "head1_old.grd". A name without
        // a dot gets it at the end.
        const size_t dot = l.headFile.rfind('.');
        l.oldFile = dot == std::string::npos
                        ? l.headFile + "_old"
                        : l.headFile.substr(0, dot) + "_old" + l.headFile.substr(dot);
    }
}

// Decides by the first character of the line whether a flag is present at all. usePondFlag records
// that ponds were asked for, pondUse that the grid was found as well; surfaceHead tests pondUse,
// the lake check usePondFlag.
void gwflowclass::readPondFlag() {
    std::string rest;
    // Remembered before the character is consumed, so that the line can be handed back if it turns
    // out to be no flag.
    const long position = std::ftell(controlFile);
    const int c = std::fgetc(controlFile);
    settings.usePondFlag = settings.pondUse = 0;
    if (c == '1') {
        readRestOfLine(controlFile, rest);
        settings.usePondFlag = 1;
        pondingPosition = findGrid("ponding_storage", false);
        if (pondingPosition > 0) {
            settings.pondUse = 1;
            ponding = (*gridTable)[pondingPosition].data;
            *diag << "INFO: in modul " << name << ": Use-Pond-Flag is " << 1
                  << "\n POND-Grid was found --> PONDs will be used in GW-Model"
                  << "[end-entry]";
        } else {
            pondingPosition = 0;
            *diag << "INFO: in modul " << name << ": Use-Pond-Flag is " << 1
                  << "\n POND-Grid was not found --> no PONDs will be used in GW-Model"
                  << "[end-entry]";
        }
    } else if (c == '0') {
        readRestOfLine(controlFile, rest);
        *diag << "INFO: in modul " << name << ": Use-Pond-Flag is " << 0
              << "; --> no PONDs will be used in GW-Model"
              << "[end-entry]";
    } else {
        // The character belongs to the next value, the head file name of layer 1, which would
        // otherwise lose its first letter.
        std::fseek(controlFile, position, SEEK_SET);
        *diag << "INFO: in modul " << name
              << ": no POND-Grid will be used because Use-Pond-Flag is not present"
              << "[end-entry]";
    }
}

// Fetches the grids of other modules and overwrites the thickness of layer 1. Has to run before
// createGrids, whose start heads and layer limits are computed from what is bound here.
void gwflowclass::bindInputs() {
    auto data = [&](const std::string& internal) {
        return (*gridTable)[getGridIndex(internal)].data;
    };
    // A missing grid becomes a null pointer, which users of the member have to test for.
    auto optional = [&](const std::string& internal) -> Matrix {
        const int p = findGrid(internal, false);
        return p > 0 ? (*gridTable)[p].data : nullptr;
    };
    elevation = data("[elevation_model]");
    getGridIndex("groundwater_recharge");
    groundwaterDistancePosition = getGridIndex("groundwater_distance");
    groundwaterDistance = (*gridTable)[groundwaterDistancePosition].data;
    soilTypes = data("soil_types");
    baseflowPosition = getGridIndex("baseflow");
    baseflow = (*gridTable)[baseflowPosition].data;
    // Cell sizes are bound only together with relative cell areas; otherwise the two members are
    // left as they were.
    if (relCellArea) {
        cellSizeX = data("CellSizeX");
        cellSizeY = data("CellSizeY");
    }
    // The second name is tried only if the first is absent; with neither, glacier stays null.
    glacier = optional("GlacierizedCells");
    if (!glacier) glacier = optional("ice_firn");
    const int n = settings.layers;
    for (int j = 1; j <= n; ++j) {
        Layer& l = layers[j];
        l.thickness = data(layerName("aquifer_thickness_", j));
        l.kx = data(layerName("gw_k_x_", j));
        l.ky = data(layerName("gw_k_y_", j));
        l.storage = data(layerName("gw_storage_coeff_", j));
        l.fixHead = data(layerName("gw_boundary_fix_h_", j));
        l.fixInflow = data(layerName("gw_boundary_fix_q_", j));
        // This grid lies between a layer and the one below, so the lowest layer has none: three
        // layers need two.
        if (j < n) l.kolmation = data(layerName("gw_kolmation_", j));
    }
    // Layer 1 is the saturated part of the soil column: as thick as the soil.
    if (n >= 1) {
        // Writes into the thickness grid itself, replacing the values it came with. Soil layers of
        // 0.3, 0.7 and 2.0 give an aquifer thickness of 3.0. The upper limit of layer 2 is later
        // derived from this result.
        Matrix m = layers[1].thickness;
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                if (!ownCell(r, c)) continue;
                // Both grids must be valid before the soil type is used as a table index. If one
                // of them is nodata, the thickness becomes nodata too.
                if (m[r][c] > nodata && soilTypes[r][c] > nodata) {
                    const soiltypeentry& soil = soilTable[static_cast<int>(soilTypes[r][c])];
                    double depth = 0;
                    for (int k = 1; k <= soil.layerCount; ++k) depth += soil.thickness[k];
                    m[r][c] = depth;
                } else {
                    m[r][c] = nodata;
                }
            }
    }
    const int thaw = findGrid("PermafrostThawDepth", false);
    // The first variant counts only if its three grids are all there. Otherwise the second is
    // tried, which also brings the frozen thickness grid; with neither, the thaw members stay
    // unset.
    if (thaw > 0 && findGrid("SnowFreeDaysGrid", false) > 0 &&
        findGrid("ThawCoeffPermaFrost", false) > 0) {
        thawDepthPosition = thaw;
        thawDepth = (*gridTable)[thaw].data;
    } else if (findGrid("ThawDepthTMod", false) > 0) {
        thawDepthPosition = findGrid("ThawDepthTMod", false);
        thawDepth = (*gridTable)[thawDepthPosition].data;
        frozenThicknessPosition = getGridIndex("frozenSoilInGroundwater");
        frozenThickness = (*gridTable)[frozenThicknessPosition].data;
    }
    // The storage grid is taken only when there is no direct runoff grid of the same kind.
    // surfaceHead uses it for cells whose water table is at the surface.
    if (findGrid("SurfStorSiltingUp", false) > 0 && findGrid("DirectRunoffSiltingUp", false) <= 0)
        surfaceStorage = data("SurfStorSiltingUp");
}

// Fills the table from position p upward: first the two head grids of each layer, then nine more
// per layer. The second loop copies heads and so depends on the first one being complete.
void gwflowclass::createGrids(int p) {
    const int n = settings.layers;
    const long first = firstRow, last = lastRow;
    // One neighbour row on either side, cut off at the edge of the model. Rows 1 to 50 out of 100
    // give 1 to 51.
    const long haloFirst = std::max(1, firstRow - 1), haloLast = std::min(nrows, lastRow + 1);
    // Allocates the rows a to b and sets them to nodata; own cells then get the value of the
    // callback. Neighbour rows keep nodata until something else fills them.
    auto created = [&](long a, long b, auto&& inside) {
        Matrix m = matrix(a, b, 1, ncols, nrows);
        for (long r = a; r <= b; ++r) {
            std::fill(m[r], m[r] + ncols + 1, nodata);
            if (r < firstRow || r > lastRow) continue;
            for (int c = validColumns[r].first; c <= validColumns[r].last; ++c)
                if (ownCell(static_cast<int>(r), c)) m[r][c] = inside(static_cast<int>(r), c);
        }
        return m;
    };
    // Registers a grid and notes its position and row range in the layer. releaseGrids frees the
    // memory with this range, so it must be the one used for allocating.
    auto keep = [&](Layer& l, int slot, int position, Matrix m, long a, long b,
                    const std::string& file, const std::string& internal, int code) {
        registerGrid(position, file, m, nullptr, 1, internal, code, a, b);
        l.position[slot] = position;
        l.first[slot] = a;
        l.last[slot] = b;
    };
    // The two head grids of every layer first.
    for (int j = 1; j <= n; ++j) {
        Layer& l = layers[j];
        Matrix head = nullptr, old = nullptr;
        long a = haloFirst, b = haloLast;
        if (readGridFlag == 1) {
            // Grids read from file span the whole model, not just the own rows and their
            // neighbours.
            a = 1;
            b = nrows;
            readGrid(l.headFile, &head, 1, true, true, 0, true, 0, 0, true);
            // Registered before the second file is read, so that a failure there still leaves this
            // grid to the destructor.
            keep(l, kHead, p, head, a, b, l.headFile, layerName("gw_head_", j), l.headCode);
            readGrid(l.oldFile, &old, 1, true, true, 0, true, 0, 0, true);
        } else {
            // Without stored heads the start is derived from the surface. Cells outside the own
            // area get 0 here, not nodata.
            head = matrix(a, b, 1, ncols, nrows);
            for (long r = a; r <= b; ++r) std::fill(head[r], head[r] + ncols + 1, 0.0);
            for (int r = firstRow; r <= lastRow; ++r)
                for (int c = validColumns[r].first; c <= validColumns[r].last; ++c)
                    if (ownCell(r, c)) head[r][c] = surfaceHead(r, c);
            old = created(a, b, [&](int r, int c) { return head[r][c]; });
        }
        if (readGridFlag != 1)
            keep(l, kHead, p, head, a, b, l.headFile, layerName("gw_head_", j), l.headCode);
        // Shares the write code of the head grid, so the pair needed for a restart is written
        // under the same setting.
        keep(l, kOld, p + 1, old, a, b, l.oldFile, layerName("gw_head_old_", j), l.headCode);
        p += 2;
        l.head = head;
        l.headOld = old;
    }
    for (int j = 1; j <= n; ++j) {
        Layer& l = layers[j];
        auto headOf = [&](int r, int c) { return l.head[r][c]; };
        auto zero = [](int, int) { return 0.0; };
        const std::string prev = layerName("gw_head_old_old_", j);
        // Starts equal to the current head, as does the iterate below.
        l.headPrev = created(haloFirst, haloLast, headOf);
        keep(l, kPrev, p++, l.headPrev, haloFirst, haloLast, prev, prev, 0);
        // Covers the own rows without neighbours, as balance and leakage do, so it must not be
        // indexed at firstRow - 1 or lastRow + 1.
        l.iterate = created(first, last, headOf);
        keep(l, kIterate, p++, l.iterate, first, last, prev, prev, 0);
        const std::string tx = layerName("gw_transmissivity_x_", j);
        l.tx = created(haloFirst, haloLast, zero);
        keep(l, kTx, p++, l.tx, haloFirst, haloLast, tx, tx, 0);
        const std::string ty = layerName("gw_transmissivity_y_", j);
        l.ty = created(haloFirst, haloLast, zero);
        keep(l, kTy, p++, l.ty, haloFirst, haloLast, ty, ty, 0);
        l.qx = created(haloFirst, haloLast, zero);
        keep(l, kQx, p++, l.qx, haloFirst, haloLast, l.flowXFile, layerName("gw_flow_x_", j),
             l.flowXCode);
        l.qy = created(haloFirst, haloLast, zero);
        keep(l, kQy, p++, l.qy, haloFirst, haloLast, l.flowYFile, layerName("gw_flow_y_", j),
             l.flowYCode);
        l.balance = created(first, last, zero);
        keep(l, kBalance, p++, l.balance, first, last, l.balanceFile, layerName("gw_balance", j),
             l.balanceCode);
        const std::string leak = layerName("gw_leakage_", j);
        l.leakage = created(first, last, zero);
        keep(l, kLeakage, p++, l.leakage, first, last, leak, leak, 0);
        const std::string upper = layerName("aquifer_upper_limit", j);
        // Layer 1 starts at the terrain; each deeper one starts at the base of the layer above.
        // Elevation 500 with thicknesses 3 and 20 gives upper limits of 500, 497 and 477. This
        // needs the layers in ascending order.
        l.upper = created(haloFirst, haloLast, [&](int r, int c) {
            return j == 1 ? elevation[r][c]
                          : layers[j - 1].upper[r][c] - layers[j - 1].thickness[r][c];
        });
        keep(l, kUpper, p++, l.upper, haloFirst, haloLast, upper, upper, 0);
    }
}

// Without a lake grid, or with a flow control of 0, the method returns and lakes stay off.
// Otherwise pond flag, pond grid and initialisation method must all be valid, or the run stops.
void gwflowclass::readLakeModel(const std::string& section) {
    const int lakes = findGrid("lake_codes", false);
    if (lakes <= 0) {
        *diag << "INFO: no LAKE-grid was found in " << name << "\n"
              << "Lake modelling is switched off for " << name << ".\n"
              << "[end-entry]";
        return;
    }
    // construct has closed the control file after its own section, so it is opened again.
    if (!openControlFile()) {
        *diag << "FATAL: error opening " << controlFilePath << "[end-entry]";
        throwCode(errorcode::kFileOpen);
    }
    std::string rest;
    findSection(section, true);
    readValue(controlFile, lakeFlowControl, "flow control parameter for " + section, rest);
    if (hruMode != 0) lakeFlowControl = 0;
    if (lakeFlowControl == 0) {
        closeControlFile();
        return;
    }
    // Tests the request, not the grid: the pond line must have been given as 1 in the groundwater
    // section.
    if (settings.usePondFlag == 0) {
        closeControlFile();
        *diag << "FATAL: \n=======================================\n"
              << "!!!! ERROR !!!! \n\n"
              << "Error in initialization method for " << section << ".\n"
              << "pond_use must be set in " << name << "\n"
              << "for using the " << section << "\n\n=======================================\n"
              << "[end-entry]";
        throwCode(errorcode::kLakePondUse);
    }
    readValue(controlFile, lakeInitMethod, "initialization method for " + section, rest);
    std::FILE* file = controlFile;
    controlFile = nullptr;
    if (std::fclose(file) != 0) {
        *diag << "FATAL: error closing " << controlFilePath
              << "after reading initialization method for " << section << "[end-entry]";
        throwCode(errorcode::kControlFileClose);
    }
    // The flag can be 1 although the grid is missing, which readPondFlag merely reports. With
    // lakes the grid is mandatory.
    const int pond = findGrid("ponding_storage", false);
    if (pond <= 0) {
        *diag << "FATAL: \n=======================================\n"
              << "!!!! ERROR !!!! \n\n"
              << "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
              << "\nboth grids must be present."
              << "\n\n=======================================\n"
              << "[end-entry]";
        throwCode(errorcode::kLakePondMissing);
    }
    lakeCodes = (*gridTable)[lakes].data;
    ponding = (*gridTable)[pond].data;
    if (lakeInitMethod != 1 && lakeInitMethod != 2) {
        *diag << "FATAL: \n=======================================\n"
              << "!!!! ERROR !!!! \n\n "
              << "Error in initialization method for " << section << ".\n"
              << "Lake initialization method (" << lakeInitMethod << ") not valid.\n"
              << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
              << "In either case, theta_soil will be set to saturation,\n"
              << "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n"
              << "will be set to 0."
              << "\n\n=======================================\n"
              << "[end-entry]";
        throwCode(errorcode::kLakePondUse);
    }
}

// initTracers computes the decay factors from this count once, so a new value must be set before
// it.
void gwflowclass::setSubSteps(int count) { subSteps = count; }

// Keeps the pointer, not a copy, so the caller's table has to stay alive while the module uses it.
// The call is ignored when the module is inactive.
void gwflowclass::setQg(double** table) {
    if (active_) Qg = table;
}

void gwflowclass::setRiverRecords(riverflow_table* table) {
    if (active_) riverRecords = table;
}

// Sets up a statistic and a storage grid for each tracer and layer, and one flux grid per tracer.
// Count and table are kept even if the count is 0. An inactive module returns with status 0.
void gwflowclass::initTracers(int& status, int count, tracerentry* table, statisticview* references,
                              int referenceCount) {
    status = 0;
    if (!active_) return;
    tracerCount = count;
    tracerTable = table;
    if (count <= 0) return;
    const int n = settings.layers;
    tracers.clear();
    tracers.resize(static_cast<size_t>(count) + 1);
    const long haloFirst = std::max(1, firstRow - 1), haloLast = std::min(nrows, lastRow + 1);
    char text[2600];
    for (int t = 1; t <= count; ++t) {
        tracerentry& e = table[t];
        Tracer& tr = tracers[t];
        // The constant is close to 1 / ln 2, which makes the factor halve the amount after
        // half_time days. An interval of 1440 minutes, one sub-step and a half-life of 1 day give
        // exp(-0.693) = 0.5.
        if (e.radioactive == 1) {
            tr.decayFactor =
                std::exp(-(timeInterval / subSteps / 60 / 24) / (1.442695041111 * e.half_time));
            e.stepDecayFactor = tr.decayFactor;
        }
        // Sized in full before the loop, because the statistics are given the address of a member
        // of these elements, and growing the vector later would move them.
        tr.layers.resize(static_cast<size_t>(n) + 1);
        int last = 0;
        for (int j = 1; j <= n; ++j) {
            TracerLayer& tl = tr.layers[j];
            // Copies the records to keep the zone codes, then clears the sums so that a tracer
            // starts with its own.
            tl.zones.assign(zoneTable, zoneTable + zoneCount + 1);
            for (zonerecord& z : tl.zones) z.n = z.sx = z.RelCellSum = 0;
            tl.zoneArray = tl.zones.data();
            tl.rowSums.assign(static_cast<size_t>(nrows + 1) * 3 * (zoneCount + 1), 0.0);
            // Uses three letters of the tracer and four of the module: "tritium" and "gwflow" in
            // layer 2 with extension "stat" give "trigwfl2.stat". Tracers with the same path and
            // extension must therefore differ in their first three letters.
            std::snprintf(text, sizeof text, "%s%.3s%.4s%.1d.%s", e.path.c_str(), e.name.c_str(),
                          name.c_str(), j, e.statext.c_str());
            tl.statisticFile = text;
            int code = 0;
            tl.statistic = std::make_unique<zonalstatistic>(
                code, diag, relCellArea, nrows, ncols, &tl.zoneArray, zoneCount, e.statcode, 99,
                tl.statisticFile, outputDirectory, outputCount, outputCodes);
            if (code != 0) throwCode(code);
            std::snprintf(text, sizeof text, "tracer concentration for tracer %d in layer %d (%s) ",
                          t, j, e.name.c_str());
            tl.statistic->writeHeader(text, name, references, referenceCount);
            tl.position = claimFreeGrid(*gridTable, *diag, "FATAL: no free grid left ");
            // Here the layer number precedes the module letters, as in "tri2gwfl.grd".
            std::snprintf(text, sizeof text, "%s%.3s%.1d%.4s.%s", e.path.c_str(), e.name.c_str(), j,
                          name.c_str(), e.gridext.c_str());
            tl.gridFile = text;
            long a = haloFirst, b = haloLast;
            if (readGridFlag == 1) {
                readGrid(tl.gridFile, &tl.storage, 1, true, true, 0, true, 0, 0, true);
                a = 1;
                b = nrows;
            } else {
                const Layer& l = layers[j];
                tl.storage = matrix(a, b, 1, ncols, nrows);
                for (long r = a; r <= b; ++r) {
                    std::fill(tl.storage[r], tl.storage[r] + ncols + 1, nodata);
                    if (r < firstRow || r > lastRow) continue;
                    // An evaporating tracer starts with gwini itself. For others it is multiplied
                    // by the stored water in mm: thickness 10, storage 0.1 and gwini 2 give 10 *
                    // 0.1 * 1000 * 2 = 2000.
                    for (int c = validColumns[r].first; c <= validColumns[r].last; ++c)
                        if (ownCell(static_cast<int>(r), c))
                            tl.storage[r][c] =
                                e.evaporating == 1
                                    ? e.gwini
                                    : l.thickness[r][c] * l.storage[r][c] * 1000 * e.gwini;
                }
            }
            std::snprintf(text, sizeof text, "concstor_tracer_%d_layer_%d_%s", t, j, name.c_str());
            registerGrid(tl.position, tl.gridFile, tl.storage, nullptr, 1, text, e.gridcode, a, b);
            // Notes the grid with its row range for releaseOwnGrids, which clearTracers calls.
            keepOwnGrid(tl.position, a, b);
            last = tl.position;
        }
        std::snprintf(text, sizeof text, "concflux_tracer_%d_%s", t, name.c_str());
        tr.fluxPosition = last + 1;
        // The position after the last layer grid is preferred; if it is past the end or taken, a
        // free one is searched. The range test comes first so that the table is not read beyond
        // its last usable entry.
        if (tr.fluxPosition > GridTable::kLastUsable || !(*gridTable)[tr.fluxPosition].isFree())
            tr.fluxPosition = claimFreeGrid(*gridTable, *diag, "FATAL: no free grid left ");
        tr.flux = matrix(haloFirst, haloLast, 1, ncols, nrows);
        // Fluxes start at 0 in the neighbour rows too, unlike the storage grid, which has nodata
        // there.
        for (long r = haloFirst; r <= haloLast; ++r)
            std::fill(tr.flux[r], tr.flux[r] + ncols + 1, 0.0);
        registerGrid(tr.fluxPosition, text, tr.flux, nullptr, 1, text, 0, haloFirst, haloLast);
        keepOwnGrid(tr.fluxPosition, haloFirst, haloLast);
    }
}

// Statistics go first, while the zone arrays they were given still exist; the tracer list is
// cleared last. Needs an active module, so a call after deleteModule has no effect.
void gwflowclass::clearTracers() {
    if (!active_ || tracers.empty()) return;
    for (Tracer& tr : tracers)
        for (TracerLayer& tl : tr.layers)
            if (tl.statistic) {
                tl.statistic->freeMemory();
                tl.statistic.reset();
            }
    releaseOwnGrids();
    tracers.clear();
}

// Frees the matrix through the table entry before the entry itself is given up, as the data
// pointer is taken from there.
void gwflowclass::releaseGrids() {
    for (size_t j = 1; j < layers.size(); ++j) {
        Layer& l = layers[j];
        for (int s = 0; s < 11; ++s) {
            // Position 0 marks a slot that was not registered, as after a construction that broke
            // off, or one already freed.
            if (l.position[s] <= 0) continue;
            freeMatrix((*gridTable)[l.position[s]].data, l.first[s], l.last[s], 1, ncols);
            freeGrid(l.position[s]);
            l.position[s] = 0;
        }
    }
    layers.clear();
}

// Clears active_, so a second call goes straight to the base class, which is called in either
// case.
void gwflowclass::deleteModule() {
    if (active_) {
        // Rows still in the buffer would be lost with the clear below. rowsPerBuffer is positive
        // only where the control cell is an own cell.
        if (rowsPerBuffer > 0 && initialised)
            writeControlPointFluxes(settings.controlPointFile, rowsHeld, controlRows);
        controlRows.clear();
        releaseGrids();
        active_ = false;
    }
    modelobject::deleteModule();
}
