// The saturated part of a soil column: recharge of one water sub-step from the change of
// the saturated storage, an external groundwater table imposed on a column, the drainable
// water below the table, and the counts of water and heat sub-steps. Layers 1..n; z_0 is
// the surface, z_k the lower boundary of layer k.
#pragma once

namespace soilcolumn {

// Inputs of the recharge of one cell and water sub-step.
struct RechargeInput {
    int oldLayer = 1, newLayer = 1;     // groundwater layer before and after the sub-step
    double oldLevel = 0, newLevel = 0;  // table height before and after (m)
    double subStep = 0;                 // s
    double factor = 0;                  // m/s to mm per sub-step
    const double* z = nullptr;          // z_0..z_n
    const double* theta = nullptr;      // after the sub-step
    const double* thetaSat = nullptr;
    const double* thetaOld = nullptr;  // before the sub-step
    const double* rates = nullptr;     // filled from below (m/s); [0] found no room
    const double* dz = nullptr;
    const double* qDown = nullptr;
    double riverIn = 0, riverOut = 0;  // m/s
    double baseflow = 0;               // the cell's baseflow rate
    bool externalTable = false;        // an external table is bound: flux form
    bool groundwaterModel = false;
};

// Recharge in mm: positive percolation into the groundwater, negative capillary rise.
double groundwaterRecharge(const RechargeInput& in);

// A column as the external table sees it; theta is changed in place.
struct TableColumn {
    int n = 0;
    const double* dz = nullptr;
    const double* thetaSat = nullptr;
    const double* fieldCapacity = nullptr;  // theta at 3.45 m
    const double* z = nullptr;
    double* theta = nullptr;
};

struct ImposedTable {
    double balance = 0;  // mm the column gained (negative: lost)
    int layer = 1;       // new groundwater layer
    double table = 0;    // the table height used (raised to z_n when below the profile)
};

// Moves the table from height h in layer g to the height table: draining the drainable
// porosity when it falls, filling to saturation when it rises. A rise over several layers
// counts the old groundwater layer's whole deficit (theta_s - theta) * d.
ImposedTable imposeGroundwaterTable(const TableColumn& c, int g, double h, double table);

// Drainable water (mm) of layers g..layers - 1; the bottom layer is not counted.
double freePoreVolume(int layers, int g, const double* dz, const double* thetaSat,
                      const double* fieldCapacity);

// Water and heat sub-steps of one driver sub-step after alignment.
struct SubStepCounts {
    int water = 1;         // m
    int heat = 1;          // k
    int heatPerWater = 1;  // heat sub-steps in each water sub-step
};
SubStepCounts alignSubSteps(int heat, int water);

// The dynamic water sub-step count: ceil(stepSeconds / max(minStep, fastest)), fastest the
// shortest layer travel time d / (Kr Ks) in s.
int dynamicSubStepCount(double stepSeconds, double minStep, double fastest);

}  // namespace soilcolumn
