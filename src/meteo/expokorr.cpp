// expokorrklasse: radiation and temperature correction by exposure and shading.
#include "meteo/expokorr.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "core/constants.h"
#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/freegrid.h"
#include "core/gridtext.h"
#include "core/korvoerror.h"
#include "core/parallel.h"

// Computes for each valid grid cell how much clear-sky radiation its slope, aspect and cast shadow
// let through relative to a horizontal plane, and from that ratio a corrected temperature.
// Construction reads the settings, registers the result grids and precomputes the slope terms.
// Each recomputed time step splits the step into sub-intervals, finds the sun for each, casts
// shadows, adds up the radiation per cell and divides by the horizontal sum at the end. Steps
// between two recomputations keep the last factors and put the last corrected temperature back.
// The sums, sun angles and clear-sky value travel between the methods in members, so the methods
// of a step must run in that order.
expokorrklasse::expokorrklasse(const ModelSetup& setup, const std::string& sectionName, int& status)
    : teilmodellklasse(setup, sectionName, status, 1, true) {
    if (status != 0) return;
    try {
        construct(sectionName);
    } catch (...) {
        status = caughtCode();
    }
}

// Without a grid table nothing is set up, and runTimeStep and deleteModule test the same pointer.
// The input grids are looked up before the module registers its own.
void expokorrklasse::construct(const std::string& sectionName) {
    if (gridTable == nullptr) return;
    if (mpiRegionsGrid == nullptr || mpiHelperGrid == nullptr) {
        const int regions = findGrid("MPIRegions", false);
        const int helper = findGrid("MPIHelper", false);
        mpiRegionsGrid = regions > 0 ? (*gridTable)[regions].data : nullptr;
        mpiHelperGrid = helper > 0 ? (*gridTable)[helper].data : nullptr;
    }
    active_ = flowControl != 0;
    const std::string section = "[" + sectionName + "]";
    if (active_) {
        *diag << "file "
              << "expokorr"
              << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
        readSettings(section);
        if (method < 1 || method > 4) method = 2;
        // The shadow grid spans all rows when process 0 uses method 1 or 2, because a shadow walk
        // crosses row bands and castShadows writes rows 1..nrows. Otherwise it covers only this
        // process's rows.
        shadowFirstRow = firstRow;
        shadowLastRow = lastRow;
        if (processNumber == 0 && (method == 1 || method == 2)) {
            shadowFirstRow = 1;
            shadowLastRow = nrows;
        }
        // The member is cleared before closing, so it does not keep a closed stream when a failed
        // close throws.
        std::FILE* file = controlFile;
        controlFile = nullptr;
        if (file && std::fclose(file) != 0) {
            *diag << "FATAL: error closing control file " << controlFilePath << "[end-entry]";
            throwCode(errorcode::kControlFileClose);
        }
        elevationGrid = (*gridTable)[getGridIndex("[elevation_model]")].data;
        aspectGrid = (*gridTable)[getGridIndex("slope_aspect")].data;
        slopeGrid = (*gridTable)[getGridIndex("slope_angle")].data;
        if (hruMode) {
            if (hruGrid == nullptr)
                hruGrid = (*gridTable)[getGridIndex("HydrologicResponseUnits")].data;
            if (masterHruGrid == nullptr)
                masterHruGrid = (*gridTable)[getGridIndex("MasterHydrologicResponseUnits")].data;
        }
        sunshineIndex = searchUpToFirstFree("sunshine_duration");
    }
    temperatureIndex = searchUpToFirstFree("temperature");
    if (temperatureIndex < 0) temperatureIndex = searchUpToFirstFree("temperature_14");

    if (active_) {
        correctionIndex = registerOwnGrid(exkorrFileName, "radiation_correction", exkorrWriteCode,
                                          firstRow, lastRow, correctionGrid);
        shadowIndex = registerOwnGrid(shapeFileName, "Shadow", shapeWriteCode, shadowFirstRow,
                                      shadowLastRow, shadowGrid);
        ieffIndex = registerOwnGrid("Ieff_max", "Ieff_max", 0, firstRow, lastRow, ieffGrid);
        // Starting at the full interval makes the first call of runTimeStep compute. With an
        // interval of 3 the calls go: compute, keep, keep, compute.
        stepCounter = recomputeInterval;
        if ((method == 2 || method == 4) && temperatureIndex > 0)
            corrTemperatureIndex =
                registerOwnGrid(tkorrFileName, "corr_temperature", tkorrWriteCode, firstRow,
                                lastRow, corrTemperatureGrid);
        tkorrFileName.clear();
        exkorrFileName.clear();
        shapeFileName.clear();
        precomputeIncidence();
    }
    // Above 720 minutes the night temperature is a separate grid filled by copyNightTemperature.
    // In shorter steps the pointer is only an alias of the temperature grid and its index is not
    // set here, so it must not be freed by this module.
    if (timeInterval > 720 && temperatureIndex > 0)
        nightTemperatureIndex = registerOwnGrid("$$temperature_night$$", "temperature_night", 0,
                                                firstRow, lastRow, nightTemperatureGrid);
    else if (temperatureIndex > 0)
        nightTemperatureGrid = (*gridTable)[temperatureIndex].data;
}

