// defaultini: the control-file reader of one model run and its step-wise set-up of the grids.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/modelobject.h"
#include "core/modelsetup.h"
#include "setup/coupling.h"
#include "tables/parametergrids.h"

class irrigationentry;

// The general settings the reader hands to the application besides the model set-up.
struct ReaderSettings {
    int outputInterval = 0;         // hours between the modules' progress lines
    int interpolationWarnings = 0;  // 0 or 1
    int thirdOutputValue = 0;       // 0 or 1
    double minToIntEnd = 0;         // minutes from the data hour stamp to the step end
    int meteoCount = 0;
    double latitude = 0, longitude = 0, referenceMeridian = 0, timeShift = 0;
    std::vector<std::string> meteoNames;  // positions 1..meteoCount
    int readerGridCount = 0;
    int radiationCorrection = 0;
    irrigationentry* irrigationTable = nullptr;  // only for model variant 2 with irrigation on
};

class defaultini : public modelobject {
  public:
    // status: 0 on success, else the thrown code (103 for anything but a code).
    defaultini(int& status, diagstream* diag, const std::string& controlFileName,
               statisticview* couplingReferences, int couplingReferenceCount, int modelVariant,
               GridTable* gridTable);

    void deleteModule() override;

    // Slot order of the reader's own operations; table, code-check, parameter-grid and
    // coupling operations are declared at their places by their owners.
    virtual void freeBuffers(void* b1 = nullptr, void* b2 = nullptr, void* b3 = nullptr,
                             void* b4 = nullptr, void* b5 = nullptr, void* b6 = nullptr);
    // Expands source into the copy "%s_%d.$$$"; target receives that name.
    virtual void compileSymbols(const std::string& source, std::string& target);
    virtual void readOutputSettings(const std::string& fileName);
    // Cuts comments, replaces symbols 1..count and removes "//" in line; returns line.
    virtual std::string& substituteSymbols(std::string& line, long lineNumber,
                                           const std::vector<std::string>& names,
                                           const std::vector<std::string>& values, int count);
    // Logs the rule-error message of the irrigation entry at position and throws 29.
    virtual void irrigationRuleError(int position);
    virtual void writeStandardGrids(long hour, long day, long month, long year);
    virtual void writeVariableGrids(long hour, long day, long month, long year);
    // readMultilayerLanduseTable, readLanduseTable, readSoilTable (land-use and soil tables)
    // Step 3: "[multilayer_landuse]" (optional; both arguments unused), then
    // "[landuse_table]" (returns the number of classes); tables/*.cpp.
    virtual void readMultilayerLanduseTable(int unused1, int unused2);
    virtual int readLanduseTable(int modelVariant);
    // Step 4: "[soil_table]" into soilTable (tables/soiltable.cpp).
    virtual void readSoilTable(int modelVariant);
    // Releases the land-use and multilayer land-use tables (tear-down).
    void releaseLanduseTables();
    // Release the soil table and the irrigation table (tear-down).
    void releaseSoilTable();
    void releaseIrrigationTable();
    virtual void readRadiationCorrection();
    virtual void readModelTime();
    virtual void readStandardGrids();
    // Step 5: the "[irrigation]" switch and, when on, "[irrigation_table]" into
    // irrigationTable (setup/irrigationtable.cpp); nothing for model variant 1.
    virtual void readIrrigationTable(int modelVariant);
    virtual void readGridGeometry(int& ncolsOut, int& nrowsOut, double& xllOut, double& yllOut,
                                  double& cellsizeOut, double& nodataOut);
    virtual void rankZones(GridTable* table, Matrix cellWeights, int ncolsIn, int nrowsIn,
                           double nodataIn);
    // Steps 13, 16 and 15: the codes of "landuse", "soil_types" and "irrigation_codes"
    // (grid-table positions, 0: none) are checked and replaced by table positions
    // (setup/codechecks.cpp).
    virtual void checkLanduseCodes(int position);
    virtual void check_SOIL_Codes(int position);
    virtual void check_irrig_Codes(int position);
    virtual void readPeriodicGrids(long hour, long day, long month, long year);
    virtual int readVariableGrids();
    virtual void make_nFK_kWert_and_Na();
    virtual void fillFromNeighbours(int row, int col, Matrix grid);
    virtual void make_Slope_and_Aspect();
    virtual void check_ice_firn_grid();
    virtual void MakeRegionWeightGrids();
    virtual void generateRegionWeightGrids();
    virtual void rankRegions(int regionGridPosition);
    virtual void makeCellSizeGrids();
    virtual void makeCoordinateGrids();
    virtual double getMaxElevation() { return maxElevation; }
    virtual double getGridMaximum(int position);
    // updateActualParameters, updateActualParametersAndRootZoneWater (parameter grids)
    // Step 13 with a multilayer table: the grids landuse1.. of the vegetation layers.
    virtual void makeLanduseLayers();
    // generateMultiLayerParameterGrids (parameter grids)
    // Every model step, after the periodic grids and before the modules: sums the day's
    // temperature, counts the vegetation period and, at the step that ends the day,
    // refreshes the parameter grids (tables/parametergrids.cpp).
    virtual void updateActualParameters(long hour, long day, long month, long year,
                                        int stepMinutes);
    // The same with every parameter refreshed whatever the classes' masks, and the
    // soil water of every cell whose deepest root depth changed moved between the root
    // zone and the zone below (tables/rootzonewater.h); no caller in the model run.
    virtual void updateActualParametersAndRootZoneWater(long hour, long day, long month, long year,
                                                        int stepMinutes, Matrix rootZoneWater,
                                                        Matrix rootZoneCapacity,
                                                        Matrix lowerZoneWater,
                                                        Matrix lowerZoneCapacity);
    // Step 14: takes or makes the per-layer parameter grids and fills them for the start date.
    virtual void generateMultiLayerParameterGrids(int layers);
    // The daily advance of the dynamic phenology (tables/phenology.cpp).
    void updateDynamicPhenology(int dayOfYear, int layers);
    // After the initialisation: "[SpinUp]" settings and the hydrologic response units
    // (setup/responseunits.cpp); hruList receives entry 0 and the units 1..count.
    void createHRUs(int& spinUpSwitch, int& doTemperaturePreSpinUp, int& repeatCnt,
                    std::vector<hruentry>& hruList);
    void dailyParameterUpdate(long hour, long day, long month, long year, int layers);
    void releaseParameterGrids();
    ParameterGridState parameterGrids;
    // External coupling (setup/coupling.cpp).
    virtual bool isCouplingActive() { return couplingMode == 1; }
    // Initialisation step 22: reads "[ExternalCoupling]"; leaves the control file open.
    virtual void GetCouplingParameters();
    // Interval start: reads the external grids into their registered grids, renames or
    // deletes their files by rename code, then deletes the semaphore file. Returns 0.
    virtual int readExternalGrids(long year, long month, long day, long hour);
    virtual const std::string& getSemaphoreFile() { return semaphoreFile; }
    virtual const std::string& getInformFile() { return informFile; }
    virtual const std::string& getInformContent() { return informContent; }
    virtual long getWaitInterval() { return waitInterval; }
    virtual char getCouplingInterval() { return couplingIntervalLetter; }
    // Resolves the internal grid names and the statistics entities once all modules exist.
    virtual void findExternalEntities(statisticview* references, int tableSize);
    // End of a step that does not end an interval: accumulates sums and means.
    virtual void sumExternalOutputs();
    // End of an interval: writes the coupling grids and statistics files; the date is that
    // of the interval start, the flags tell whether day, month or year have ended.
    virtual void writeSumTotals(long day, long month, long year, bool dayEnded, bool monthEnded,
                                bool yearEnded);
    virtual bool hasExternalGWTable();
    virtual int getExternalTimeStep() { return static_cast<int>(externalTimeStep); }

