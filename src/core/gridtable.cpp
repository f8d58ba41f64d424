// Grid table operations of modelobject: registration, lookup by internal name, release.
#include <string>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "core/modelobject.h"

// Keeps the shared grid table's entries from registration to release and turns internal names into
// positions. registerGrid fills one entry and allocates the accumulators its write code asks for,
// and freeGrid undoes this and makes the position free again. The lookups scan upward from 1 to
// the highest position ever used, so the lowest match wins if a name occurs twice. findGrid
// reports a miss as 0, while the getGridIndex variants log the missing names and throw, so their
// callers get a usable position or an exception.
int modelobject::findGrid(const std::string& internalName, bool fileOnly) {
    GridTable& table = *gridTable;
    const int last = table.highestUsed();
    for (int i = 1; i <= last && i < 1000; ++i) {
        const gridrecord& g = table[i];
        if (g.isFree()) continue;
        // Without fileOnly, an entry that has a name but no values in memory counts as not found.
        if (!fileOnly && g.data == nullptr) continue;
        if (g.internalName == internalName) return i;
    }
    return 0;
}

namespace {

// Ignores whether data is set, so an entry registered with a null matrix is found too, as in
// findGrid with fileOnly.
int lookup(const GridTable& table, const std::string& internalName) {
    const int last = table.highestUsed();
    for (int i = 1; i <= last && i <= GridTable::kLastUsable; ++i) {
        const gridrecord& g = table[i];
        if (!g.isFree() && g.internalName == internalName) return i;
    }
    return 0;
}

}  // namespace

int modelobject::getGridIndex(const std::string& internalName) {
    const int position = lookup(*gridTable, internalName);
    if (position > 0) return position;
    *diag << "FATAL: \n---------------- !!! ERROR !!!  --------------------------\n"
          << internalName << " not found in memory,\nThese data are needed within " << name
          << " \nif they are interpolated data, please specify an interpolator for\n"
          << internalName
          << " in the control file or read it in as a standardfile,\n"
             "-----------------------------------------------------------\n"
          << "[end-entry]";
    throwCode(errorcode::kGridNotFound);
}

namespace {

// Being noreturn, it can end the callers' non-void functions without a return value after it.
[[noreturn]] void noneOfThem(diagstream& diag, const std::string& joined, const std::string& name) {
    diag << "FATAL: \n---------------- !!! ERROR !!!  ------------------------------------\n"
         << "Wether " << joined << " \nwhere found in memory,\n"
         << "One of these data sets has to be present within " << name << " \n"
         << "If the data are to be interpolated, please specify an interpolatior for\n"
         << joined << " in the control file,\n"
         << "or read it as a standard grid \n"
         << std::string(71, '-') << "\n"
         << "[end-entry]";
    throwCode(errorcode::kGridNotFound);
}

}  // namespace

int modelobject::getGridIndexOf3(const std::string& first, const std::string& second,
                                 const std::string& third) {
    // Argument order decides, not table order: with first absent, second at 12 and third at 5, the
    // result is 12.
    for (const std::string* n : {&first, &second, &third}) {
        const int position = lookup(*gridTable, *n);
        if (position > 0) return position;
    }
    noneOfThem(*diag, first + ", " + second + " or " + third, name);
}

int modelobject::getGridIndexOf4(const std::string& first, const std::string& second,
                                 const std::string& third, const std::string& fourth) {
    for (const std::string* n : {&first, &second, &third, &fourth}) {
        const int position = lookup(*gridTable, *n);
        if (position > 0) return position;
    }
    // The joined text is built only here, after all four names have failed.
    noneOfThem(*diag, first + ", " + second + ", " + third + " or " + fourth, name);
}

