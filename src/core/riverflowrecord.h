// riverflowrecord: the river of one subbasin as the routing exposes it to the soil,
// irrigation and groundwater modules, with the water they took from it in this step.
#pragma once

struct riverflowrecord {
    double flow_mm[10] = {0};      // [0] flow in mm over area; [1..9] tracer concentrations
    double flowm3s = 0;            // the same flow in m3/s
    double speed = 0;              // flow velocity, m/s
    double area = 0;               // km2
    double riverInfiltration = 0;  // m3/s taken by the soil in this step
    double secondAccumulator = 0;  // zeroed by the routing every step
    int element = 0;               // routing element; 0: no element feeds the record
    int channel = 0;               // channel within its element
};
