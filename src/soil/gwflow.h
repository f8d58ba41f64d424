// gwflowclass: the groundwater module: a stack of aquifer layers under the soil, layer 1 the
// saturated part of the soil column; per sub-step the heads of every layer are relaxed in two
// dimensions with leakage between the layers, and the release of layer-1 storage returns to
// the unsaturated zone as "baseflow".
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/largeblock.h"
#include "core/modeldate.h"
#include "core/teilmod.h"
#include "core/vecmath.h"
#include "core/zonalstatistic.h"
#include "core/zonerecord.h"

class riverflow_table;

namespace gwflow {
// The widest copy of the relaxation sweeps (two, four or eight cells at a time) the
// processor may take; by default its widest. Every copy gives the same bits.
void allowRelaxationLanes(vecmath::Lanes widest);
}  // namespace gwflow

// The settings of "[groundwater_flow]".
struct GwflowSettings {
    int method = 0;  // read and not used
    int maxiter = 0;
    double maxerror_allowed = 0;  // m
    double alpha = 0;
    double sorParameter = 0;
    int adaptiveRelaxation = 0;
    int layers = 0;
    int controlRow = 0, controlColumn = 0;
    std::string controlPointFile;
    int usePondFlag = 0;
    int pondUse = 0;
};

class gwflowclass : public teilmodellklasse {
  public:
    // Section "[sectionName]" (the application passes "groundwater_flow"); status receives 0
    // or the error code (103 for anything that is not a code).
    gwflowclass(const ModelSetup& setup, const std::string& sectionName, int& status, int subSteps);
    ~gwflowclass() override;

    void deleteModule() override;
    void setSubSteps(int count) override;
    void initTracers(int& status, int count, tracerentry* table, statisticview* references,
                     int referenceCount) override;
    void clearTracers() override;
    void runTimeStep(long hour, long day, long month, long year) override;

    virtual void readLakeModel(const std::string& section);
    virtual void computeConductances();
    virtual void writeControlPointFluxes(const std::string& fileName, long& rowsHeld,
                                         const std::vector<double>& rows);
    virtual void computeFlows();
    virtual double sorSweep(int layer);
    virtual long countOscillations(Matrix h, Matrix hOld, Matrix hPrev);
    virtual void startTimeStep(long hour, long day, long month, long year);
    virtual void writeStepOutputs(long hour, long day, long month, long year);
    virtual void setQg(double** table);
    virtual void setRiverRecords(riverflow_table* table);
    virtual void flushStatistics();

    // One aquifer layer: its file names and write codes, the grids it reads and the eleven
    // grids it registers.
    struct Layer {
        std::string headFile, oldFile, flowXFile, flowYFile, balanceFile;
        int headCode = 0, flowXCode = 0, flowYCode = 0, balanceCode = 0;
        Matrix thickness = nullptr, kx = nullptr, ky = nullptr, storage = nullptr;
        Matrix fixHead = nullptr, fixInflow = nullptr, kolmation = nullptr;
        Matrix head = nullptr, headOld = nullptr, headPrev = nullptr, iterate = nullptr;
        Matrix tx = nullptr, ty = nullptr, qx = nullptr, qy = nullptr;
        Matrix balance = nullptr, leakage = nullptr, upper = nullptr;
        // Grid-table positions in the order above (head .. upper).
        int position[11] = {0};
        long first[11] = {0}, last[11] = {0};
    };

    // Per tracer and layer 1..n: storage concentration and statistics; per tracer the flux
    // concentration of the last balance.
    struct TracerLayer {
        std::vector<zonerecord> zones;
        zonerecord* zoneArray = nullptr;
        std::unique_ptr<zonalstatistic> statistic;
        std::string statisticFile, gridFile;
        int position = 0;
        Matrix storage = nullptr;
        // Per-row zone sums of the balance loop, merged in row order.
        std::vector<double> rowSums;
    };
    struct Tracer {
        std::vector<TracerLayer> layers;  // 1..n
        int fluxPosition = 0;
        Matrix flux = nullptr;
        double decayFactor = 1;
    };

    GwflowSettings settings;
    std::vector<Layer> layers;    // 1..n
    std::vector<Tracer> tracers;  // 1..tracerCount
    Matrix elevation = nullptr, groundwaterDistance = nullptr, soilTypes = nullptr;
    Matrix baseflow = nullptr, cellSizeX = nullptr, cellSizeY = nullptr, glacier = nullptr;
    Matrix thawDepth = nullptr, frozenThickness = nullptr, surfaceStorage = nullptr;
    Matrix ponding = nullptr, lakeCodes = nullptr;
    int groundwaterDistancePosition = 0, baseflowPosition = 0, pondingPosition = 0;
    int thawDepthPosition = -1, frozenThicknessPosition = -1;
    int lakeFlowControl = 0, lakeInitMethod = 0;
    double** Qg = nullptr;
    riverflow_table* riverRecords = nullptr;

