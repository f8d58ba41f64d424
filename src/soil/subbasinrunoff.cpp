// unsatzonmodellklasse::computeSubbasinRunoff and the runoff-table getters: once per step
// the first flow-time zone of every subbasin passes the direct-runoff and interflow linear
// storages; with the baseflow they form the subbasin's total runoff.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "soil/unsatzon.h"

namespace {

double** runoffTable(diagstream& diag, double** rows, const char* tableName) {
    if (rows == nullptr || rows[0] == nullptr) {
        diag << "FATAL: " << tableName << (rows == nullptr ? "" : "[0]")
             << " not initialized (may be, tracer module not linked? -> programmers error!)"
             << "[end-entry]";
        throwCode(errorcode::kRunoffTables);
    }
    return rows;
}

// A subbasin value v written into a statistics record with the subbasin's weight.
void writeRecord(zonerecord& z, double v) {
    z.n = z.rel;
    z.RelCellSum = z.rel;
    z.sx = z.rel * v;
}

// Mean of a record's weighted sum; 0 for a record nothing was added to.
double meanOf(const zonerecord& z) { return z.RelCellSum > 0 ? z.sx / z.RelCellSum : 0; }

// A linear storage with recession factor e: outflow holds the outflow of the step before
// and becomes that of this step, with input the inflow of this step.
void recede(double input, double e, double& outflow) { outflow = input * (1 - e) + outflow * e; }

// The tracer rows 1..T of a storage: input concentrations from zone 1 of the flow-time
// records, outflow concentrations mixed in the storage; before recede of row 0.
void recedeTracers(double** input, double** outflow,
                   const std::vector<std::vector<std::vector<zonerecord>>>& zones, int tracers,
                   int s, double e) {
    const double qOld = outflow[0][s];
    const double qNew = input[0][s] * (1 - e) + qOld * e;
    for (int t = 1; t <= tracers; ++t) {
        input[t][s] = meanOf(zones[t][s][1]);
        outflow[t][s] =
            qNew > 0 ? (input[0][s] * input[t][s] * (1 - e) + qOld * outflow[t][s] * e) / qNew : 0;
    }
}

}  // namespace

double** unsatzonmodellklasse::getQg() {
    return flowControl == 0 ? nullptr : runoffTable(*diag, Qg.get(), "Qg");
}
double** unsatzonmodellklasse::getQD() {
    return flowControl == 0 ? nullptr : runoffTable(*diag, QD.get(), "QD");
}
double** unsatzonmodellklasse::getQI() {
    return flowControl == 0 ? nullptr : runoffTable(*diag, QI.get(), "QI");
}
double** unsatzonmodellklasse::getQBb() {
    return flowControl == 0 ? nullptr : runoffTable(*diag, QBb.get(), "QBb");
}

void unsatzonmodellklasse::setNoRetention(bool on) {
    noRetention = on;
    if (!on) return;
    // Every cell releases into zone 1 from the first step on, so the set-up weights of
    // cells that would still be on their way would only dilute that zone.
    for (auto* table : {&zoneFZT_QD, &zoneFZT_QI})
        for (auto& subbasins : *table)
            for (auto& zones : subbasins)
                for (zonerecord& z : zones) z.n = z.RelCellSum = 0;
}

void unsatzonmodellklasse::bindRunoffOutputs() {
    runoffOutputsBound_ = true;
    runoffOutputs_.clear();
    auto add = [&](const char* internalName, bool stack) {
        const int position = findGrid(internalName, false);
        if (position > 0) runoffOutputs_.push_back({position, stack});
    };
    const bool heatOn = settings.heatSwitch > 0 && heat.method > 0;
    for (const char* n : {"SB_1_grid", "SB_2_grid", "ROOTgrid"}) add(n, false);
    for (const char* n : {"theta", "hydraulic_heads", "geodetic_heads", "q_down"}) add(n, true);
    for (const char* n : {"groundwater_distance", "Theta_in_GWLEVEL", "groundwater_recharge",
                          "macropore_infiltration"})
        add(n, false);
    if (settings.method == 3) add("number_of_substeps", false);
    for (const char* n :
         {"Capillar_Uprise", "Percolation", "groundwater_level", "infiltration_excess",
          "infiltration_saturation", "directflow", "interflow", "baseflow"})
        add(n, false);
    if (groundwaterActive != 0) {
        add("river_infiltration", false);
        add("river_exfiltration", false);
    }
    if (settings.pond == 1) add("ponding_storage", false);
    if (settings.drainage == 1) add("drainage_flow", false);
    if (heatOn) {
        add("Soil_Temperature_Stack", true);
        add("ThawDepthTMod", false);
    }
}

