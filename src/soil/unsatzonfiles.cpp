// unsatzonmodellklasse: the control-point detail files and their buffers, the flush of
// every buffered file, the runoff tables with the start baseflow, and the end of a run.
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "core/signals.h"
#include "core/tracerentry.h"
#include "core/zonalstatistic.h"
#include "soil/unsatzon.h"
#include "tables/soiltypeentry.h"

namespace {

// Memory budget of one detail file's line buffer; createDetailFiles divides it by the size of a
// line to get the number of lines held before a flush.
constexpr unsigned long kDetailBufferBytes = 2097152;

}  // namespace

// Gathers the header of each detail file first, then sizes its buffer and writes the header. The
// files are closed again at once: flushDetailFile reopens them by path and appends. An existing
// file of the same name is emptied here, so this must run before the first flush.
void unsatzonmodellklasse::createDetailFiles() {
    const int n = layerCount, L = landuseLayers;
    const int r = settings.controlRow, c = settings.controlCol;
    // The first index follows the label without a tab, so cell (3, 4) with label hhyd starts its
    // value columns as hhyd[3][4][1], then [2], [3] and so on.
    auto layerColumns = [&](std::string& text, int first) {
        for (int k = first; k <= n; ++k) zonalstatistic::appendFormat(text, "[%d]\t", k);
        text += "\n";
    };
    struct Header {
        DetailId id;
        std::string path;
        std::string text;
        int values;
        const char* failure;
    };
    std::vector<Header> headers;
    // The label is a format string that must take exactly two ints, row and column. n + 1 values
    // are reserved because lines are indexed from 0 to n; only the etr file prints index 0.
    auto layered = [&](DetailId id, const std::string& path, const char* label, int first,
                       const char* failure) {
        std::string text = "YY\tMM\tDD\tHH\t";
        zonalstatistic::appendFormat(text, label, r, c);
        layerColumns(text, first);
        headers.push_back(Header{id, path, text, n + 1, failure});
    };
    const auto& files = settings.detailFiles;
    layered(kHhyd, files[2], "hhyd[%d][%d]", 1,
            "FATAL: error opening file for hydraulic head (single point) \n-> check disk space or "
            "user rights");
    {
        std::string text = "YY\tMM\tDD\tHH\t";
        zonalstatistic::appendFormat(text, "otherdata[%d][%d]", r, c);
        text +=
            "QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\tACT_POND\tINF"
            "EX\tGWST\tGWLEVEL\tROOT";
        text += "\tAlbedo\tRSE";
        for (int l = 1; l <= L; ++l)
            zonalstatistic::appendFormat(text, "\tLAI_%d\tVCF_%d\tRSC_%d\tRSI_%d\tROOT_%d\tZ0_%d",
                                         l, l, l, l, l, l);
        text += "\n";
        // Sixteen named columns, Albedo and RSE make 18, and each landuse layer adds six. Printing
        // starts at index 1, so one more value is reserved: two landuse layers give 30 columns and
        // 31 values. A new column needs this count, the header and the last index in
        // flushStatistics and finishModel changed together.
        headers.push_back(Header{kOtherData, files[3], text, 6 * L + 19,
                                 "FATAL: error opening file for other detail data (single point) "
                                 "\n-> check disk space or user rights"});
    }
    layered(kThetaDetail, files[1], "theta[%d][%d]", 1,
            "FATAL: error opening file for soil theta (single point) \n-> check disk space or user "
            "rights");
    layered(kQbottom, files[0], "q_bottom[%d][%d]", 1,
            "FATAL: error opening file for bottom flux (single point) \n-> check disk space or "
            "user rights");
    layered(kEtrDetail, files[4], "etr[%d][%d](etr[0] is evaporation from first layer)", 0,
            "FATAL: error opening file for transpiration/evaporation per layer (single point) "
            "\n-> check disk space or user rights");
    layered(kInterflowDetail, files[5], "interflow_per_layer[%d][%d]", 1,
            "FATAL: error opening file for interflow (single point) \n-> check disk space or user "
            "rights");
    // Without soil heat this file gets neither path nor buffer, so the flush loops skip it by the
    // same test on heatSwitch.
    if (settings.heatSwitch > 0)
        layered(kTemperatureDetail, settings.temperatureFile, "temper[%d][%d]", 1,
                "FATAL: error opening file for soil temperatures (single point details) \n-> check "
                "disk space or user rights");

    for (const Header& h : headers) {
        DetailFile& d = detailFiles[h.id];
        d.path = h.path;
        // A line costs 8 bytes per value plus 32. With 20 layers that is 21 * 8 + 32 = 200 bytes,
        // so the buffer holds 2097152 / 200 = 10485 lines; the max keeps at least one line when a
        // line is larger than the budget.
        const unsigned long perLine = 8ul * static_cast<unsigned long>(h.values) + 32;
        d.allocate(std::max(1ul, kDetailBufferBytes / perLine),
                   static_cast<unsigned long>(h.values));
        std::FILE* file = std::fopen(d.path.c_str(), "wt");
        if (file == nullptr) {
            *diag << h.failure << "[end-entry]";
            throwCode(errorcode::kDetailFile);
        }
        std::fputs(h.text.c_str(), file);
        std::fclose(file);
    }
}

