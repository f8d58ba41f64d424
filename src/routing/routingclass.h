// routingclass: one routing element, the outlet of one subbasin with the channels,
// inflows, abstractions and reservoirs that lead into it; each channel carries its
// water-level/discharge table.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/modeldate.h"
#include "core/modelobject.h"
#include "core/timeseriestable.h"
#include "core/zonerecord.h"
#include "routing/alclass.h"
#include "routing/flowarrays.h"
#include "routing/routingdescription.h"
#include "routing/spclass.h"
#include "routing/wqtable.h"

struct tracerentry;
class riverflow_table;

// Modes of an inflow (ZL) as the description names them.
enum InflowMode { kInflowConstant = 1, kInflowIntern = 3, kInflowExtern = 4 };

// One inflow of an element, in the order of its ZL lines.
struct Inflow {
    int number = 0;
    int mode = 0;
    std::vector<double> values;  // start row: [0] m3/s, [t] concentrations
    std::unique_ptr<TimeSeriesTable> table;
    std::string fileName;
    int column = 0;  // file column of the discharge, the four date columns counted
};

// Item counts of one routing description block.
struct BlockCounts {
    int nOL = 0, nSUM = 0, nAmp = 0, nZL = 0, nAL = 0, nSP = 0;
    int channels() const { return nOL + nSUM + nZL; }
};

// What the module hands to each element it creates.
struct ElementSetup {
    BlockCounts counts;
    int tgCode = 0;
    double elementArea = 0;    // [km2]
    double elementFactor = 0;  // dimensionless
    double dt = 0;             // [min]
    int nsub = 0;
    double** abfrel = nullptr;  // the module's two arrays 0 .. nsub
    int tracerCount = 0;
    tracerentry* tracerTable = nullptr;
    int lakeFlag = 0, readGridValue = 0;
};

class routingclass : public modelobject {
  public:
    // status receives 0 or the error code (103 for anything that is not a code).
    routingclass(int& status, const ModelSetup& setup, const ElementSetup& element);

    // Stores channel c and computes its table. list: [0] count, [1..] the codes behind
    // "&" of a SUMTRIB channel (ignored for other channels); values in description order.
    virtual void setChannelParameters(int c, int code, const int* list, int nsubint,
                                      int observedFlag, const double values[10], double qmin,
                                      double qmax, double intervals);
    // Area shares of the channels, the outlet's abfrel entries and the area check.
    virtual void checkBasinArea();
    virtual void writeWqTables();
    virtual double velocityFromDischarge(double Q, double b, double& v, double& d, double& R,
                                         double M, double s, double tolerance, int maxIterations);
    virtual int getTableIndex(int c, double x);
    void deleteModule() override;
    // The water irrigation may take from the rivers and from reservoirs, [tracer][subbasin].
    virtual void setMaxIrrigation(double** fromRivers, double** fromReservoirs) {
        maxirrig = fromRivers;
        maxirrigFromReservoirs = fromReservoirs;
    }

