// Tracer transport through one soil column in one internal step: the tracer moves with
// the water fluxes between the layers, leaves with interflow, baseflow and exfiltration,
// enters with river water, and mixes over the saturated part of the column.
#pragma once

namespace soilcolumn {

// The water of one cell and internal step as the tracers see it; per-layer arrays 0..n,
// fluxes in m/s, q_j through the lower face of layer j and positive upward.
struct TracerWater {
    int n = 0;
    int g = 1;                           // groundwater layer
    double dt = 0;                       // s
    const double* q = nullptr;           // q_0..q_n
    const double* thetaNew = nullptr;    // contents after the step
    const double* thetaStart = nullptr;  // contents the step's fluxes start from (0: surface)
    const double* thetaSat = nullptr;
    const double* z = nullptr;  // boundary elevations z_0..z_n
    const double* dz = nullptr;
    const double* exchange = nullptr;  // R_j: water entering from the groundwater zone
    const double* riverIn = nullptr;   // I_j
    const double* riverOut = nullptr;  // X_j
    const double* lateral = nullptr;   // L_j: interflow and drainage
    const double* baseflow = nullptr;  // B_j
    double surfaceRunoff = 0;          // P
    double interflow = 0;              // L_c, the cell's interflow total
    double exfiltration = 0;           // X_c, the cell's exfiltration total
    double cellBaseflow = 0;           // the cell's "baseflow" rate
    bool groundwaterModel = false;
    double aquiferThickness = 0;  // "aquifer_thickness_1", m
};

// Outflows of each layer scaled to the water it holds; arrays 0..n written by
// scaleOutflows, the same for every tracer of the step.
struct TracerScaling {
    int active = 0;  // layers 1..active move tracer
    double* available = nullptr;
    double* factor = nullptr;
    double* lateral = nullptr;
    double* baseflow = nullptr;
    double* riverOut = nullptr;
    double* q = nullptr;
};

// The deepest layer that moves tracer: n, or below a table above layer n - 1 the layer
// under it, extended over layers fed from the groundwater zone, then over layers with
// river exchange.
int tracerActiveLayers(const TracerWater& w);
// Available water, scaling factors and scaled outflows of the active layers.
void scaleOutflows(const TracerWater& w, TracerScaling& s);

struct TracerKind {
    bool evaporating = false;  // kept as concentration, else as mass per layer
    double maxConc = 0;        // caps the mass a flux carries (mass tracers)
    double decay = 1;          // share of a decaying tracer left after the step
};

// What leaves the cell: interflow (QI value), baseflow and exfiltration; for an
// evaporating tracer as concentrations, for a mass tracer the interflow as mass.
struct TracerOutflow {
    double interflow = 0;
    double baseflow = 0;
    double exfiltration = 0;
};

// Called per layer with the amounts from above, through the lower face, with interflow,
// baseflow and exfiltration (null: no check).
struct TracerFpeCheck {
    void (*report)(void* context, int layer, const double amounts[5]) = nullptr;
    void* context = nullptr;
};

// Moves one tracer: state 0..n (entry 0 the surface water) in and out, work a scratch
// copy 0..n; groundwater is the top aquifer layer's concentration (in and out, used with
// the groundwater model); riverConc that of the river water.
void transportTracer(const TracerWater& w, const TracerScaling& s, const TracerKind& kind,
                     double riverConc, double* state, double* work, double* groundwater,
                     TracerOutflow& out, const TracerFpeCheck& fpe = {});

}  // namespace soilcolumn