// The values are read one after the other from the control file, so the order of these calls is
// the order of the entries in the file.
void expokorrklasse::readSettings(const std::string& section) {
    std::string rest;
    readValue(controlFile, method, "methode of correction for " + section, rest);
    readValue(controlFile, tkorrFileName, "name of the TKORR-Grid for" + section, rest);
    readValue(controlFile, tkorrWriteCode, "Writegrid EXKORR for " + section, rest);
    readValue(controlFile, scalingK, "scaling factor for Tkorr for " + section, rest);
    readValue(controlFile, exkorrFileName, "name of the EXKORR-Grids for" + section, rest);
    readValue(controlFile, exkorrWriteCode, "Writegrid EXKORR for " + section, rest);
    readValue(controlFile, shapeFileName, "name of the SHAPE-Grid for" + section, rest);
    readValue(controlFile, shapeWriteCode, "Writegrid SHAPE for " + section, rest);
    readValue(controlFile, recomputeInterval, "number if timesteps for " + section, rest);
    readValue(controlFile, subIntervals, "number of splittings for " + section, rest);
    // Fewer than one sub-interval would divide by zero or never end the step; more than
    // one per minute of the step only costs time (days of it for large counts).
    if (subIntervals < 1 || subIntervals > timeInterval) {
        // One extra character leaves room for the terminator, which is written at the position
        // formatShortest returns.
        char minutes[gridtext::kMaxNumberChars + 1];
        *gridtext::formatShortest(minutes, timeInterval) = '\0';
        controlFileError("number of splittings for " + section + " (at least 1, at most the " +
                             minutes + " minutes of the step, read " +
                             std::to_string(subIntervals) + ")",
                         name);
    }
}

// The search ends at the first free entry, so a grid registered behind a gap is not found. The
// result is -1 then, which is why users of the indexes test for values above 0.
int expokorrklasse::searchUpToFirstFree(const std::string& internalName) {
    for (int i = 1; i <= GridTable::kLastUsable; ++i) {
        const gridrecord& g = (*gridTable)[i];
        if (g.isFree()) break;
        if (g.internalName == internalName) return i;
    }
    return -1;
}

int expokorrklasse::firstFreeEntry() {
    return claimFreeGrid(*gridTable, *diag, "FATAL: no free grid left");
}

// Cells outside the zones get nodata and the others 0. Later loops skip cells that are not valid,
// so the nodata marks survive. The row range given here must be used again when the matrix is
// freed.
int expokorrklasse::registerOwnGrid(const std::string& fileName, const std::string& internalName,
                                    int writeCode, int first, int last, Matrix& data) {
    const int position = firstFreeEntry();
    data = matrix(first, last, 1, ncols, nrows);
    for (int row = first; row <= last; ++row)
        for (int col = 1; col <= ncols; ++col)
            data[row][col] = zoneGrid[row][col] == nodata ? nodata : 0.0;
    registerGrid(position, fileName, data, nullptr, 1, internalName, writeCode, first, last);
    return position;
}

expokorrklasse::ValidRow expokorrklasse::validRow(int row) const {
    return {zoneGrid[row], mpiRegionsGrid ? mpiRegionsGrid[row] : nullptr,
            hruMode && masterHruGrid ? masterHruGrid[row] : nullptr, nodata,
            static_cast<double>(processNumber)};
}