    // The channel routing of one step; month < 1 marks a start-up pass (no output, no
    // irrigation, no river infiltration).
    virtual void route(long year, long month, long day, long hour);
    // Asks the processor for the memory the next route reads (sub-channel state, outflows,
    // translation rows, the sub-interval flows), so that it arrives while the element before
    // is routed.
    void prefetchRouteData() const;
    virtual void setFlowArrays(const FlowArrays& arrays);
    // Values of the translation rows setFlowArrays allocates, over every tracer.
    std::size_t translationValues() const;
    virtual void initChannelStorage();
    virtual void setRiverRecords(riverflow_table* records, int elementNumber);
    virtual void updateRiverRecords();
    virtual void setSurfaceIrrigation(zonerecord* buffer) { irrigation = buffer; }
    virtual double getAbstraction() { return abstractionTotal; }
    virtual int getMaxPositionCount(int a);
    virtual double maxOverSubintervals(const double* a);
    // Appends the output buffers of every abstraction, then every reservoir.
    virtual void flushBuffers();
    // One abstraction (AL) and one reservoir (SP) from the description text; counter is
    // the block's channel counter.
    virtual void SetAblaufModus(int counter, routingdesc::DescriptionText& stream, int subintervals,
                                int year, int month, int day, int hour);
    virtual void SetSpeicherParams(int counter, routingdesc::DescriptionText& stream,
                                   int subintervals);
    // The rule sections of the reservoirs (with their first outflow) and abstractions.
    virtual void initReservoirs(std::FILE* control);
    virtual void readAbstractionRules(std::FILE* control);
    // Inflows: set-up from the ZL values, and the table values of the step.
    virtual void initInflow(int channelCounter, int number, int mode, const std::string& file,
                            long startRow, double constant, int column, long year, long month,
                            long day, long hour);
    virtual void readInflows(FlowArrays& arrays, long year, long month, long day, long hour);
    // One element's sub-block of the state file.
    virtual void writeStorageContent(std::string& text);
    // Reads the sub-block at p; lines counts the lines read so far (position in messages).
    virtual const char* readStorageContent(const char* p, const char* end,
                                           const std::string& fileName, long& lines);

    double convertM3sToMm(double q, double a, double minutes) const {
        return q * 0.06 * minutes / a;
    }
    double convertMmToM3s(double q, double a, double minutes) const {
        return q * a * 16.6666667 / minutes;
    }
    static double mixConcentrations(double c1, double c2, double q1, double q2);
    static double enrichConcentration(double c, double v, double e) {
        return v == e ? 0 : c * v / (v - e);
    }
    static double multiply(double a, double b) { return a * b; }

    // Flow index of channel c: its subbasin's position, or nsub + inflow number.
    int flowIndex(int c) const { return isInflow(c) ? nsub + codes[c] : positionOf(codes[c]); }
    int channelCount() const { return counts.channels(); }
    int subChannels(int c) const { return static_cast<int>(tables[c].n); }
    // Translation length of one sub-channel: nsubint + delta of row 1.
    int translationLength(int c) const { return nsubint + tables[c].delta[1]; }
    // Routing state of sub-channel k (0 .. n + 1) of channel c, Qaus for sub-intervals
    // j = 1 .. nsubint. A caller that changes qvzuq or lastPosition calls forgetRows.
    double& Qaus(int c, int k, int j) {
        return subOutflows[(subChannelStart[c] + k) * static_cast<size_t>(nsubint) + j - 1];
    }
    double& qvzuq(int c, int k) { return subChannelState[subChannelStart[c] + k].qvzuq; }
    int& lastPosition(int c, int k) { return subChannelState[subChannelStart[c] + k].lastPosition; }
    // The step looks the table rows of every sub-channel up afresh.
    void forgetRows();
    // Positions of the subbasins a channel carries: the merged ones, then its own.
    template <class F>
    void forEachCarried(int c, F f) const {
        const std::vector<int>& list = sumtribLists[c];
        for (int k = 1; k < static_cast<int>(list.size()); ++k) f(positionOf(list[k]));
        f(positionOf(codes[c]));
    }

    int positionOf(int code) const { return zoneIndex[code]; }
    bool isSumtrib(int c) const { return c > counts.nOL && c <= counts.nOL + counts.nSUM; }
    bool isInflow(int c) const { return c > counts.nOL + counts.nSUM; }

    BlockCounts counts;
    int tgCode = 0;
    int tgPosition = 0;
    double dt = 0;
    double elementArea = 0, elementFactor = 0;
    int nsub = 0;
    double** abfrel = nullptr;
    double** maxirrig = nullptr;
    double** maxirrigFromReservoirs = nullptr;
    int tracerCount = 0;
    tracerentry* tracerTable = nullptr;
    int lakeFlag = 0, readGridValue = 0;
    int nsubint = 0;
    int observedFlag = 0;
    // Per-tracer work arrays of the routing step.
    std::vector<double> tracerWork[4];

