// siltingupclass: the sealing of tilled soil under rain. After a tillage the infiltration
// capacity of a cell is high; it decays with the kinetic energy of the rain fallen since the
// last long rain pause, and the water beyond it leaves the cell as direct runoff
// ("DirectRunoffSiltingUp"), taken out of the water input of the unsaturated zone.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/rowzonesums.h"
#include "core/teilmod.h"
#include "core/zonalstatistic.h"
#include "core/zonerecord.h"
#include "overland/exprprogram.h"

class exprparser;
class variablelist;

class siltingupclass : public teilmodellklasse {
  public:
    // Section "[sectionName]" (the application passes "SiltingUpModel"); status receives 0
    // or the error code (103 for anything that is not a code).
    siltingupclass(const ModelSetup& setup, const std::string& sectionName, int& status);
    ~siltingupclass() override = default;

    void deleteModule() override;
    void initTracers(int& status, int count, tracerentry* table, statisticview* references,
                     int referenceCount) override;
    void clearTracers() override;
    void runTimeStep(long hour, long day, long month, long year) override;
    virtual void flushStatistics();
    // Binds the water input (once): the snow outflow first when interception runs first.
    virtual void selectWaterInput(bool interceptionFirst);

    // Infiltration method: 2 and 3 as read, every other value computes as 1.
    int method = 0;
    bool routingWeights = false;         // "SurfaceRoutingWeights" exists
    bool routingWeightsChecked = false;  // the test above has been made
    Matrix elevationGrid = nullptr, waterInput = nullptr, soilTypeGrid = nullptr;
    Matrix surfaceStorage = nullptr;         // "SurfStorSiltingUp", mm
    std::vector<Matrix> landuseGrids;        // 1..n
    std::vector<Matrix> vegetationCoverage;  // 1..n
    Matrix disposition = nullptr;            // "SiltingUpDisposition": C_v
    Matrix rainPause = nullptr;              // "RainPause": days since the last rain
    Matrix kineticEnergy = nullptr;          // "KineticEnergy": energy since the last long pause
    Matrix tillageTime = nullptr;            // "TimeSinceLastSoilTillage": days
    Matrix directRunoff = nullptr;           // "DirectRunoffSiltingUp": mm per step
    std::vector<double> minRainPause;        // per subbasin position, days; entry 0 is 0
    std::vector<int> listedCodes;            // per subbasin position: the code read for it, or 0
    int landuseLayers = 1;
    bool interceptionFirst = false;
    double A = 65, B = 12.2, C = 0.52, D = -0.64, E = 0.013, F = -1.03, G = 0.7, H = -0.19;
    std::vector<std::string> expressions;  // method 3, blanks removed

    // Reads the expression block that follows in file (method 3); throws 400, 401, 402.
    static std::vector<std::string> readExpressionBlock(std::FILE* file, diagstream& diag,
                                                        const std::string& controlFileName);

  private:
    enum GridSlot { kDisposition, kRainPause, kKineticEnergy, kTillage, kDirectRunoff, kGrids };
    // Per soil type: what methods 1 and 2 need and the method-3 variables.
    struct SoilConstants {
        double grainDiameter = 0;  // Dg
        double finalCapacity = 0;  // I_inf
        double disposition = 0;    // C_v before the tillage-time factor
        double sand = 0, silt = 0, clay = 0;
        double parameters[10] = {0};
    };
    struct CellScratch;
    // What the steps of a cell before its expressions leave for those after them.
    struct CellInputs {
        double I = 0, tsbb = 0, cover = 0;  // rain intensity, days since tillage, cover
        const SoilConstants* soil = nullptr;
    };
    struct ProgramScratch;
    // The residue cover of the land uses a row has looked up, by code.
    struct ResidueMemo {
        static constexpr int kEntries = 16;
        struct Entry {
            int code;
            bool dependsOnCell;
            double residue;
        };
        Entry entries[kEntries];
        int count = 0;
    };
    // Per cell the residue cover of its land use by day, kept for the day, code and altitude
    // it was looked up for where only the altitude shifts the class's fix points (then it
    // holds for the whole day, and a failed lookup has ended the run).
    // (24 bytes, so that the pass over a row's cells streams little.)
    struct DayResidue {
        int day = -1;  // ModelDate::dayNumber
        int code = -1;
        double altitude = 0, residue = 0;
    };
    std::vector<DayResidue> dayResidue_;
    // The variables known before the expressions, and the position of Q among them.
    static constexpr int kInputCount = 18, kEnergyInput = 16;

    void construct(const std::string& section);
    void readSection(const std::string& section);
    void readMinimumRainPauses();
    void setUpGrids();
    void prepareSoilConstants();
    bool ownCell(int row, int col) const;
    // One row of the step; method 3 evaluates with the row's parser and variable list.
    // The first failure of the row is left in failure and ends the row.
    void computeSiltingUpRows(int row, long day, long month, long year, exprparser* parser,
                              variablelist* variables, CellScratch& failure);
    // The steps of a cell up to its rain pause (false and failure set for a soil type the
    // table does not have), its rain energy since the last long pause from KE, and its
    // runoff from the capacity f.
    bool beginCell(int row, int col, int doy, long day, long month, long year, ResidueMemo& memo,
                   CellInputs& in, CellScratch& failure);
    void addRainEnergy(int row, int col, const CellInputs& in, double KE);
    void endCell(int row, int col, const CellInputs& in, double f);
    // Method 3: compiles the expressions for the step (false: they are left to the parser).
    bool compileProgram();
    // One row of the step with the compiled expressions run over its cells.
    void computeProgramRow(int row, long day, long month, long year, ProgramScratch& scratch,
                           CellScratch& failure);
    // Evaluates expressions first..last-1; false (and failure set) when one is rejected.
    bool evaluate(exprparser& parser, size_t first, size_t last, CellScratch& failure) const;
    void copyFromMaster(int row, int col);
    void addStatistics();

    bool active_ = false;
    int writeCodes_[kGrids] = {0};
    std::string gridFiles_[kGrids];
    int gridPositions_[kGrids] = {0};
    ModuleStatistic dispositionStatistics_, runoffStatistics_;
    RowZoneSums statisticSums_;
    int statisticsCodes_[2] = {0};
    std::string statisticsFiles_[2];
    std::vector<SoilConstants> soilConstants_;  // per soil-table position
    // Method 3: the expressions before this one give C_v and KE; it (the first whose text
    // contains "V=") and those after it give the capacity.
    size_t capacitySplit_ = 0;
    // The compiled expressions of the step and the numbers of the variables the step sets
    // and reads.
    exprprogram program_;
    int programInputs_[kInputCount] = {0};
    int programZ_ = -1, programW_ = -1, programV_ = -1;
};
