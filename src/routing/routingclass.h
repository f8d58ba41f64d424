// routingclass: one routing element, the outlet of one subbasin with the channels,
// inflows, abstractions and reservoirs that lead into it; each channel carries its
// water-level/discharge table.
#pragma once

#include <string>
#include <vector>

#include "core/modelobject.h"
#include "routing/wqtable.h"

struct tracerentry;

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
    // Work arrays of the routing step, [tracer][sub-interval]; made with channel 1.
    std::vector<double> outletFlow, channelFlow;

  private:
    std::string wqText;  // reused by writeWqTables
};