void unsatzonmodellklasse::computeSubbasinRunoff() {
    if (flowControl == 0 || !active_) return;
    const int S = zoneCount;

    if (processNumber == 0) {
        std::vector<zonerecord>& qdRecords = statistics[kQd].zones;
        std::vector<zonerecord>& qiRecords = statistics[kQi].zones;
        std::vector<zonerecord>& qbRecords = statistics[kQb].zones;
        std::vector<zonerecord>& qgRecords = statistics[kQg].zones;
        for (int s = 1; s <= S; ++s) {
            // Zone 1 covers the whole subbasin; its mean is the release of the step in mm.
            QD.rows[0][s] = meanOf(zoneFZT_QD[0][s][1]);
            const double ed = noRetention ? 0 : std::exp(-timeInterval / kelsqd[s]);
            recedeTracers(QD.rows.data(), QDd.rows.data(), zoneFZT_QD, tracerCount, s, ed);
            recede(QD.rows[0][s], ed, QDd.rows[0][s]);
            writeRecord(qdRecords[s], QDd.rows[0][s]);

            // Water pushed into the saturated part counts as no baseflow.
            QBb.rows[0][s] = std::max(0.0, meanOf(qbRecords[s]));
            writeRecord(qbRecords[s], QBb.rows[0][s]);

            QI.rows[0][s] = meanOf(zoneFZT_QI[0][s][1]);
            const double ei = noRetention ? 0 : std::exp(-timeInterval / kelsqi[s]);
            recedeTracers(QI.rows.data(), QIi.rows.data(), zoneFZT_QI, tracerCount, s, ei);
            recede(QI.rows[0][s], ei, QIi.rows[0][s]);
            writeRecord(qiRecords[s], QIi.rows[0][s]);

            if (Qg.rows.empty() || Qg.rows[0] == nullptr) {
                *diag << "FATAL: Qg[" << s
                      << "] not initialized (may be, tracer module not linked? -> programmers "
                         "error!)"
                      << "[end-entry]";
                throwCode(errorcode::kRunoffTables);
            }
            // The snow module's glacier runoff of this step stays in row 0 and the soil
            // adds to it; a value it did not write this step is last step's total.
            const bool glacierRunoff = !glacierRecords.empty() && glacierRecords[s].flag != 0 &&
                                       glacierRunoffReport != nullptr &&
                                       glacierRunoffReport[s] != 0;
            const double soil = QDd.rows[0][s] + QIi.rows[0][s] + QBb.rows[0][s];
            Qg.rows[0][s] = glacierRunoff ? Qg.rows[0][s] + soil : soil;
            writeRecord(qgRecords[s], Qg.rows[0][s]);
        }
    }

    const ModelDate& d = currentDate;
    const bool glacierWater = statistics[kGlacierWater].file != nullptr;
    const struct {
        StatisticId id;
        bool when;
    } lines[] = {{kGwstand, true},
                 {kGwn, true},
                 {kInfilt, true},
                 {kMacro, true},
                 {kSubsteps, settings.method == 3},
                 {kSb1, true},
                 {kSb2, true},
                 {kGlacierWater, glacierWater},
                 {kRoot, true},
                 {kInfex, true},
                 {kQd, true},
                 {kQi, true},
                 {kQb, true},
                 {kGwin, groundwaterActive != 0},
                 {kGwex, groundwaterActive != 0},
                 {kQg, true},
                 {kQdrain, settings.drainage == 1},
                 {kPond, settings.pond == 1},
                 {kThaw, settings.heatSwitch > 0 && heat.method > 0}};
    for (const auto& l : lines)
        if (l.when && statistics[l.id].file)
            statistics[l.id].file->storeLine(d.year, d.month, d.day, d.hour);

    if (!runoffOutputsBound_) bindRunoffOutputs();
    for (const RunoffOutput& o : runoffOutputs_) {
        if (o.stack)
            writeStackOutputs(o.position);
        else
            writeGridOutputs(o.position, 1, false);
    }
    computeTracerRunoff();
}
