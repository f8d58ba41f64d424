// precicorrclass: wind and snow correction of station and grid precipitation.
#include "meteo/precicorr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "meteo/meteoint.h"

namespace {

// Least-squares line through samples (z, c).
struct LineFit {
    double sz = 0, sc = 0, szz = 0, szc = 0;
    int k = 0;
    void add(double z, double c) {
        sz += z;
        sc += c;
        szz += z * z;
        szc += z * c;
        ++k;
    }
    // Needs at least two samples at different heights, otherwise the denominator is zero. For
    // samples (0, 1) and (10, 3) the sums give slope (2 * 30 - 10 * 4) / (2 * 100 - 10 * 10) = 0.2
    // and intercept (4 - 0.2 * 10) / 2 = 1.
    void solve(double& intercept, double& slope) const {
        slope = (k * szc - sz * sc) / (k * szz - sz * sz);
        intercept = (sc - slope * sz) / k;
    }
};

}  // namespace

// Samples each regression line at regular heights, corrects the samples and fits a new line
// through them. Index 1 is the line below the lower inversion, 2 the middle one and 3 the one
// above the upper inversion. The outer lines come first, because the middle one is then rebuilt
// from them.
void refitRegression(RegressionLines& r, double maxElevation,
                     const std::function<double(double z, double p)>& corrected, int* samplesOut) {
    int counts[3] = {0, 0, 0};
    const double lower = r.lower;
    double upper = r.upper;
    auto sampleSegment = [&](int segment, double from, double to) {
        LineFit fit;
        // Both callers start at 0, so a limit of 500 gives a step of 50 and eleven samples from 0
        // to 500. The limit must be positive, or the loop would not advance; the conditions at the
        // calls ensure that.
        const double step = to / 10;
        for (double z = from; z <= to; z += step)
            fit.add(z, corrected(z, r.a[segment] + r.b[segment] * z));
        // The coefficients are overwritten only after the sampling loop, so every sample comes
        // from the uncorrected line.
        fit.solve(r.a[segment], r.b[segment]);
        return fit.k;
    };
    if (lower > 0 && r.b[1] != 0)
        counts[0] = sampleSegment(1, 0, lower);
    else if (upper > 0)
        counts[1] = sampleSegment(2, 0, upper);

    // Requiring the terrain to rise above the upper inversion keeps the step positive.
    if (r.b[3] != 0 && maxElevation > upper) {
        LineFit fit;
        const double step = (maxElevation - upper) / 10;
        // Runs to the greater of twice the inversion height and the highest elevation. With upper
        // = 1000 and maxElevation = 1500 the step is 50 and the samples reach 2000, 21 in all.
        for (double z = upper; z <= 2 * upper || z <= maxElevation; z += step)
            fit.add(z, corrected(z, r.a[3] + r.b[3] * z));
        fit.solve(r.a[3], r.b[3]);
        counts[2] = fit.k;
    }

    if (lower > 0) {
        // Equal inversions leave no middle segment to rebuild.
        if (upper != lower) {
            r.b[2] = (r.a[3] + r.b[3] * upper - (r.a[1] + r.b[1] * lower)) / (upper - lower);
            r.a[2] = r.a[1] + (r.b[1] - r.b[2]) * lower;
        }
    } else if (std::fabs(r.b[3] - r.b[2]) > 0.0001) {
        // Without a lower inversion the upper one moves to where the refitted lines cross: 2 +
        // 0.01 z and 7 + 0.005 z meet at 1000. Nearly parallel lines have no usable crossing, so
        // the old height stays.
        upper = (r.a[2] - r.a[3]) / (r.b[3] - r.b[2]);
    }
    r.upper = upper;
    if (samplesOut)
        for (int i = 0; i < 3; ++i) samplesOut[i] = counts[i];
}

// Errors end here as a status code and are not thrown on, so the caller has to test status before
// using the object. The name must be set before construct, since readSection builds the section
// heading from it.
precicorrclass::precicorrclass(int& status, const ModelSetup& setup,
                               const std::vector<std::unique_ptr<meteointerpol>>& inputs)
    : modelobject(setup.diag, setup.controlFilePath, setup.writeAsciiGrids, setup.writeDoubleGrids,
                  setup.inputDirectory, setup.outputDirectory, setup.partition, setup.hruMode,
                  setup.hruList) {
    status = 0;
    try {
        takeSetup(setup);
        *diag << "file "
              << "precicorr"
              << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
        doIt = 1;
        name = "precipitation_correction";
        regionCount = setup.regions.regionCount > 0 ? setup.regions.regionCount : 1;
        construct(inputs);
    } catch (...) {
        closeControlFile();
        status = caughtCode();
    }
}

