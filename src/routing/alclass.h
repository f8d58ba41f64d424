// AL_class: one abstraction ("AL" item) at the outlet of a routing element: a share of
// the discharge above a threshold, a series from a table file, or an amount given by a
// rule; the water leaves the model (recorded in a buffered output file) or feeds an
// internal inflow of another element.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/timeseriestable.h"
#include "routing/outputbuffer.h"
#include "routing/routingdescription.h"
#include "routing/ruletable.h"
#include "routing/translationstore.h"

class diagstream;
struct tracerentry;

class AL_class {
  public:
    enum Mode {
        kIntern = 3,
        kExtern = 4,
        kFromFile = 5,
        kInternWithRule = 6,
        kExternWithRule = 7,
        kInternWithRuleFromReservoir = 8,
    };

    AL_class();
    virtual ~AL_class() = default;
    AL_class(const AL_class&) = delete;
    AL_class& operator=(const AL_class&) = delete;

    // Puts the directory in front of the name unless the name begins with "/" or "~".
    virtual void makePath(const std::string& directory, std::string& name) const;
    // Appends the buffered rows to the output file (flag > 0, modes with a file).
    virtual void flushBuffer(int flag);
    // One output row: the amount in m3/s, then the concentrations (ntracers + 1 values).
    virtual void bufferOutputRow(int year, int month, int day, int hour, const double* values);
    // The rest of the "AL" line from the stream's position; the start date is the run's.
    virtual void readDescription(int abstractionNumber, routingdesc::DescriptionText& stream,
                                 int year, int month, int day, int hour);
    // "[abstraction_rule_abstraction_<n>]" for the rule modes 6, 7 and 8.
    virtual void readRules(std::FILE* control);
    virtual void findSection(std::FILE* control, const std::string& section);
    virtual void setParameters(diagstream* diagnostics, tracerentry* tracers, int ntracers,
                               int outletCode, const std::string& inputDirectory,
                               double elementArea, double elementFactor, double dt,
                               const std::string& outputDirectory);
    // The amount taken this step in mm; available is the water A at the outlet, total the
    // amount the outlet's earlier abstractions took (the amount is added to it).
    virtual double computeAbstraction(double* const* stepFlow, double& total, double available,
                                      int year, int month, int day, int hour);
    virtual double convertM3sToMm(double q, double a, double step) const {
        return q * 0.06 * step / a;
    }
    virtual double convertMmToM3s(double q, double a, double step) const {
        return q * a * 16.6666667 / step;
    }
    virtual void setInflowLink(int outletPosition, int firstChannelPosition, double area,
                               double factor, double areaAgain);
    // Abstraction from the river at discharge x [m3/s], in mm per step.
    virtual double lookupSeasonalTable(double* const* stepFlow, int year, int month, int day,
                                       int hour, double x);
    // Abstraction from a reservoir at its volume x [m3], in m3/s; store may be null.
    virtual double evaluateRule(const TranslationStore* store, int year, int month, int day,
                                int hour, double x);

    // The element's area check replaced the element area: the mm values follow.
    void rescaleArea(double newArea);
    bool isInternal() const {
        return mode == kIntern || mode == kInternWithRule || mode == kInternWithRuleFromReservoir;
    }
    bool writesFile() const {
        return mode == kExtern || mode == kFromFile || mode == kExternWithRule;
    }
    bool isLinked() const { return linkOutletPosition != -1; }
    double area() const { return elementArea / elementFactor; }

    diagstream* diag = nullptr;
    int monthLengths[12];
    int ntracers = 0;
    tracerentry* tracerTable = nullptr;
    OutputRowBuffer output;  // rows of the date and ntracers + 1 values
    double fraction = 0, threshold = 0, maximum = 0;
    int mode = 0;
    int stepDate[4] = {0, 0, 0, 0};   // year, month, day, hour
    int inputDate[4] = {0, 0, 0, 0};  // of the input table's current row
    std::vector<double> stepValues;   // [0] m3/s of mode 8 (set by the reservoir's rules)
    int outletCode = 0, number = 0;
    RuleTable rules;
    double elementArea = 0, elementFactor = 1, dt = 0;
    std::unique_ptr<TimeSeriesTable> inputTable;
    int inputColumn = 0;
    int linkOutletPosition = -1;
    double linkArea = -1, linkFactor = 1;
    int linkFirstChannel = 0;
    double linkAreaAgain = -1;
    std::string inputDirectory, outputDirectory;
    std::string outputFileName, inputFileName;

  private:
    double targetCap(double value, int c, double y) const;
    [[noreturn]] void fail(const std::string& text, int code) const;
};