// Stores the parts of the incidence formula that depend on the terrain alone, so that a
// sub-interval needs no trigonometry per cell. Slope and aspect are taken in degrees. A row has
// ncols + 1 entries so that columns count from 1, and cells outside the zones keep the values of
// flat ground: 1, 0, 0.
void expokorrklasse::precomputeIncidence() {
    const size_t cells =
        static_cast<size_t>(lastRow - firstRow + 1) * static_cast<size_t>(ncols + 1);
    cosSlope_.assign(cells, 1.0);
    sinSlopeCosAspect_.assign(cells, 0.0);
    sinSlopeSinAspect_.assign(cells, 0.0);
    const double toRadians = pi / 180;
#pragma omp parallel for schedule(runtime)
    for (int row = firstRow; row <= lastRow; ++row) {
        const ColumnRange range = validColumns[row];
        for (int col = range.first; col <= range.last; ++col) {
            if (zoneGrid[row][col] == nodata) continue;
            const double beta = slopeGrid[row][col] * toRadians;
            const double aspect = aspectGrid[row][col] * toRadians;
            const size_t i = cellIndex(row, col);
            cosSlope_[i] = std::cos(beta);
            sinSlopeCosAspect_[i] = std::sin(beta) * std::cos(aspect);
            sinSlopeSinAspect_[i] = std::sin(beta) * std::sin(aspect);
        }
    }
}

Matrix expokorrklasse::temperatureData() const {
    return temperatureIndex > 0 ? (*gridTable)[temperatureIndex].data : nullptr;
}

Matrix expokorrklasse::sunshineData() const {
    return sunshineIndex > 0 ? (*gridTable)[sunshineIndex].data : nullptr;
}

// Runs before the correction and also when the correction is switched off, so the copy holds the
// temperature as it stands when this module's step begins.
void expokorrklasse::copyNightTemperature() {
    const Matrix temperature = temperatureData();
    if (temperature == nullptr || nightTemperatureGrid == nullptr) return;
#pragma omp parallel for schedule(runtime)
    for (int row = firstRow; row <= lastRow; ++row) {
        const ColumnRange range = validColumns[row];
        const ValidRow valid = validRow(row);
        for (int col = range.first; col <= range.last; ++col)
            if (valid(col)) nightTemperatureGrid[row][col] = temperature[row][col];
    }
}

// The correction is active for every nonzero flowControl, but its grid is handed out only for the
// value 1; with other values the caller gets null.
Matrix expokorrklasse::getRadiationCorrection() {
    return flowControl == 1 ? correctionGrid : nullptr;
}

void expokorrklasse::runTimeStep(long hour, long day, long month, long year) {
    if (gridTable == nullptr) return;
    if (temperatureIndex > 0 && timeInterval > 720) copyNightTemperature();
    if (!active_) return;
    // A skipped step repeats the corrected temperature of the last computed step; it does not
    // follow the current temperature.
    if (stepCounter < recomputeInterval) {
        ++stepCounter;
        restoreCorrectedTemperature();
        return;
    }
    // The counter restarts before the date is tested, so a step without a date also uses up its
    // turn and the next attempt comes a full interval later.
    stepCounter = 1;
    teilmodellklasse::runTimeStep(hour, day, month, year);
    // Without a calendar date the correction keeps its values.
    if (skipsStepWithoutDate("radiation correction", day, month, year)) {
        restoreCorrectedTemperature();
        return;
    }
    computeStep(hour, day, month);
    keepCorrectedTemperature();
}

// The copy shares the cell layout of the slope terms, hence the size. It is needed because the
// grid is registered in the table, and restoreCorrectedTemperature must be able to bring back
// these values whatever the grid holds by then.
void expokorrklasse::keepCorrectedTemperature() {
    if (!corrTemperatureGrid) return;
    keptCorrTemperature_.resize(cosSlope_.size());
#pragma omp parallel for schedule(runtime)
    for (int row = firstRow; row <= lastRow; ++row) {
        const ColumnRange range = validColumns[row];
        for (int col = range.first; col <= range.last; ++col)
            keptCorrTemperature_[cellIndex(row, col)] = corrTemperatureGrid[row][col];
    }
}

