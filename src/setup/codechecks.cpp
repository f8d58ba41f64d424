// Code checks of the control-file reader: the codes of "landuse", "soil_types" and
// "irrigation_codes" must have table entries and are replaced by the entries' table
// positions; with a multilayer land-use table one land-use grid per vegetation layer.
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/freegrid.h"
#include "core/korvoerror.h"
#include "setup/defltuzr.h"
#include "setup/irrigationtable.h"
#include "tables/landuseentry.h"
#include "tables/multilayerlanduse.h"
#include "tables/multilayerlanduseentry.h"
#include "tables/soiltypeentry.h"

namespace {

// Turns the codes in the land-use, soil and irrigation grids into table positions, so that later
// code can index the tables with a cell value. The check methods remember their grid's position
// and pass the table's codes to checkAndRecodeGrid, which tests the cells before it changes them.
// With a multilayer table, checkLanduseCodes also translates the layer codes, makeLanduseLayers
// registers one grid per layer, and fillLanduseLayers derives their cells from the recoded
// land-use grid. recodeRereadGrid repeats the recoding for a grid read again and relies on the
// remembered positions.
const std::string kRule(71, '-');

// Integer part of a cell value; false when it is no integer code at all.
bool integerPart(double value, long long& code) {
    // The limits lie just inside the range of long long, so the cast below is defined. The test is
    // written as a negated conjunction so that NaN, which fails both comparisons, is refused too.
    if (!(value > -9.2e18 && value < 9.2e18)) return false;
    // The cast cuts towards zero: 3.7 becomes 3 and -0.5 becomes 0.
    code = static_cast<long long>(value);
    return true;
}

template <class Entry>
std::vector<int> codesOf(const Entry* table) {
    // Element 0 is a filler that keeps the list 1-based like the table, whose own element 0
    // carries the number of entries in its code field. A null table gives the filler alone, which
    // the callers see as a table without entries.
    std::vector<int> codes(1, 0);
    if (!table) return codes;
    for (int k = 1; k <= table[0].code; ++k) codes.push_back(table[k].code);
    return codes;
}

struct CheckTexts {
    const char* checkLine;
    const char* replaceLine;
    const char* kind;  // "land use ", "soil type ", "irrigation type "
    const char* tail;  // after "(internal name)\n"
    int code;
};

const CheckTexts kLanduseTexts{"1.: checking codes in land use grid",
                               "2.:replacing codes in land use grid ", "land use ",
                               "is not present in the land use table in the control file \n", 31};
const CheckTexts kMultilayerTexts{
    "1.: checking codes in land use grid", "2.:replacing codes in land use grid ", "land use ",
    "is not present in the multilayer-landuse-table in the control file \n", 311};
const CheckTexts kSoilTexts{"1.: checking soil type codes", "2.:replacing soil type codes ",
                            "soil type ", "is not present in the control file \n", 32};
const CheckTexts kIrrigationTexts{
    "1.: checking codes in irrigation grid", "2.:replacing codes in irrigation grid ",
    "irrigation type ", "is not present in the irrigation table in the control file \n", 31};

}  // namespace