// Appends the buffered lines to the file at path and sets the caller's counter to zero, so the
// buffer fills again from its start. The unnamed file argument is not used: the file is opened and
// closed within the call. Values first to last of each line are printed, and a last of 0 stands
// for layerCount.
void unsatzonmodellklasse::flushDetailFile(std::FILE*, const std::string& path,
                                           unsigned long* lineCount, const DetailLine* lines,
                                           int first, int last) {
    const unsigned long count = *lineCount;
    // An empty buffer returns before the signal handling and the file are touched.
    if (count == 0) return;
    // Ctrl-C is ignored while the lines are written, so an interrupt cannot leave the file half
    // written with the counter still set. Each way out below has to arm the handler again, the
    // failing one before it throws.
    std::signal(SIGINT, SIG_IGN);
    *diag << "write " << path << "[end-entry]";
    std::FILE* file = std::fopen(path.c_str(), "a+");
    if (file == nullptr) {
        armCtrlCHandler();
        *diag << "FATAL: \nerror opening file " << path << "[end-entry]";
        throwCode(errorcode::kOutputFile);
    }
    const int to = last == 0 ? layerCount : last;
    std::string text;
    // Buffered lines are counted from 1; entry 0 is not printed.
    for (unsigned long i = 1; i <= count; ++i) {
        const DetailLine& line = lines[i];
        text.clear();
        zonalstatistic::appendFormat(text, "%ld\t%ld\t%ld\t%ld", line.year, line.month, line.day,
                                     line.hour);
        // %g keeps six significant digits, so the text is coarser than the values in memory.
        for (int j = first; j <= to; ++j)
            zonalstatistic::appendFormat(text, "\t%g", line.values[j]);
        text += "\n";
        std::fputs(text.c_str(), file);
    }
    std::fclose(file);
    *diag << "(" << (static_cast<unsigned long>(layerCount) * 8 + 32) * count << " of "
          << kDetailBufferBytes << " buffer-bytes)"
          << "[end-entry]";
    *lineCount = 0;
    armCtrlCHandler();
}

// Writes out what is buffered without releasing anything, so the run can go on afterwards. The
// detail files and tracer profiles belong to the process that holds the control point; the zonal
// statistics of water and tracers follow on each active process.
void unsatzonmodellklasse::flushStatistics() {
    if (!active_) return;
    if (controlPointHere()) {
        // Qbottom, Theta, hhyd, Otherdata, etr, interflow, then the soil temperatures.
        const struct {
            DetailId id;
            int first;
        } order[] = {{kQbottom, 1},          {kThetaDetail, 1}, {kHhyd, 1},
                     {kOtherData, 1},        {kEtrDetail, 0},   {kInterflowDetail, 1},
                     {kTemperatureDetail, 1}};
        for (const auto& o : order) {
            if (o.id == kTemperatureDetail && settings.heatSwitch <= 0) continue;
            DetailFile& d = detailFiles[o.id];
            if (!d.kept()) continue;
            // The etr file prints from layer 0 and the other layered files from layer 1, all up to
            // layerCount. Only otherdata has its own width, 6 * landuseLayers + 18.
            const int last = o.id == kOtherData   ? 6 * landuseLayers + 18
                             : o.id == kEtrDetail ? layerCount
                                                  : 0;
            flushDetailFile(nullptr, d.path, &d.count, d.lines.get(), o.first, last);
        }
        flushTracerProfiles();
    }
    for (StatisticId id :
         {kQd, kQi, kQb, kGwin, kGwex, kQg, kSb1, kSb2, kGlacierWater, kRoot, kGwstand, kGwn,
          kInfilt, kMacro, kSubsteps, kInfex, kPond, kQdrain, kThaw}) {
        if (id == kThaw && heat.method <= 0) continue;
        if (statistics[id].file) statistics[id].file->writeBuffer();
    }
    // Tracers are numbered from 1. After clearTracers the vector is empty and the loop does not
    // run.
    for (int k = 1; k < static_cast<int>(moduleTracers.size()); ++k)
        if (moduleTracers[k].statistics) moduleTracers[k].statistics->writeBuffer();
}