void expokorrklasse::restoreCorrectedTemperature() {
    // Before the first computed step there is no copy, and the grid is left as it is.
    if (!corrTemperatureGrid || keptCorrTemperature_.empty()) return;
#pragma omp parallel for schedule(runtime)
    for (int row = firstRow; row <= lastRow; ++row) {
        const ColumnRange range = validColumns[row];
        for (int col = range.first; col <= range.last; ++col)
            corrTemperatureGrid[row][col] = keptCorrTemperature_[cellIndex(row, col)];
    }
}

void expokorrklasse::computeStep(long hour, long day, long month) {
    horizontalSum = 0;
    weight = 1.0 / subIntervals;
    double sr = 0, ss = 0;
    sunriseSunset(day, month, sr, ss, latitude, longitude);

    const Matrix temperature = temperatureData();
    if (corrTemperatureGrid) {
#pragma omp parallel for schedule(runtime)
        for (int row = firstRow; row <= lastRow; ++row) {
            const ColumnRange range = validColumns[row];
            const ValidRow valid = validRow(row);
            for (int col = range.first; col <= range.last; ++col)
                corrTemperatureGrid[row][col] = valid(col) ? temperature[row][col] : nodata;
        }
    }
#pragma omp parallel for schedule(runtime)
    // Both grids start at zero because accumulateExposureRows only adds to the correction grid.
    for (int row = firstRow; row <= lastRow; ++row) {
        const ColumnRange range = validColumns[row];
        const ValidRow valid = validRow(row);
        for (int col = range.first; col <= range.last; ++col)
            if (valid(col)) correctionGrid[row][col] = ieffGrid[row][col] = 0;
    }

    const double dt = timeInterval / 60;
    const double stepEnd = hour + minToIntEnd / 60 + timeShift;
    loopBound = stepEnd + 0.01;
    subLength = dt / subIntervals;
    // The step ends at the given hour and the sub-intervals are addressed by their centres. For
    // hour 12, a step of 60 minutes, 2 sub-intervals and no shifts, dt is 1, the first centre is
    // 12 - 0.75 = 11.25 and the second 11.75; the next, 12.25, lies past the bound of 12.01.
    centre = hour + minToIntEnd / 60 - (1 - 0.5 / subIntervals) * dt + timeShift;
    const double s = subLength;
    const bool shading = (method == 1 || method == 2) && !hruMode && processNumber == 0;

    while (centre < loopBound) {
        const double a = centre - s / 2, b = centre + s / 2;
        // Adding 24 first brings slightly negative times into the range 0 to 24 too, so sunset can
        // end up numerically before sunrise.
        sr = std::fmod(sr + 24, 24);
        ss = std::fmod(ss + 24, 24);
        sunrise = sr;
        sunset = ss;
        const double before = (a <= sr && b > sr) ? sr - a : 0;
        double after;
        if (ss > sr) {
            if (ss > b && b > sr)
                after = 0;
            else if (a < ss && ss < b)
                after = b - ss;
            else
                after = s;
        } else {
            // Here the night lies between sunset and sunrise within the same day. With sunset at 2
            // and sunrise at 14, the interval 1.5 to 2.5 has 0.5 dark hours, 5 to 6 is all dark
            // and 15 to 16 is all light.
            if (ss > b)
                after = 0;
            else if (ss > a)
                after = b - ss;
            else if (sr > b)
                after = s;
            else
                after = 0;
        }
        hoursBeforeSunrise = before;
        hoursAfterSunset = after;
        double night = (before + after) / s;
        // When sunset and then sunrise fall into one sub-interval, both parts overlap by its full
        // length. For 0 to 1 with sunset at 0.25 and sunrise at 0.5 they are 0.5 and 0.75, so 1.25
        // becomes 0.25, the dark share.
        if (night > 1) night -= 1;
        nightFlag = 0;
        if (night > 0.95) {
            nightFraction = 1;
            dayFraction = 0;
            nightFlag = 1;
        } else {
            nightFraction = night;
            dayFraction = 1 - night;
            if (dayFraction < 0.05) nightFlag = 1;
        }
        // The neutral sun values keep the later formulas defined; a clear-sky value of 0 makes
        // this sub-interval add nothing to either sum.
        if (nightFlag) {
            clearSky = 0;
            sunAzimuth = 0;
            sunElevationAngle = 0;
            zenith = 0;
            cosZenith = 1;
        } else {
            // The sun is taken at the middle of the lit part. For 5 to 6 with sunrise at 5.5,
            // before and night are both 0.5, which gives 5.5 + 0.5 - 0.25 = 5.75.
            sunPosition(day, month, sunAzimuth, sunElevationAngle, latitude, longitude,
                        centre + before - 0.5 * s * night);
            zenith = 0.5 * pi - sunElevationAngle;
            cosZenith = std::cos(zenith);
            // The limit of 0.017 radians, about one degree, keeps cosZenith away from zero in the
            // exponent. At 30 degrees elevation cosZenith is 0.5 and the power is 0.86 to 1.8,
            // about 0.76.
            clearSky = sunElevationAngle > 0.017 ? constants::kSolarConstant * s * dayFraction *
                                                       std::pow(0.86, 0.9 / cosZenith)
                                                 : 0;
        }
        // This is the divisor of normalizeCorrectionRows, so it must collect the same clear-sky
        // values as the cells do.
        horizontalSum += clearSky * cosZenith;

        const bool allProcesses = processNumber == 0 && (method == 1 || method == 2);
#pragma omp parallel for schedule(runtime)
        // Shadows of the previous sub-interval are cleared first. At night or without shading the
        // zeros stay, and slope and aspect alone decide.
        for (int row = shadowFirstRow; row <= shadowLastRow; ++row) {
            const ColumnRange range = validColumns[row];
            ValidRow valid = validRow(row);
            if (allProcesses) valid.regions = nullptr;
            double* shadowRow = shadowGrid[row];
            for (int col = range.first; col <= range.last; ++col)
                if (valid(col)) shadowRow[col] = 0;
        }
        if (!nightFlag && shading) castShadows(sunAzimuth, sunElevationAngle);
        accumulateExposureRows();
        writeGridOutputs(shadowIndex, 1, centre + s < loopBound);
        centre += dt * weight;
    }
    normalizeCorrectionRows();
    writeGridOutputs(correctionIndex, 1, false);
    if (corrTemperatureGrid) writeGridOutputs(corrTemperatureIndex, 1, false);
}