void defaultini::checkAndRecodeGrid(int position, const std::vector<int>& codes,
                                    const CodeCheckKind kind) {
    const CheckTexts& texts = kind == CodeCheckKind::landuse      ? kLanduseTexts
                              : kind == CodeCheckKind::multilayer ? kMultilayerTexts
                              : kind == CodeCheckKind::soil       ? kSoilTexts
                                                                  : kIrrigationTexts;
    gridrecord& g = (*gridTable)[position];
    // grid shares its cells with the table's record, so the recoding further down changes the
    // registered grid itself.
    Matrix grid = g.data;
    const Matrix zones = (*gridTable)[1].data;
    // Only rows the record holds are visited, clipped to 1..nrows.
    const long first = g.firstRow > 1 ? g.firstRow : 1;
    const long last = g.lastRow < nrows ? g.lastRow : nrows;
    const int n = static_cast<int>(codes.size()) - 1;

    // The position a code is replaced by: the last entry with that code, unless
    // the code equals its own position there.
    std::unordered_map<long long, int> known, target;
    // The loop starts at 1 so that the filler does not make code 0 a known code. With the codes 5,
    // 2, 5 at positions 1 to 3, target maps 5 to 3, because the later entry overwrites the earlier
    // one, and 2 gets no mapping because it already equals its position.
    for (int k = 1; k <= n; ++k) {
        known.emplace(codes[k], k);
        if (codes[k] != k) target[codes[k]] = k;
    }

    *diag << texts.checkLine << "[end-entry]";
    // Irrigation cells of zero or less need no table entry; for the other kinds every cell inside
    // the zone grid must have one.
    const bool positiveOnly = kind == CodeCheckKind::irrigation;
    for (long r = first; r <= last; ++r)
        for (int c = 1; c <= ncols; ++c) {
            // Cells outside the zone grid may hold any value without failing the check.
            if (!(zones[r][c] > nodata)) continue;
            const double v = grid[r][c];
            if (positiveOnly && !(v > 0)) continue;
            long long code = 0;
            if (integerPart(v, code) && known.count(code)) continue;
            *diag << "FATAL: \n"
                  << kRule << "\n"
                  << texts.kind << v << " in grid " << g.fileName << " (" << g.internalName << ")\n"
                  << texts.tail << kRule << "\n\n"
                  << "[end-entry]";
            // The check is a complete pass of its own before the recoding, so an unknown code is
            // reported while the grid still holds the codes as read.
            throwCode(texts.code);
        }

    *diag << texts.replaceLine << g.fileName << "[end-entry]";
    for (int k = 1; k <= n; ++k)
        if (codes[k] != k)
            *diag << codes[k] << " replaced by " << k << " ..."
                  << "[end-entry]";
    // When every code already equals its position, the grid can stay as it is.
    if (target.empty()) return;
        // Cells are re-coded by the integer part the check uses, also outside the zone grid.
#pragma omp parallel for schedule(runtime)
    for (long r = first; r <= last; ++r) {
        double* row = grid[r];
        for (int c = 1; c <= ncols; ++c) {
            long long code = 0;
            if (!integerPart(row[c], code)) continue;
            // Each cell is looked up once by its old value, so exchanged codes work: with code 2
            // at position 1 and code 1 at position 2, the cells swap values and are not changed
            // twice. find does not insert into the map, which lets the threads share it.
            const auto it = target.find(code);
            if (it != target.end()) row[c] = it->second;
        }
    }
}

void defaultini::checkLanduseCodes(int position) {
    if (position == 0) return;
    landuseGridPosition = position;
    // Until makeLanduseLayers rebuilds the list, it holds just the land-use grid itself at index
    // 0.
    landuseLayers.assign(1, (*gridTable)[position].data);
    const std::vector<int> landuseCodes = codesOf(landuseTable);
    if (!multilayerTable) {
        checkAndRecodeGrid(position, landuseCodes, CodeCheckKind::landuse);
        return;
    }
    // With a multilayer table the grid's cells name multilayer entries, not land uses; the
    // land-use codes are found in the layers of those entries and are checked below.
    checkAndRecodeGrid(position, codesOf(multilayerTable), CodeCheckKind::multilayer);

    const int types = multilayerTable[0].code;
    std::unordered_map<long long, int> landuseByCode;
    for (int k = 1; k < static_cast<int>(landuseCodes.size()); ++k)
        landuseByCode.emplace(landuseCodes[k], k);
    for (int j = 1; j <= types; ++j) {
        const multilayerlanduseentry& m = multilayerTable[j];
        for (int k = 1; k <= m.layerCount; ++k) {
            const int c = m.layerCodesAsRead[k];
            // A layer code at or below nodata marks an empty layer. That is accepted from the
            // second layer on, while the first layer must name a land use.
            if (c > nodata) {
                if (landuseByCode.count(c)) continue;
                *diag << "FATAL: \n"
                      << kRule << "\nError: not all layer codes from landuse " << m.getCode()
                      << " from MultiLayer_Landuse-Table\nare present in the landuse-table in the "
                         "control file: Here, code "
                      << c << " is missing.\n"
                      << kRule << "\n\n"
                      << "[end-entry]";
                throwCode(errorcode::kCodeCheck);
            }
            if (k == 1) {
                *diag << "FATAL: \n\n"
                      << kRule
                      << "\nError: the first Layer code of each MultiLayer-Landuse Entry \nmust be "
                         "a valid entry (not 9999 or larger):\nHere, line "
                      << j << " contains " << c << " as first layer code.\n"
                      << kRule << "\n\n"
                      << "[end-entry]";
                throwCode(errorcode::kCodeCheck);
            }
        }
    }
    for (int l = 1; l < static_cast<int>(landuseCodes.size()); ++l) {
        const int code = landuseCodes[l];
        // layerCodes is not written here when a code equals its position, so the value it already
        // holds is the one fillLanduseLayers will use.
        if (code == l) continue;
        for (int o = 1; o <= types; ++o) {
            multilayerlanduseentry& m = multilayerTable[o];
            // The comparison uses the codes as read, while the result goes to layerCodes, so a
            // replaced code is not replaced again. With land-use code 7 at position 1 and code 1
            // at position 2, a layer code 7 becomes 1 and stays 1 when l reaches 2.
            for (int r = 1; r <= m.layerCount; ++r)
                if (m.layerCodesAsRead[r] == code) {
                    m.layerCodes[r] = l;
                    *diag << "Code replacement in MultiLayer-Landuse " << o
                          << ": changed Layer-Code #" << r << " from " << code << " to " << l
                          << "[end-entry]";
                }
        }
    }
}