    // After a code grid was read again: its codes are checked and replaced by table
    // positions as at set-up, and the land-use layer grids are filled again.
    void recodeRereadGrid(int position);
    enum class CodeCheckKind { landuse, multilayer, soil, irrigation };
    // Checks the codes of the grid at position against codes[1..n] on the valid cells,
    // then replaces each code by its table position.
    void checkAndRecodeGrid(int position, const std::vector<int>& codes, CodeCheckKind kind);
    // Fills the layer grids from "landuse" and the multilayer table.
    void fillLanduseLayers();

    // Performs one initialisation step; done becomes true after the last one.
    int initNextStep(bool& done);
    // Copies the settings out; the tables and arrays stay owned by the reader.
    void getSettings(std::string& expandedName, ReaderSettings& settings, ModelSetup& setup,
                     void* unused = nullptr);
    int readSubsteps();

    // Zone statistics of the standard grids with a "statfile".
    void createZoneStatistics();
    void resetZoneStatistics();
    void addZoneStatistics();
    void storeZoneStatistics(long hour, long day, long month, long year);
    void flushZoneStatistics();
    void freeZoneStatistics();

    void partitionRegions(PartitionArrays& partition, int& firstRowOut, int& lastRowOut);

    // Length of a month in the Gregorian calendar of that year.
    static int monthLength(long month, long year);
    static bool isLeapYear(long year);
    // Sets February of the month table to the given year.
    void setMonthTableForYear(long year);
    // A derived file name: the base of source (up to the last "." of its last path
    // component) followed by suffix.
    static std::string derivedFileName(const std::string& source, const std::string& suffix);