void precicorrclass::readSection() {
    if (!openControlFile()) {
        *diag << "FATAL: error opening " << controlFilePath << "[end-entry]";
        throwCode(errorcode::kFileOpen);
    }
    const std::string section = "[" + name + "]";
    findSection(section, true);
    std::string rest;
    readValue(controlFile, doIt, "do_it fuer " + section, rest);
    readValue(controlFile, factors.threshold, "Grenztemperatur fuer " + section, rest);
    readValue(controlFile, factors.rainConstant, "Konstante Regen fuer " + section, rest);
    readValue(controlFile, factors.rainSlope, "Anstieg Regen fuer " + section, rest);
    readValue(controlFile, factors.snowConstant, "Konstante Schnee fuer " + section, rest);
    readValue(controlFile, factors.snowSlope, "Anstieg Schnee fuer " + section, rest);
    // The member is cleared before closing, so that the constructor's error path cannot close the
    // same stream twice if fclose fails.
    std::FILE* file = controlFile;
    controlFile = nullptr;
    if (std::fclose(file) != 0) {
        *diag << "FATAL: error closing" << controlFilePath << "[end-entry]";
        throwCode(errorcode::kControlFileClose);
    }
}

void precicorrclass::logNote(const std::string& text) {
    // Only process 0 writes, which keeps parallel runs from repeating the note.
    if (processNumber != 0) return;
    const std::string logName = "modell_" + std::to_string(processNumber) + ".log";
    std::FILE* log = std::fopen(logName.c_str(), "a");
    if (!log) {
        *diag << "FATAL: error opening log-file " << logName << "[end-entry]";
        throwCode(errorcode::kOutputFile);
    }
    std::fputs(text.c_str(), log);
    std::fclose(log);
}

void precicorrclass::construct(const std::vector<std::unique_ptr<meteointerpol>>& inputs) {
    readSection();
    if (doIt == 0) return;
    regions.assign(static_cast<size_t>(regionCount) + 1, RegressionLines{});
    // These pointers own nothing: the inputs must outlive this object. Positions match those in
    // the passed list, as the stored input indices rely on it.
    for (const auto& input : inputs) inputs_.push_back(input.get());

    auto inputNamed = [&](const std::string& wanted) {
        for (size_t k = 0; k < inputs_.size(); ++k)
            if (inputs_[k] && inputs_[k]->name == wanted) return static_cast<int>(k);
        return -1;
    };
    auto gridOf = [&](const std::string& wanted) {
        const int position = findGrid(wanted, false);
        return position > 0 ? (*gridTable)[position].data : nullptr;
    };

    precipitationInput = inputNamed("precipitation");
    if (precipitationInput >= 0) {
        precipitationGrid = (*gridTable)[getGridIndex("precipitation")].data;
        nodataP = inputs_[static_cast<size_t>(precipitationInput)]->nodataN;
    } else if ((precipitationGrid = gridOf("precipitation")) != nullptr) {
        gridNotFromInput = true;
        // A ready grid brings no missing-value limit of its own, so the one of the last input is
        // borrowed.
        if (!inputs_.empty() && inputs_.back()) nodataP = inputs_.back()->nodataN;
    } else {
        char note[1600];
        std::snprintf(note, sizeof note,
                      "no precipitation correction will be done since %s was not found in %s!\n\n",
                      "precipitation", controlFilePath.c_str());
        logNote(note);
        // Switching doIt off turns later correction calls into no-ops, so a run without
        // precipitation goes on.
        doIt = 0;
        return;
    }

    // An input of the wanted name takes precedence over a ready grid. A single ready grid sets
    // gridNotFromInput for the whole module, which disables the station correction and leaves
    // correctGrid.
    auto companion = [&](const std::string& wanted, int& position, Matrix& grid, bool& absent) {
        position = inputNamed(wanted);
        if (position >= 0) {
            grid = (*gridTable)[getGridIndex(wanted)].data;
        } else if ((grid = gridOf(wanted)) != nullptr) {
            gridNotFromInput = true;
        }
        absent = position < 0 && grid == nullptr;
    };
    companion("temperature", temperatureInput, temperatureGrid, temperatureAbsent);
    companion("wind_speed", windInput, windGrid, windAbsent);
    // Must come before the next line, because precipitationInput is -1 when precipitation itself
    // is a ready grid.
    if (gridNotFromInput) return;

    meteointerpol& precipitation = *inputs_[static_cast<size_t>(precipitationInput)];
    precipitationMethod = precipitation.method;
    stationCount = (precipitationMethod == 2 || precipitationMethod == 10)
                       ? 1
                       : precipitation.stations[0].count;
    stationTemperature.assign(static_cast<size_t>(stationCount) + 1, 0.0);
    stationWind.assign(static_cast<size_t>(stationCount) + 1, 0.0);
    int largest = 0;
    for (int k : {precipitationInput, temperatureInput, windInput})
        if (k >= 0) largest = std::max(largest, inputs_[static_cast<size_t>(k)]->stations[0].count);
    // One work array serves all three inputs, so it is sized for the largest; interpolateAtPoint
    // needs the station count plus one.
    work_.assign(static_cast<size_t>(largest) + 2, 0.0);
}

// An absent input and a missing result both give the fallback. The shared work_ array means that
// calls must not run in parallel.
double precicorrclass::valueAt(meteointerpol* input, double x, double y, double z,
                               double fallback) {
    if (input == nullptr) return fallback;
    const double v = input->interpolateAtPoint(work_.data(), x, y, z);
    return v < -input->nodataN ? fallback : v;
}