void expokorrklasse::castShadows(double azimuth, double elevation) {
    const int colSign = azimuth <= constants::kPi ? 1 : -1;
    const int rowSign =
        (azimuth <= constants::kHalfPi || azimuth > constants::kThreeHalfPi) ? 1 : -1;
    const double cosA = std::cos(azimuth), sinA = std::sin(azimuth);
    // The walks advance one cell per step along the axis closer to the sun's direction, so the
    // divisors below stay at about 0.707 or more.
    const bool rowMajor = std::fabs(cosA) > 0.707106781;
    const int n = rowMajor ? nrows : ncols;
    // Integer line stepping: the error grows by this amount per step and a sideways move is made
    // when it reaches zero. With 100 columns and an azimuth of 120 degrees it is 57, so a walk
    // shifts 57 rows per 100 columns on average.
    const long increment =
        static_cast<long>(rowMajor ? std::fabs(n * sinA / cosA) : std::fabs(n * cosA / sinA));
    // The height the sun ray loses per step: the horizontal length of the step times the tangent
    // of the elevation.
    const double drop =
        (rowMajor ? std::fabs(cellsize / cosA) : std::fabs(cellsize / sinA)) * std::tan(elevation);

    // The walks cross one another and a cell keeps the value of the last walk that reaches
    // it. The walks run in parallel; each cell keeps the number of the latest walk there with
    // its value in one word, (number << 1) | shadow, and the largest word wins.
    const size_t cells = static_cast<size_t>(nrows) * static_cast<size_t>(ncols);
    std::vector<std::uint32_t>& marks = shadowMarks_;
    if (marks.size() != cells) marks.assign(cells, 0);
    // With one thread the walks run one after the other and a plain store keeps the largest
    // word alike.
    auto mark = [&](int row, int col, std::uint32_t word, auto shared) {
        std::uint32_t& cell = marks[static_cast<size_t>(row - 1) * static_cast<size_t>(ncols) +
                                    static_cast<size_t>(col - 1)];
        if constexpr (!shared) {
            if (cell < word) cell = word;
        } else {
            std::atomic_ref<std::uint32_t> m(cell);
            std::uint32_t seen = m.load(std::memory_order_relaxed);
            while (seen < word && !m.compare_exchange_weak(seen, word, std::memory_order_relaxed)) {
            }
        }
    };
    // h is the height of the ray over the last cell that blocked it. Ground at or above h is lit
    // and becomes the new blocker, lower ground is in shadow. The start cell is not marked by its
    // own walk, and cells outside the zones are passed over while the ray keeps falling.
    auto walk = [&](int row, int col, std::uint32_t number, auto shared) {
        double h = elevationGrid[row][col];
        long error = -(n / 2);
        for (;;) {
            if (rowMajor) {
                h -= drop;
                row += rowSign;
                error += increment;
                if (error >= 0) {
                    error -= n;
                    col -= colSign;
                }
            } else {
                if (h > nodata) h -= drop;
                col -= colSign;
                error += increment;
                if (error >= 0) {
                    error -= n;
                    row += rowSign;
                }
            }
            if (row <= 0 || row >= nrows + 1 || col <= 0 || col >= ncols + 1) return;
            if (zoneGrid[row][col] == nodata) continue;
            const double z = elevationGrid[row][col];
            if (z >= h) {
                mark(row, col, number << 1, shared);
                h = z;
            } else {
                mark(row, col, number << 1 | 1, shared);
            }
        }
    };

    // Walks 1..nrows - 1 start on the column edge (away from the sun first), then one walk
    // per column from the row edge.
    const int edgeRow = rowSign == 1 ? 1 : nrows;
    const int edgeCol = colSign == 1 ? ncols : 1;
    const int sideWalks = nrows - 1;
    const int walks = sideWalks + ncols;
#pragma omp parallel
    {
        const bool threads = omp_get_num_threads() > 1;
        auto walkNumber = [&](int k, auto shared) {
            // Numbers start at 1, so a word is never 0 and 0 can mean that no walk came by. A lit
            // cell of walk 3 gives 6 and beats 5, a shadow of walk 2.
            const std::uint32_t number = static_cast<std::uint32_t>(k) + 1;
            if (k < sideWalks)
                walk(rowSign == 1 ? nrows - k : 1 + k, edgeCol, number, shared);
            else
                walk(edgeRow, colSign == 1 ? 1 + (k - sideWalks) : ncols - (k - sideWalks), number,
                     shared);
        };
#pragma omp for schedule(runtime)
        for (int k = 0; k < walks; ++k) {
            if (threads)
                walkNumber(k, std::true_type{});
            else
                walkNumber(k, std::false_type{});
        }
#pragma omp for schedule(runtime)
        // The loop before ends with a barrier, so all words are final here. Each word is reset
        // after use, which lets the next call reuse the buffer without clearing it.
        for (int row = 1; row <= nrows; ++row) {
            std::uint32_t* m =
                marks.data() + static_cast<size_t>(row - 1) * static_cast<size_t>(ncols);
            for (int col = 1; col <= ncols; ++col) {
                if (m[col - 1] == 0) continue;
                shadowGrid[row][col] = m[col - 1] & 1;
                m[col - 1] = 0;
            }
        }
    }
}