// Builds the tracer side of the module and the start baseflow with its zone means. Exceptions are
// turned into the status code, which the caller has to test: after a failure the tables may be
// only partly built. An inactive module returns status 0 and changes nothing else.
void unsatzonmodellklasse::initTracers(int& status, int count, tracerentry* table, statisticview*,
                                       int) {
    status = 0;
    if (!active_) return;
    try {
        tracerCount = count;
        tracerTable = table;
        initFlowTravelTimes();
        moduleTracers.clear();
        // Entry 0 stays unused so that tracer numbers index directly. Both vectors have their full
        // size before initSoilTracer runs, so no growth moves the entries afterwards.
        moduleTracers.resize(static_cast<size_t>(count) + 1);
        soilTracers.clear();
        soilTracers.resize(static_cast<size_t>(count) + 1);
        for (int k = 1; k <= count; ++k) initSoilTracer(k);
        if (groundwaterActive != 0) initGroundwaterLinks();
        // The column solver exchanges water with the rivers only beside the groundwater model.
        water.groundwaterModel = groundwaterActive != 0;
        const int S = zoneCount;
        // Each table is one block of cells with a pointer to the start of each row. Row 0 is
        // water, rows 1 to count are the tracers. With two tracers and three zones there are 3 * 4
        // = 12 cells, and row 1 starts at cell 4. The cells are assigned first because a
        // reallocation would leave the row pointers dangling.
        for (RunoffTable* t : {&Qg, &QD, &QDd, &QI, &QIi, &QBb}) {
            t->cells.assign(static_cast<size_t>(count + 1) * (S + 1), 0.0);
            t->rows.resize(static_cast<size_t>(count) + 1);
            for (int k = 0; k <= count; ++k)
                t->rows[k] = t->cells.data() + static_cast<size_t>(k) * (S + 1);
        }
        // The zone records serve as accumulators below, so they must start at zero.
        auto clearSums = [](zonerecord& z) { z.n = z.sx = z.RelCellSum = 0; };
        for (int s = 0; s <= S; ++s) {
            clearSums(zoneTable[s]);
            for (int k = 1; k <= count; ++k) clearSums(moduleTracers[k].zones[s]);
        }
        setGroundwaterLayerConcentrations();

        // Start baseflow: from the groundwater model, or falling with the depth of the
        // table below the surface.
        const bool groundwater = groundwaterActive != 0;
#pragma omp parallel for schedule(runtime)
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c) {
                if (!ownCell(r, c) || groundwater) continue;
                // Zone codes are stored as floating point; adding 0.5 before floor gives the
                // nearest whole number, so 2.9999 becomes 3 where a plain cast would give 2.
                const int s = zoneIndex[static_cast<int>(std::floor(zoneGrid[r][c] + 0.5))];
                // With Q0 = 2, a distance of -1.5 and kelsqlat = 1 the cell starts at 2 *
                // exp(-1.5), about 0.446.
                grids.baseflow[r][c] =
                    Q0[s] * std::exp(grids.groundwaterDistance[r][c] * kelsqlat[s]);
            }
        // This loop stays serial because the cells of a zone add to the same records; threads
        // would overwrite each other's sums.
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c) {
                if (!ownCell(r, c)) continue;
                const int s = zoneIndex[static_cast<int>(std::floor(zoneGrid[r][c] + 0.5))];
                const double w = relCellArea ? relCellArea[r][c] : 1.0;
                const double b = grids.baseflow[r][c];
                zoneTable[s].sx += b * w;
                zoneTable[s].n += 1;
                zoneTable[s].RelCellSum += w;
                for (int k = 1; k <= count; ++k) {
                    zonerecord& z = moduleTracers[k].zones[s];
                    // The tracer mean is weighted by area and baseflow, so it is the concentration
                    // of the mixed outflow. Two cells of equal area with baseflow 1 and 3 and
                    // concentrations 10 and 2 give (10 + 6) / 4 = 4, not 6.
                    z.sx += w * b * soilTracers[k].layer[r][c];
                    z.n += b;
                    z.RelCellSum += w * b;
                }
            }
        // Turns the sums into means for row 0 and the tracer rows. A zone whose weights add up to
        // zero, such as one without own cells, gets 0 instead of a division by zero. The records
        // are cleared again for their next use.
        for (int s = 1; s <= S; ++s) {
            zonerecord& z = zoneTable[s];
            Qg.rows[0][s] = z.RelCellSum > 0 ? z.sx / z.RelCellSum : 0;
            clearSums(z);
            for (int k = 1; k <= count; ++k) {
                zonerecord& t = moduleTracers[k].zones[s];
                Qg.rows[k][s] = t.RelCellSum > 0 ? t.sx / t.RelCellSum : 0;
                clearSums(t);
            }
        }
        if (readGridFlag == 1) readStorageContent();
    } catch (const KorvoError& e) {
        status = e.code();
    } catch (...) {
        status = errorcode::kUnexpectedException;
    }
}

