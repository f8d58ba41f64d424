// routingclass: inflows (ZL) of an element: constants, tables read every step, and the
// internal inflows that abstractions fill.
#include <cmath>
#include <string>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "routing/routingclass.h"

namespace {

constexpr std::uint64_t kInflowBuffer = 100000;
constexpr double kMissingBelow = -9998;

// A missing value (-9998 or below) counts as 0.
double orZero(double value) { return value <= kMissingBelow ? 0 : value; }

// Years up to 999 count from 1900, so a file year 97 becomes 1997 while 1997 stays as it is. Both
// the start search and the check at each step compare dates through this.
ModelDate rowDate(const TimeSeriesTable& table) {
    int year = 0, month = 0, day = 0, hour = 0;
    table.rowDate(year, month, day, hour);
    if (year <= 999) year += 1900;
    return ModelDate{hour, day, month, year};
}

}  // namespace

// Fills one inflow entry and, for a table inflow, leaves the table standing on the start row, so
// that readInflows finds that same row at the first step. Constant and internal inflows return
// early and need no file.
void routingclass::initInflow(int channelCounter, int number, int mode, const std::string& file,
                              long startRow, double constant, int column, long year, long month,
                              long day, long hour) {
    // The first call sizes the list for all inflows; entry 0 stays unused.
    if (inflows.empty()) inflows.resize(static_cast<size_t>(counts.nZL) + 1);
    // Inflow channels are numbered behind the tributary ones: with nOL 3 and nSUM 1, channel 5 is
    // inflow 1.
    const int k = channelCounter - counts.nOL - counts.nSUM;
    Inflow& inflow = inflows[k];
    inflow.number = number;
    inflow.mode = mode;
    inflow.values.assign(static_cast<size_t>(tracerCount) + 1, 0.0);
    if (mode != kInflowExtern) {
        inflow.values[0] = mode == kInflowConstant ? constant : 0;
        return;
    }
    inflow.fileName = file;
    inflow.column = column;
    inflow.table = std::make_unique<TimeSeriesTable>();
    TimeSeriesTable& table = *inflow.table;
    const int headerLines = table.load(file, 0, kInflowBuffer);
    if (table.status == TimeSeriesTable::kCannotOpen) {
        *diag << "FATAL: error opening " << file << " for inflow " << k << "[end-entry]";
        throwCode(errorcode::kInflowFileOpen);
    }
    auto ended = [&] {
        return table.status != TimeSeriesTable::kMoreRows &&
               table.status != TimeSeriesTable::kLastWindow;
    };
    // The first data row is line headerLines + 1 of the file.
    long line = headerLines + 1;
    if (ended()) {
        *diag << "FATAL: error searching in " << file << " for row " << startRow
              << "\nactual reached row: " << headerLines << "[end-entry]";
        throwCode(errorcode::kRoutingDescriptionEnd);
    }
    // Moves by file line: with 5 header lines and startRow 8, line begins at 6 and two rows are
    // skipped. A startRow inside the header skips none.
    while (line < startRow) {
        table.next();
        if (ended()) {
            *diag << "FATAL: error searching in " << file << " for row " << startRow
                  << "\nactual reached row: " << line << "[end-entry]";
            throwCode(errorcode::kRoutingDescriptionEnd);
        }
        ++line;
    }
    // The date search only goes forward from the start row and all four date fields must match, so
    // a date that occurs only before that row ends in the error.
    const ModelDate start{hour, day, month, year};
    while (!(rowDate(table) == start)) {
        table.next();
        if (ended()) {
            *diag << "FATAL: starting date " << day << "." << month << "." << year << ", " << hour
                  << ". h in " << file << " not found ("
                  << "search started at row " << startRow << ")"
                  << "[end-entry]";
            throwCode(errorcode::kRoutingDescriptionEnd);
        }
    }
    inflowDate = start;
    // Column numbers count the four date fields, so file column 5 is value 0. With column 5 and 2
    // tracers the values 0 to 2 are read, which takes 3 value columns.
    if (table.columnCount < column + tracerCount - 4) {
        *diag << "FATAL: there is not the required number of columns in " << file
              << " for reading ZL[" << k << "] and the follwoing " << tracerCount
              << " tracer values starting from column " << column << "[end-entry]";
        throwCode(errorcode::kRoutingDescriptionEnd);
    }
    // The start row as the steps read it: a missing value counts as 0, so that no
    // negative discharge reaches the initial channel storage.
    for (int t = 0; t <= tracerCount; ++t) inflow.values[t] = orZero(table.value(column - 5 + t));
}

void routingclass::readInflows(FlowArrays& arrays, long year, long month, long day, long hour) {
    for (size_t k = 1; k < inflows.size(); ++k) {
        Inflow& inflow = inflows[k];
        if (inflow.mode != kInflowExtern) continue;
        TimeSeriesTable& table = *inflow.table;
        // The step before may have moved past the last row. That is an error only here, when
        // another step needs data, so a table may end exactly with the run.
        if (table.status == TimeSeriesTable::kPastLastRow) {
            *diag << "FATAL: error reading from " << inflow.fileName
                  << " (or from its buffer) for inflow " << inflow.number
                  << "\nreached end of file!"
                  << "[end-entry]";
            throwCode(errorcode::kInflowFileEnd);
        }
        const ModelDate read = rowDate(table);
        inflowDate = read;
        if (!(read == ModelDate{hour, day, month, year})) {
            *diag << "FATAL: error comparing dates in " << inflow.fileName
                  << ":\n     read: " << read.year << "." << read.month << "." << read.day << ", "
                  << read.hour << ". h,\nshould be: " << year << "." << month << "." << day << ", "
                  << hour << ". h.\n"
                  << "[end-entry]";
            throwCode(errorcode::kInflowDate);
        }
        // The flow index follows the inflow's number, whereas the area below follows its position
        // k; the two can differ. With nsub 12, number 3 goes to flow index 15.
        const int i = nsub + inflow.number;
        const double q = orZero(table.value(inflow.column - 5));
        for (int t = 1; t <= tracerCount; ++t)
            arrays.at(t, i) = orZero(table.value(inflow.column - 5 + t));
        // Only the discharge is converted, with the area of the inflow's channel; concentrations
        // keep the table's unit.
        arrays.at(0, i) =
            convertM3sToMm(q, area[counts.nOL + counts.nSUM + static_cast<int>(k)], dt);
        table.next();
    }
}