void expokorrklasse::accumulateExposureRows() {
    const Matrix sunshine = sunshineData();
    const double cz = cosZenith, sz = std::sin(zenith);
    const double ca = std::cos(sunAzimuth), sa = std::sin(sunAzimuth);
    // Limits a slope to five times the horizontal radiation, which matters when the sun is low.
    const double cap = 5 * cz, radiation = clearSky;
    const bool night = nightFlag != 0;
#pragma omp parallel for schedule(runtime)
    for (int row = firstRow; row <= lastRow; ++row) {
        const ColumnRange range = validColumns[row];
        // The rows once per row: the stores of doubles could alias the members.
        const ValidRow valid = validRow(row);
        const double* shadowRow = shadowGrid[row];
        const double* sunshineRow = sunshine ? sunshine[row] : nullptr;
        double* correctionRow = correctionGrid[row];
        const size_t first = cellIndex(row, 0);
        const double *cosSlope = cosSlope_.data() + first,
                     *sinCos = sinSlopeCosAspect_.data() + first,
                     *sinSin = sinSlopeSinAspect_.data() + first;
        for (int col = range.first; col <= range.last; ++col) {
            if (!valid(col)) continue;
            double m = 0;
            if (!night && shadowRow[col] < 0.5) {
                // cos(slope) cos z + sin(slope) sin z cos(azimuth - aspect)
                m = cosSlope[col] * cz + sz * (sinCos[col] * ca + sinSin[col] * sa);
                // A slope turned away from the sun gets nothing. With hardly any sunshine a lit
                // cell counts as horizontal, which pulls its factor towards 1.
                if (m <= 0)
                    m = 0;
                else if (sunshineRow && sunshineRow[col] < 0.1)
                    m = cz;
            }
            correctionRow[col] += std::min(m, cap) * radiation;
        }
    }
}