// Frees the tracers' matrices, grid table entries, statistics and profile buffers, then empties
// both vectors. A second call therefore finds nothing to do, which lets releaseModule call it
// after clearTracers. Buffered profile lines are lost unless writeProfiles is set.
void unsatzonmodellklasse::releaseTracerData(bool writeProfiles) {
    for (int k = 1; k < static_cast<int>(soilTracers.size()); ++k) {
        SoilTracer& soil = soilTracers[k];
        moduletracer& tracer = moduleTracers[k];
        // The row range has to be the one the stack was allocated with: all rows when readGridFlag
        // is 1, otherwise this process's rows.
        if (soil.stack)
            freeMatrix3d(soil.stack, readGridFlag == 1 ? 1 : firstRow,
                         readGridFlag == 1 ? nrows : lastRow);
        if (soil.layer) freeMatrix(soil.layer, firstRow, lastRow, 1, ncols);
        // The matrices are already freed here, so the table's pointers are set to null before the
        // entry is given up. A position of 0 means that the tracer has no entry.
        if (soil.position > 0) {
            (*gridTable)[soil.position].data = nullptr;
            (*gridTable)[soil.position].stack = nullptr;
            freeGrid(soil.position);
        }
        tracer.storageGrid = nullptr;
        tracer.storagePosition = 0;
        tracer.gridFileName.clear();
        releaseTracerStatistics(tracer);
        DetailFile& f = soil.profile;
        if (f.kept() && writeProfiles)
            flushDetailFile(nullptr, f.path, &f.count, f.lines.get(), 1, 0);
        f = DetailFile{};
        // The direct runoff and interflow grids sit in the two table positions right after the
        // tracer's own, so offset 1 and offset 2 find them.
        for (int offset : {1, 2}) {
            Matrix& m = offset == 1 ? soil.directRunoff : soil.interflow;
            if (soil.position > 0) {
                (*gridTable)[soil.position + offset].data = nullptr;
                freeGrid(soil.position + offset);
            }
            if (m) freeMatrix(m, firstRow, lastRow, 1, ncols);
            m = nullptr;
        }
        soil = SoilTracer{};
    }
    soilTracers.clear();
    moduleTracers.clear();
}

void unsatzonmodellklasse::clearTracers() {
    if (!active_) return;
    // Profiles are written only for an initialised module.
    releaseTracerData(initialised != 0);
    for (RunoffTable* t : {&Qg, &QD, &QDd, &QBb, &QI, &QIi}) {
        t->rows.clear();
        t->cells.clear();
    }
    riverTable.reset();
}