// Changes station values and regression lines in place, so it should run once per data row, after
// reading and before interpolating; a second call would correct the corrected values again.
void precicorrclass::correctStationData() {
    if (doIt == 0 || gridNotFromInput || precipitationInput < 0) return;
    meteointerpol& precipitation = *inputs_[static_cast<size_t>(precipitationInput)];
    meteointerpol* temperature =
        temperatureInput >= 0 ? inputs_[static_cast<size_t>(temperatureInput)] : nullptr;
    meteointerpol* wind = windInput >= 0 ? inputs_[static_cast<size_t>(windInput)] : nullptr;
    const bool hasTemperature = temperature != nullptr;
    // One degree above the threshold makes a station without a known temperature count as rain.
    const double rain = factors.threshold + 1;

    if (precipitationMethod != 2 && precipitationMethod != 10) {
        StationFile& s = precipitation.stations[0];
        for (int i = 1; i <= stationCount && i <= s.count; ++i) {
            stationTemperature[static_cast<size_t>(i)] =
                valueAt(temperature, s.x[i], s.y[i], s.altitude[i], rain);
            stationWind[static_cast<size_t>(i)] = valueAt(wind, s.x[i], s.y[i], s.altitude[i], 0);
            s.values[i] = factors.correct(s.values[i], hasTemperature,
                                          stationTemperature[static_cast<size_t>(i)],
                                          stationWind[static_cast<size_t>(i)], nodataP);
        }
        // The corrected values may no longer be equal where the raw ones were.
        s.updateAllEqual(precipitation.nodataN);
    }

    // Methods 3 and 11 combine stations and regression and therefore pass through both blocks.
    if (precipitationMethod == 2 || precipitationMethod == 3 || precipitationMethod == 10 ||
        precipitationMethod == 11) {
        RegressionLines& r = regions[1];
        precipitation.getRegressionParameters(1, r.lower, r.upper, r.a, r.b);
        // A missing regression record stays as it is; refitting would turn the marker into
        // ordinary numbers.
        if (r.a[1] < -nodataP) return;
        // The zone nodata as position tells interpolateAtPoint that only the height is known, as a
        // regression line has no place.
        const double noPosition = nodata;
        refitRegression(r, maxElevation, [&](double z, double p) {
            const double t = valueAt(temperature, noPosition, noPosition, z, rain);
            const double w = valueAt(wind, noPosition, noPosition, z, 0);
            return factors.correct(p, hasTemperature, t, w, nodataP);
        });
        // The lower inversion is not handed back, since refitRegression leaves it unchanged.
        precipitation.setRegressionParameters(1, r.a, r.b, r.upper);
    }
}

void precicorrclass::correctGrid() {
    if (doIt == 0 || precipitationGrid == nullptr) return;
    // The look-up happens on the first call only and is remembered even when no such grid exists.
    // It stays ahead of the parallel loop, so the threads only read the result.
    if (!mpiLookedUp_) {
        const int position = findGrid("MPIRegions", false);
        mpiRegionsGrid = position > 0 ? (*gridTable)[position].data : nullptr;
        mpiLookedUp_ = true;
    }
    const Matrix zones = (*gridTable)[1].data;
    const Matrix mpi = mpiRegionsGrid;
    const double process = processNumber, zoneNodata = nodata;
    const bool hasTemperature = temperatureGrid != nullptr;
    // A missing temperature counts as rain, as at the stations.
    const double temperatureN =
        temperatureInput >= 0 ? inputs_[static_cast<size_t>(temperatureInput)]->nodataN : nodataP;
#pragma omp parallel for schedule(runtime)
    // Each cell reads and writes only its own position and no work array is used, so rows can be
    // shared out among threads.
    for (int row = firstRow; row <= lastRow; ++row) {
        const ColumnRange range = validColumns[row];
        for (int col = range.first; col <= range.last; ++col) {
            // Cells outside the zones hold nodata, not precipitation.
            if (zones && zones[row][col] == zoneNodata) continue;
            if (mpi && mpi[row][col] != process) continue;
            const double t = hasTemperature ? temperatureGrid[row][col] : 0;
            // The comparison uses the temperature input's own limit, which may differ from that of
            // precipitation.
            const bool knownTemperature = hasTemperature && t >= -temperatureN;
            const double w = windGrid ? windGrid[row][col] : 0;
            precipitationGrid[row][col] =
                factors.correct(precipitationGrid[row][col], knownTemperature, t, w, nodataP);
        }
    }
}

void precicorrclass::deleteModule() {
    if (doIt > 0) {
        // Swapping with an empty temporary releases the memory, whereas clear() would keep the
        // capacity. The inputs are not touched, because they belong to the caller.
        std::vector<double>().swap(stationTemperature);
        std::vector<double>().swap(stationWind);
        std::vector<RegressionLines>().swap(regions);
        std::vector<double>().swap(work_);
    }
    modelobject::deleteModule();
}