void expokorrklasse::normalizeCorrectionRows() {
    const Matrix temperature = temperatureData();
    const Matrix sunshine = sunshineData();
    const bool correctTemperature =
        (method == 2 || method == 4) && corrTemperatureGrid && temperature;
    const double h = horizontalSum;
#pragma omp parallel for schedule(runtime)
    for (int row = firstRow; row <= lastRow; ++row) {
        const ColumnRange range = validColumns[row];
        const ValidRow valid = validRow(row);
        for (int col = range.first; col <= range.last; ++col) {
            if (!valid(col)) continue;
            const double sum = correctionGrid[row][col];
            // The sum must be saved before the ratio overwrites it in the correction grid. When
            // the sun gave nothing in the whole step, the ratio is 0.
            ieffGrid[row][col] = sum;
            const double f = h > 0 ? sum / h : 0;
            correctionGrid[row][col] = f;
            if (!correctTemperature) continue;
            const double relative = sunshine ? sunshine[row][col] : 0.5;
            const double t = temperature[row][col];
            // The logarithm of 0.2 is -1.6094, so the lower branch joins smoothly and avoids the
            // logarithm of 0. With a factor of 1.73, scaling 5 and sunshine 0.8 the change is
            // 0.548 * 5 * 0.8, about 2.2 degrees. A step without radiation leaves the temperature
            // unchanged.
            if (f > 0.2)
                corrTemperatureGrid[row][col] = t + std::log(f) * scalingK * relative;
            else
                corrTemperatureGrid[row][col] = h > 0 ? t - 1.6094 * scalingK * relative : t;
        }
    }
}

// Frees a grid under the conditions that created it; the night temperature is released only when
// it is not an alias. Cleared pointers and indexes keep a second call from freeing anything twice.
void expokorrklasse::deleteModule() {
    if (gridTable) {
        if (temperatureIndex > 0 && timeInterval > 720 && nightTemperatureIndex > 0) {
            freeMatrix(nightTemperatureGrid, firstRow, lastRow, 1, ncols);
            freeGrid(nightTemperatureIndex);
            nightTemperatureGrid = nullptr;
            nightTemperatureIndex = 0;
        }
        if (active_) {
            if ((method == 2 || method == 4) && temperatureIndex > 0 && corrTemperatureGrid) {
                freeMatrix(corrTemperatureGrid, firstRow, lastRow, 1, ncols);
                freeGrid(corrTemperatureIndex);
                corrTemperatureGrid = nullptr;
            }
            // The shadow grid needs its own row range, which can be wider than that of the other
            // grids.
            if (shadowGrid) freeMatrix(shadowGrid, shadowFirstRow, shadowLastRow, 1, ncols);
            if (correctionGrid) freeMatrix(correctionGrid, firstRow, lastRow, 1, ncols);
            if (ieffGrid) freeMatrix(ieffGrid, firstRow, lastRow, 1, ncols);
            if (correctionIndex > 0) freeGrid(correctionIndex);
            if (shadowIndex > 0) freeGrid(shadowIndex);
            if (ieffIndex > 0) freeGrid(ieffIndex);
            shadowGrid = correctionGrid = ieffGrid = nullptr;
            correctionIndex = shadowIndex = ieffIndex = 0;
            active_ = false;
        }
    }
    modelobject::deleteModule();
}
