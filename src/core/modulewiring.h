// RunModules: the objects of one model run, as ModellApplication builds and wires them at
// set-up (modulewiring.cpp) and drives them through the phases of a step (stepphases.h).
#pragma once

#include <memory>
#include <vector>

class defaultini;
class meteointerpol;
class tracer_ini_class;
class SpecialOutputClass;
class RegionalSuperposition;
class precicorrclass;
class expokorrklasse;
class verdunstungsmodellklasse;
class schneemodellklasse;
class interzeptionsmodellklasse;
class siltingupclass;
class abflussmodellklasse;
class unsatzonmodellklasse;
class gwflowclass;
class surfaceroutingclass;
class irrigationclass;

struct RunModules {
    RunModules();
    ~RunModules();
    RunModules(const RunModules&) = delete;
    RunModules& operator=(const RunModules&) = delete;

    std::unique_ptr<defaultini> reader;
    std::vector<std::unique_ptr<meteointerpol>> inputs;  // 0..inputCount-1 in list order
    std::unique_ptr<tracer_ini_class> tracerReader;
    std::unique_ptr<RegionalSuperposition> regionalSuperposition;
    std::unique_ptr<precicorrclass> precipitationCorrection;
    std::unique_ptr<expokorrklasse> radiationCorrection;
    std::unique_ptr<verdunstungsmodellklasse> evapotranspiration;
    std::unique_ptr<schneemodellklasse> snow;
    std::unique_ptr<interzeptionsmodellklasse> interception;
    // Interception runs before the snow (its method is above 10).
    bool interceptionFirst = false;
    std::unique_ptr<siltingupclass> siltingUp;
    std::unique_ptr<unsatzonmodellklasse> unsaturatedZone;
    std::unique_ptr<gwflowclass> groundwater;
    std::unique_ptr<surfaceroutingclass> surfaceRouting;
    std::unique_ptr<irrigationclass> irrigation;
    std::unique_ptr<abflussmodellklasse> routing;
    std::unique_ptr<SpecialOutputClass> specialOutput;
};