    // Channel arrays, index c = 0 .. channel count (0: the outlet itself).
    std::vector<int> codes;
    std::vector<std::vector<int>> sumtribLists;  // empty: not a SUMTRIB channel
    std::vector<double> areaShare;
    std::vector<double> Kc, Kf, bc, bf, Mc, Mf, h, s, length, area, sigma, qmin, qmax, intervals;
    std::vector<wqtab> tables;
    std::vector<bool> channelSet;  // the channel's values were taken over
    // One sub-channel's state; the ranges of specific discharge are those over which the
    // table gives the delay and the flood-plain share of the last step (lastPosition and
    // qvzuq hold them), so that while the discharge stays inside no row is looked up.
    struct SubChannel {
        float delayLo = 1, delayHi = 0, shareLo = 1, shareHi = 0;  // empty: look up
        double qvzuq = 0;
        int lastPosition = 0;
    };
    // Sub-channels 0 .. n + 1 of channel c from subChannelStart[c] on; their Qaus rows of
    // nsubint values in the same order.
    std::vector<size_t> subChannelStart;
    std::vector<SubChannel> subChannelState;
    std::vector<double> subOutflows;
    // Work arrays of the routing step, [tracer][sub-interval]; made with channel 1.
    std::vector<double> outletFlow, channelFlow;

    FlowArrays flows;
    bool flowsSet = false;
    riverflow_table* riverRecords = nullptr;
    int elementNumber = 0;
    zonerecord* irrigation = nullptr;  // irrigation demand per subbasin (sx, rel)
    double abstractionTotal = 0;
    std::vector<Inflow> inflows;  // 1 .. nZL
    ModelDate inflowDate;         // date of the current row of the extern tables
    // Abstractions and reservoirs in description order, 1 .. nAL and 1 .. nSP.
    std::vector<int> abstractionNumbers, reservoirNumbers;
    std::vector<std::unique_ptr<AL_class>> abstractions;
    std::vector<std::unique_ptr<SP_class>> reservoirs;
    std::vector<AL_class*> abstractionList;  // 0 .. nAL, as the reservoirs' rules take them

  private:
    // What the step reads of one channel, gathered from its table and values by
    // setFlowArrays.
    struct ChannelStep {
        int n = 0;        // sub-channels
        int L = 0;        // translation length
        int top = 1;      // last table row
        size_t rows = 0;  // the channel's row 0 in stepRowData
        double Kc = 0, Kf = 0, sigma = 0, qmin = 0;
    };
    // One table row: its delay and flood-plain share, and the ranges of specific discharge
    // over which the row's neighbours have the same delay and the same share.
    struct StepRow {
        wq::FloatRange delayRange, shareRange;
        double u = 0;
        int delta = 0;
    };
    void gatherChannelSteps();

    // Observed value of subbasin i as the channel's depth per step; negative: none.
    double observedInput(int i) const;
    void routeChannel(int c, bool normal);
    void fillTranslationRows(int c, int i);
    // Abstractions and reservoirs of the element after the outlet flow is formed.
    void abstractAndStore(long year, long month, long day, long hour);
    void createItems();
    void bindLakeGrids(ReservoirLakeGrids& grids);
    void createOutletFlowAlone(int subintervals, const char* failure);
    void deleteItems();

    std::string wqText;                     // reused by writeWqTables
    std::vector<double> mergeWeights;       // weight sums of the SUMTRIB channels, per channel
    std::vector<double> decay;              // per tracer, the decay of the current sub-channel
    std::vector<double> handOver;           // [0] m3/s, [t] concentrations of an abstraction
    std::vector<double*> stepRows;          // rows of the step's flow per tracer
    std::vector<ChannelStep> channelSteps;  // per channel
    std::vector<StepRow> stepRowData;       // table rows 0 .. top of every channel
    double depthScale = 0;                  // mm per step to l/(s km2): 16666.668 / dt
};