    // The longest control-file line accepted (without its end of line).
    static constexpr size_t kMaxLineLength = 1200;
    // Reads one whole line (without "\n") of a control file; false at its end. A longer
    // line is fatal (17) naming the file and the line. hadLineEnd tells whether the line
    // ended with "\n".
    bool readControlLine(std::FILE* file, std::string& line, long lineNumber,
                         const std::string& fileName, bool* hadLineEnd = nullptr);

    // Members.
    int modelVariant = 2;
    int initStep = 0;
    std::string controlFileNameBuffer;  // the command-line name, after step 0 the expanded copy
    ReaderSettings general;
    int substepCount = 1;
    int readerGridCount = 0;
    std::vector<int> writeCodes;  // write code of each reader grid by position

    // Variable grids.
    int variableGridCount = 0;
    int firstVariableGrid = 0;
    std::vector<int> variableReadFlags;  // positions 1..count
    Matrix soilStorageGrid = nullptr;

    std::vector<int> outputCodeStore;  // output-list codes at positions 1..count

    // Tables (land-use, soil and multilayer tables live in modelobject).
    int irrigationSwitch = 0;
    irrigationentry* irrigationTable = nullptr;
    int landuseLayerCount = 0;
    std::vector<Matrix> landuseLayers;  // element 0 is the "landuse" grid
    // Positions of the code grids checked at set-up (0: none), kept for re-reads.
    int landuseGridPosition = 0, soilGridPosition = 0, irrigationGridPosition = 0;
    std::pair<long, long> landuseLayerRows{1, 0};  // rows of the layer grids

    double maxElevation = 0;

    // Set-up grid references.
    Matrix zoneGridData = nullptr;
    Matrix elevationData = nullptr;
    Matrix cellSizeXData = nullptr, cellSizeYData = nullptr;
    int cellSizeXPosition = 0, cellSizeYPosition = 0, relCellAreaPosition = 0;
    bool cellSizeXGiven = false, cellSizeYGiven = false, relCellAreaGiven = false;
    Matrix coordXData = nullptr, coordYData = nullptr;
    int coordXPosition = 0, coordYPosition = 0;
    Matrix slopeData = nullptr, aspectData = nullptr;
    int slopePosition = 0, aspectPosition = 0;
    Matrix iceFirnData = nullptr;
    Matrix availableSoilMoistureData = nullptr, hydraulicConductivityData = nullptr,
           fillablePorosityData = nullptr;

    // Zone table, zone index and valid columns handed to every model object.
    std::vector<zonerecord> zoneTableStore;
    std::vector<int> zoneIndexStore;
    std::vector<ColumnRange> validColumnStore;

    // Instance partition and regions.
    std::vector<long> cellsPerInstanceStore, exchangeSendStore, exchangeReceiveStore;
    std::vector<int> regionIndexStore;
    std::vector<RegionRecord> regionTableStore;
    Matrix mpiHaloGrid = nullptr;
    int mpiRegionsPosition = 0;
    double transitionDistance = 0;
    int regionGridPosition = 0;
    Matrix regionGrids[4] = {nullptr, nullptr, nullptr, nullptr};  // R1..R3 at 1..3
    Matrix weightGrids[4] = {nullptr, nullptr, nullptr, nullptr};  // W1..W3 at 1..3

    // External coupling: 1 = active; wait interval in clock ticks; interval letter.
    int couplingMode = 0;
    long waitInterval = 100;
    char couplingIntervalLetter = 'I';
    double externalTimeStep = 0;
    std::string semaphoreFile;
    std::string informFile, informContent;
    std::vector<ExternalReadGrid> externalReadGrids;
    std::vector<ExternalWriteGrid> externalWriteGrids;
    std::vector<ExternalStatistic> externalStatistics;
    int couplingStepCount = 0;  // steps of the current interval

  protected:
    // Step 6: geometry, zone grid, "river_links" and the instance partition.
    void readZoneGrid();
    // Step 8: reads or fills the elevation model and the standard grids.
    void readStandardGridData();
    // Reads one value from the control file without a check; false when unreadable.
    template <class T>
    bool readUnchecked(T& target);

    // First position 1..999 whose file name is empty; 1000 when none.
    int firstFreePosition() const;
    // Registers a grid the reader owns at position (counted in the reader grid count)
    // and allocates its matrix over the rows.
    Matrix registerOwnGrid(int position, const std::string& fileName,
                           const std::string& internalName, long first, long last);
    // Writes a grid once under its file name (units digit 1 for one call).
    void writeOnce(int position);
    // The rows of the cell-size grids of this process.
    void cellSizeRows(long& first, long& last) const;
    // The reader's parameter-grid handles, layer grids, rows and own-grid count.
    ParameterGridOwner parameterGridOwner();
};

template <class T>
bool defaultini::readUnchecked(T& target) {
    std::string word, rest;
    const bool ok = readWord(controlFile, word) && parseWord(word, target) > 0;
    readRestOfLine(controlFile, rest);
    return ok;
}