    // Results of the last sweeps and the oscillation count, for the log line.
    int sweeps = 0;
    double lastChange = 0;
    double factorSum = 0;
    long factorCount = 0;
    long oscillationCount = 0;
    double oscillationSum = 0, oscillationMax = 0;

    // Control-point rows held: per row year, month, day, hour, then 6 n values.
    long rowsPerBuffer = 0;
    long rowsHeld = 0;
    std::vector<double> controlRows;

  private:
    void construct(const std::string& section);
    void readSection(const std::string& section);
    void readPondFlag();
    void bindInputs();
    void createGrids(int first);
    // Inline: the per-cell loops ask them for every cell.
    bool ownCell(int r, int c) const {
        return zoneGrid[r][c] != nodata &&
               (mpiRegionsGrid == nullptr || mpiRegionsGrid[r][c] == processNumber);
    }
    double fraction(int r, int c) const {  // glacier fraction within 0..1
        return glacier ? std::clamp(glacier[r][c], 0.0, 1.0) : 0.0;
    }
    double dx(int r, int c) const { return cellSizeX ? cellSizeX[r][c] : cellsize; }
    double dy(int r, int c) const { return cellSizeY ? cellSizeY[r][c] : cellsize; }
    double surfaceHead(int r, int c) const;
    // The leakage between the layers and the heads the sub-step starts from.
    void startSubStep();
    void prepareSweeps(int layer);
    void finishSweeps(int layer);
    void runSweepBlock(int count);
    void relaxRow(int r, int stage);
    void computeBalances(int layer);
    void storeControlRow();
    void releaseGrids();
    void logSweeps(int layer);
    // Frame index of cell (r, c) and its place in the arrays of its colour.
    long paddedIndex(int r, int c) const { return static_cast<long>(r) * paddedWidth_ + c; }
    long colourIndex(int r, int c) const { return colourIndexOf(paddedWidth_, r, c); }
    // The same for a frame width held apart (loops keep it in a local).
    static long colourIndexOf(long width, int r, int c) {
        return (static_cast<long>(r) * width + c) >> 1;
    }
    template <bool Adaptive, bool Unit>
    void relaxCells(int r, int stage, long m0, long m1, int parity);

    bool active_ = false;
    double dt_ = 0;  // s
    // The sweep arrays of one colour of the red-black order over a frame of
    // (nrows + 2) x paddedWidth_ cells around the grid, frame cell i at i / 2. The frame's
    // width is even, so the cells of one colour in a row lie side by side, and so do their
    // neighbours of the other colour: a half sweep streams through contiguous rows. Per cell
    // the head and previous iterate, the constant part and the four neighbour weights of
    // the update (already divided by the denominator), and the divisor of its change: 1, 5
    // for a confined cell, -1 for a cell that is not updated.
    struct ColourCells {
        largeblock::Vector<double> head, iterate, constant, n, e, s, w, divisor;
        largeblock::Vector<double> blockHead, blockIterate;  // the heads at the start of a block
    };
    long paddedWidth_ = 0;
    ColourCells colours_[2];
    // Sweeps run ahead in blocks: a wavefront over the rows does several sweeps while a band
    // of rows is in cache, every update seeing the neighbours it sees sweep by sweep (row r
    // of half sweep s after row r + 1 of half sweep s - 1). sorSweep hands out the block's
    // results one sweep at a time; when the loop stops inside a block, finishSweeps goes
    // back to the heads at the block's start (kept as each row is first touched) and runs
    // the sweeps up to the stop again.
    static constexpr int kBlockSweeps = 8;
    int blockLength_ = 0, blockNext_ = 0;
    // Per layer the sweeps its last sub-step took: the first block of the next one runs no
    // more (most sub-steps take as many as the one before, far fewer than a block).
    std::vector<int> lastSweeps_;
    double blockChange_[kBlockSweeps] = {};
    double blockFactorSum_[kBlockSweeps] = {};
    long blockFactorCount_[kBlockSweeps] = {};
    // Per half sweep of a block and row: the largest change, the factor sum and count.
    std::vector<double> rowStageMax_, rowStageSum_;
    std::vector<long> rowStageCount_;
    std::vector<long> rowOscillations_;
    std::vector<double> rowOscillationSum_, rowOscillationMax_;
};