// The pointer leads into the module's own vector: the caller must not free it or use it after
// releaseModule.
double* unsatzonmodellklasse::getKelsqd() { return active_ ? kelsqd.data() : nullptr; }
double* unsatzonmodellklasse::getKelsqi() { return active_ ? kelsqi.data() : nullptr; }
const char* unsatzonmodellklasse::getStorageFileName() {
    return active_ ? settings.storageFile.c_str() : nullptr;
}

// The order matters: the storage content and the end soil water need the grids, and the detail
// files need their buffers, so all of them come before releaseModule. clearTracers writes the
// tracer profiles on the way. deleteModule runs for an inactive module too.
void unsatzonmodellklasse::finishModel(bool append) {
    // A block that cannot be written ends the run, after the module is released.
    int failure = 0;
    if (active_) {
        if (initialised) {
            try {
                writeStorageContent(append);
            } catch (const KorvoError& e) {
                failure = e.code();
            }
        }
        glacierRecords.clear();
        if (initialised) logEndSoilWater();
        clearTracers();
        if (controlPointHere() && initialised) {
            for (int id = 0; id < kDetailCount; ++id) {
                if (id == kTemperatureDetail && settings.heatSwitch <= 0) continue;
                DetailFile& d = detailFiles[id];
                if (!d.kept()) continue;
                const int first = id == kEtrDetail ? 0 : 1;
                const int last = id == kOtherData ? 6 * landuseLayers + 18 : 0;
                // The same ranges as in flushStatistics: etr from layer 0, otherdata up to its own
                // width, the rest up to layerCount.
                flushDetailFile(nullptr, d.path, &d.count, d.lines.get(), first, last);
            }
        }
        releaseModule();
    }
    deleteModule();
    if (failure != 0) throwCode(failure);
}

// The control point's line comes from the process that holds the cell and the means from process
// 0, so on other processes the text passed to appendToLog is empty.
void unsatzonmodellklasse::logEndSoilWater() {
    std::string text;
    if (controlPointHere())
        zonalstatistic::appendFormat(
            text,
            "(mpi_rank %d) soil water content (control point r=%d c=%d) at model-end: %lf mm\n",
            processNumber, settings.controlRow, settings.controlCol, controlCellWater());
    if (processNumber == 0) appendSoilWaterMeans(text, "model-end");
    appendToLog(text);
}

// Gives back all that the module holds and leaves it inactive. Nothing is written here: detail
// lines and profiles still buffered are dropped, so finishModel flushes them first.
void unsatzonmodellklasse::releaseModule() {
    releaseTracerData(false);
    for (DetailFile& d : detailFiles) d = DetailFile{};
    for (Statistic& s : statistics) {
        if (s.file) s.file->freeMemory();
        s.file.reset();
        s.zones.clear();
    }
    // The module frees these matrices itself, then clears the table's pointers so that the entry
    // given to freeGrid no longer refers to freed memory.
    for (const OwnedGrid& g : ownedGrids) {
        if (g.stack) freeMatrix3d(g.stack, firstRow, lastRow);
        if (g.data) freeMatrix(g.data, firstRow, lastRow, 1, ncols);
        (*gridTable)[g.position].data = nullptr;
        (*gridTable)[g.position].stack = nullptr;
        freeGrid(g.position);
    }
    ownedGrids.clear();
    registeredPositions.clear();
    runoffOutputs_.clear();
    runoffOutputsBound_ = false;
    ownMask_.clear();
    for (RunoffTable* t : {&Qg, &QD, &QDd, &QBb, &QI, &QIi}) *t = RunoffTable{};
    riverTable.reset();
    glacierRecords.clear();
    subbasinCodes.clear();
    kelsqd.clear();
    kelsqi.clear();
    kelsqlat.clear();
    Q0.clear();
    snowRunoffFraction.clear();
    drainageDensity.clear();
    zoneCounts.clear();
    zoneFZT_QD.clear();
    zoneFZT_QI.clear();
    Grids none;
    // The views still point to the matrices freed above; a fresh Grids replaces them all at once.
    grids = none;
    active_ = false;
}