void modelobject::registerGrid(int position, const std::string& fileName, Matrix data,
                               Matrix3d stack, int layers, const std::string& internalName,
                               int writeCode, long first, long last) {
    // Checked before the table is indexed. firstFree() gives 1000 when the table is full, so
    // passing its result on unchecked ends here.
    if (position >= 1000 || position < 1) {
        *diag << "FATAL: no free grid in memory,(max. " << 1000 << ")!"
              << "[end-entry]";
        throwCode(errorcode::kNoFreeGrid);
    }
    gridrecord& g = (*gridTable)[position];
    g.fileName = fileName;
    // An outname set beforehand is kept. Otherwise the file name serves, and the flag tells
    // freeGrid to clear it again.
    if (g.outname.empty()) {
        g.outname = fileName;
        g.outnameOwned = 1;
    }
    g.internalName = internalName;
    g.data = data;
    g.stack = stack;
    g.layers = layers;
    g.stepCount = 0;
    g.accumulatorsStarted = 0;
    // freeGrid hands these bounds to freeMatrix, so they must stay as the accumulators were
    // allocated.
    g.firstRow = first;
    g.lastRow = last;
    // Each decimal digit is a separate switch: 1325 gives units 5, tens 2, hundreds 3 (minimum and
    // maximum) and thousands 1.
    g.writeUnits = writeCode % 10;
    g.writeTens = (writeCode % 100) / 10;
    const int hundreds = (writeCode % 1000) / 100;
    g.writeThousands = (writeCode % 10000) / 1000;
    g.writeMin = (hundreds == 1 || hundreds == 3) ? 1 : 0;
    g.writeMax = (hundreds == 2 || hundreds == 3) ? 1 : 0;
    // Lookups stop at the highest used position, so a grid placed beyond it would not be found
    // without this.
    gridTable->noteUsed(position);
    // The accumulators are written over the whole range in the first step's parallel loop:
    // their pages are mapped here, by the threads in runs of rows.
    if (g.writeTens != 0) {
        g.sumGrid = touchedMatrix(first, last, 1, ncols, nrows);
        g.sumFileName = fileName;
    }
    if (g.writeMin) {
        g.minGrid = touchedMatrix(first, last, 1, ncols, nrows);
        g.minFileName = fileName;
    }
    if (g.writeMax) {
        g.maxGrid = touchedMatrix(first, last, 1, ncols, nrows);
        g.maxFileName = fileName;
    }
    if (g.writeThousands != 0) {
        g.vegPeriodGrid = touchedMatrix(first, last, 1, ncols, nrows);
        g.vegPeriodFileName = fileName;
    }
    // Comes last because the entry and its accumulators must be complete before they are written.
    if (g.writeUnits == 8) writeGridOutputs(position, 1, false);
}

// Drops the pointers to data and stack without freeing them, as they belong to whoever registered
// the grid. Position 0, findGrid's miss, is ignored.
void modelobject::freeGrid(int position) {
    if (position > 1000 || position < 1) return;
    gridrecord& g = (*gridTable)[position];
    g.fileName.clear();
    // The empty name is what marks the entry free, and the highest used position stays as it is.
    g.internalName.clear();
    g.writeUnits = 0;
    g.layers = 0;
    g.data = nullptr;
    g.stack = nullptr;
    g.stepCount = 0;
    auto release = [&](Matrix& m, std::string& base) {
        // A null matrix is skipped, so releasing an entry twice does not free it twice.
        if (m) freeMatrix(m, g.firstRow, g.lastRow, 1, ncols);
        m = nullptr;
        base.clear();
    };
    // The digits stored at registration still select what was allocated, so they must not be reset
    // before these lines.
    if (g.writeTens != 0) release(g.sumGrid, g.sumFileName);
    if (g.writeMin) release(g.minGrid, g.minFileName);
    if (g.writeMax) release(g.maxGrid, g.maxFileName);
    if (g.writeThousands != 0) release(g.vegPeriodGrid, g.vegPeriodFileName);
    if (g.outnameOwned) {
        g.outname.clear();
        g.outnameOwned = 0;
    }
}
