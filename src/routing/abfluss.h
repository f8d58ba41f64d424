// abflussmodellklasse: the discharge-routing module. Reads "[routing_model]" and its
// routing descriptions, builds one routing element per TG block with the channels'
// water-level/discharge tables, the arrays shared with irrigation, the routed-discharge
// statistics and the observed-discharge window, and tears all of it down again.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/memoryhandling.h"
#include "core/routstatistic.h"
#include "core/subbasinzones.h"
#include "core/teilmod.h"
#include "core/timeseriestable.h"
#include "routing/routingclass.h"

struct tracerentry;
class riverflow_table;

class abflussmodellklasse : public teilmodellklasse {
  public:
    // The whole set-up; status receives 0 or the error code (103 for anything that is
    // not a code). The start date is the run's (setup.startDate); soilStartMode is the
    // unsaturated zone's start mode.
    abflussmodellklasse(int& status, const ModelSetup& setup, const SubbasinZones& zones,
                        int tracers, tracerentry* tracerEntries, int soilStartMode);

    void deleteModule() override;
    void initTracers(int& status, int count, tracerentry* table, statisticview* references,
                     int referenceCount) override;
    void clearTracers() override;

    // The routing of a run: runoff table, start-up, one step, flushing.
    virtual void setQg(double** table);
    virtual void checkConnectionsAndInitDischarges();
    void runTimeStep(long hour, long day, long month, long year) override;
    virtual void flushStatistics();
    virtual void setRiverRecords(riverflow_table* records);
    // The irrigation's surface-water records per subbasin: sx the demand of the step
    // (summed), rel the relative area, RelCellSum the number of summed demands.
    virtual void setSurfaceIrrigation(zonerecord* buffer);
    virtual void setDischargeUnit(int unit);
    // Routed discharge of subbasin j as the statistics show it.
    double outputValue(int j) const;
    // The state file: the "[routing_model]" block.
    [[noreturn]] virtual void throwStorageMismatch(const std::string& item, double control,
                                                   double stored);
    virtual void readStorageContent(const char* fileName, int startMode);
    virtual void writeStorageContent();

    virtual int countSubstring(const std::string& text, const std::string& pattern);
    int countOL(const std::string& text) { return countSubstring(text, "OL"); }
    int countSUMTRIB(const std::string& text) { return countSubstring(text, "SUMTRIB"); }
    int countZL(const std::string& text) { return countSubstring(text, "ZL"); }
    int countAL(const std::string& text) { return countSubstring(text, "AL"); }
    int countSP(const std::string& text) { return countSubstring(text, "SP"); }
    int countAmpersands(const std::string& text) { return countSubstring(text, "&"); }

    // Arrays shared with irrigation; null while the module is off.
    virtual int** getRoutingTarget();
    virtual double** getAbfrel();
    virtual double** getMaxirrig();
    virtual double** getMaxirrigFromReservoirs();
    // Reads the routing's settings of the lake section (lake flag, read-grids value).
    virtual void readLakeModel(const std::string& sectionName);
    // The module's lake set-up once every module exists; the precipitation input is the
    // first of three grids, in an order set by whether interception runs before snow.
    virtual void initLakes(bool interceptionFirst);
    // The step's precipitation input on the lake cells into "PrecOnLakes".
    void copyPrecipitationOntoLakes();

    int remoteActive = 0;
    int observedMode = 0;
    int sumtribList[10] = {0};  // [0] count, [1 .. 9] the codes behind "&"
    double qmin = 0, qmax = 0, intervals = 0;
    int nsubint = 0;
    std::string qstatFileName;
    int qstatCode = 0;
    std::string observedFileName;
    int columnDescriptorCount = 0;
    std::vector<int> columnMap;  // observed column per subbasin position, 0 none
    int rSquareOffset = 0;
    int fitStepCounter = 0;
    int nTG = 0, nOL = 0, nZL = 0, nAL = 0, nSP = 0, nSUM = 0, nAmp = 0;
    BlockCounts blockCounts;
    std::vector<std::unique_ptr<routingclass>> elements;  // 1 .. nTG

    double* abfrel[2] = {nullptr, nullptr};
    int* routingTarget[3] = {nullptr, nullptr, nullptr};
    std::vector<double*> maxirrig, maxirrigFromReservoirs;  // [tracer] -> row 0 .. nsub
    std::vector<double> subbasinWork;
    // Goodness-of-fit sums per time shift -10 .. +10: six sums per subbasin position.
    std::vector<double> linearSums[routstatistic::kShiftCount];
    std::vector<double> logarithmicSums[routstatistic::kShiftCount];

    // Observed window: rows 0 .. 20 of C + 1 values (row 10 is the current step).
    std::vector<double*> observedWindow;
    ModelDate observedDate;
    int observedEndCounter = 0;
    int observedColumns = 0;
    std::unique_ptr<TimeSeriesTable> observedTable;
    std::unique_ptr<routstatistic> routedStatistics;
    int referenceEntry = 0;
    int dischargeUnit = 0;

    // Flow tables shared with the elements: [tracer][flow index] -> stored positions
    // (made by the channel routing), and [tracer][sub-interval][flow index].
    TranslationStore translationStore;
    std::vector<double> subintervalFlow;
    size_t flowIndexCount = 0;  // nsub + nZL + 1
    std::vector<double> stepFlow;

    int precOnLakesPosition = 0;
    MatrixHolder precOnLakes;
    int lakeFlag = 0, readGridValue = 0;
    // Grid-table positions of the lake set-up; 0 for an absent optional grid.
    struct {
        int lakeCodes = 0, ponding = 0, transpiration = 0, qDownExt = 0, baseflow = 0;
        int precipitation = 0;
        std::vector<int> tracerStorages;  // 1 .. ntracers
    } lakeGrids;
    std::vector<long> lakeCellsPerProcess;
    Matrix regionGrid = nullptr, regionHelper = nullptr;  // "MPIRegions", "MPIHelper"
    std::string stateFileName;
    int soilStartMode = 0;
    std::vector<double> subintervalDecay;  // per tracer

    double** Qg = nullptr;  // the subbasin runoff table [tracer][subbasin]
    size_t stepWidth = 0;   // flow indices per row of stepFlow
    FlowArrays flows;       // the tables as the elements see them
    riverflow_table* riverRecords = nullptr;
    zonerecord* irrigation = nullptr;
    int startUpPasses = 0;  // passes of the last start-up
    bool hasStateFileName = false;

  private:
    void construct(int tracers, tracerentry* tracerEntries);
    void readSettings();
    void readColumnDescriptors();
    bool readLine(std::string& line);
    void countPass();
    void registerPrecOnLakes();
    void parsePass();
    void parseBlock(int k, const std::string& text);
    void readChannelValues(const std::string& text, size_t& position, int k, const char* item,
                           int channel, double values[10]);
    void addTributary(int position, int outlet, const std::string& item);
    void checkCycles();
    void createStatistics();
    void loadObserved();
    void checkInflowLinks();
    void compareWithObserved();
    void advanceObservedWindow();
    void writeStatistics(long hour, long day, long month, long year);
    bool isSubbasin(long code) const;

    std::vector<double> abfrelStore[2];
    std::vector<int> routingTargetStore[3];
    std::vector<std::vector<double>> maxirrigStore, maxirrigFromReservoirsStore;
    std::vector<double> observedStore;
    std::vector<std::string> tributaryItem;  // per subbasin position: the item naming it
    std::vector<int> usedInflows;
};