void defaultini::makeLanduseLayers() {
    const int layers = vegetationLayerCount(multilayerTable);
    // Index 0 is the land-use grid and 1 to layers are the vegetation layers. They start as null,
    // and stay so when there is no land-use grid.
    landuseLayers.assign(static_cast<std::size_t>(layers) + 1, nullptr);
    if (landuseGridPosition == 0) return;
    landuseLayers[0] = (*gridTable)[landuseGridPosition].data;
    const int p = claimFreeGrid(*gridTable, *diag,
                                "FATAL: no free grid found in memory (at position ", ")\n");
    long first = 1, last = nrows;
    // Processes other than 0 keep their own rows plus one neighbouring row on each side, clipped
    // to the grid: own rows 11 to 20 of 100 give 10 to 21. Process 0 holds all rows.
    if (processNumber != 0) {
        first = firstRow > 1 ? firstRow - 1 : 1;
        last = lastRow < nrows ? lastRow + 1 : nrows;
    }
    for (int k = 1; k <= layers; ++k) {
        const std::string gridName = "landuse" + std::to_string(k);
        // The layers take consecutive grid positions from p on, so layer 1 lies at p and layer 3
        // at p + 2.
        landuseLayers[k] = registerOwnGrid(p + k - 1, gridName, gridName, first, last);
        // The row range is kept because fillLanduseLayers runs again after a reread and must stay
        // within the rows registered here.
        landuseLayerRows = {first, last};
    }
    fillLanduseLayers();
}

void defaultini::fillLanduseLayers() {
    if (!multilayerTable || landuseGridPosition == 0) return;
    const Matrix landuse = (*gridTable)[landuseGridPosition].data;
    const Matrix zones = (*gridTable)[1].data;
    const int types = multilayerTable[0].code;
    const int layers = static_cast<int>(landuseLayers.size()) - 1;
    const long first = landuseLayerRows.first, last = landuseLayerRows.second;
    for (int k = 1; k <= layers; ++k) {
        Matrix layer = landuseLayers[k];
        if (!layer) continue;
#pragma omp parallel for schedule(runtime)
        for (long r = first; r <= last; ++r)
            for (int c = 1; c <= ncols; ++c) {
                double value = nodata;
                // Without a region grid every cell counts as own; otherwise cells belonging to
                // other processes are left at nodata.
                const bool own = !mpiRegionsGrid || mpiRegionsGrid[r][c] == processNumber;
                long long type = 0;
                // The land-use grid must already be recoded, because its cell value is used
                // directly as an index into multilayerTable. The range test keeps values outside
                // 1..types away from the table.
                if (zones[r][c] > nodata && own && integerPart(landuse[r][c], type) && type >= 1 &&
                    type <= types) {
                    const multilayerlanduseentry& m = multilayerTable[type];
                    // An empty layer (or one the type does not have) holds nodata, so that
                    // no module indexes the land-use table with it.
                    if (k <= m.layerCount && m.layerCodesAsRead[k] > nodata)
                        value = m.layerCodes[k];
                }
                layer[r][c] = value;
            }
    }
}

void defaultini::check_irrig_Codes(int position) {
    if (position == 0) return;
    // The position is stored so that recodeRereadGrid can tell which table belongs to a grid that
    // is read again.
    irrigationGridPosition = position;
    checkAndRecodeGrid(position, codesOf(irrigationTable), CodeCheckKind::irrigation);
}

void defaultini::check_SOIL_Codes(int position) {
    if (position == 0) return;
    soilGridPosition = position;
    checkAndRecodeGrid(position, codesOf(soilTable), CodeCheckKind::soil);
}

void defaultini::recodeRereadGrid(int position) {
    // Position 0 stands for no grid and must not be compared with the stored positions.
    if (position == 0) return;
    if (position == landuseGridPosition) {
        checkAndRecodeGrid(position,
                           multilayerTable ? codesOf(multilayerTable) : codesOf(landuseTable),
                           multilayerTable ? CodeCheckKind::multilayer : CodeCheckKind::landuse);
        // The layer grids are derived from the land-use grid, so they are refilled once it is
        // recoded. The layer codes in the table were translated by checkLanduseCodes and need no
        // second pass.
        fillLanduseLayers();
    } else if (position == soilGridPosition) {
        checkAndRecodeGrid(position, codesOf(soilTable), CodeCheckKind::soil);
    } else if (position == irrigationGridPosition) {
        checkAndRecodeGrid(position, codesOf(irrigationTable), CodeCheckKind::irrigation);
    }
}
