// Building and wiring of the objects of one model run: the reader, one interpolator per
// meteorological input, the process modules and the point output, created in a fixed order
// and handed what they need of each other before the first step.
#include "core/modulewiring.h"

#include <string>

#include "core/diagstream.h"
#include "core/freegrid.h"
#include "core/korvoerror.h"
#include "core/modapuzr.h"
#include "core/specialoutput.h"
#include "meteo/expokorr.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "meteo/superposition.h"
#include "overland/siltingup.h"
#include "overland/surfrout.h"
#include "routing/abfluss.h"
#include "setup/defltuzr.h"
#include "setup/tracerini.h"
#include "soil/gwflow.h"
#include "soil/irrigate.h"
#include "soil/unsatzon.h"
#include "surface/etpetr.h"
#include "surface/interzep.h"
#include "surface/snowmod.h"

RunModules::RunModules() = default;
RunModules::~RunModules() = default;

namespace {

void checkStatus(int status) {
    if (status != 0) throwCode(status);
}

}  // namespace

// The reader on the control file, its step-wise initialisation and the run's settings.
void ModellApplication::createReader() {
    int status = 0;
    modules.reader =
        std::make_unique<defaultini>(status, diag, controlFileName, couplingReferences.data(),
                                     kCouplingReferenceCount, 2, gridTable.get());
    defaultini& reader = *modules.reader;
    checkStatus(status);
    for (bool done = false; !done;) reader.initNextStep(done);
    reader.createZoneStatistics();

    ReaderSettings settings;
    reader.getSettings(expandedControlFileName, settings, setup);
    outputInterval = settings.outputInterval;
    interpolationWarnings = settings.interpolationWarnings;
    minToIntEnd = settings.minToIntEnd;
    inputCount = settings.meteoCount;
    meteoNames = settings.meteoNames;
    readerGridCount = settings.readerGridCount;
    reader.setInitialized(1);
    nextFreeGrid = readerGridCount + 2;
    reader.createHRUs(spinUpSwitch, doTemperaturePreSpinUp, repeatCnt, hruList);
    setup.hruMode = spinUpSwitch;
    setup.hruList = &hruList;
}

// One interpolator per meteorological input, each on the next free grid-table position.
void ModellApplication::createInputs() {
    int status = 0;
    for (int k = 1; k <= inputCount; ++k) {
        nextFreeGrid =
            claimFreeGrid(*gridTable, *diag, "FATAL: no more free grids in memeory, (max. ", ")!");
        auto input = std::make_unique<meteointerpol>(status, setup, meteoNames[k], nextFreeGrid);
        meteointerpol& created = *input;
        modules.inputs.push_back(std::move(input));
        checkStatus(status);
        created.setWarnings(interpolationWarnings);
        created.setHourShift(minToIntEnd / 60.0);
        if (meteoNames[k].find("irrigation_amounts") != std::string::npos) created.setWarnings(0);
        created.setInitialized(1);
    }
}

// The tracer reader, the process modules and the point output, in creation order; each
// hand-over between two objects follows the creation of the later one.
void ModellApplication::createProcessModules() {
    int status = 0;
    defaultini& reader = *modules.reader;

    modules.tracerReader =
        std::make_unique<tracer_ini_class>(status, setup, tracerCount, tracerTable);
    checkStatus(status);
    modules.tracerReader->setInitialized(1);

    // The superposition throws its errors itself; its status is not evaluated.
    modules.regionalSuperposition =
        std::make_unique<RegionalSuperposition>(setup, "RegionalSuperposition", status);
    modules.precipitationCorrection =
        std::make_unique<precicorrclass>(status, setup, modules.inputs);
    checkStatus(status);
    modules.precipitationCorrection->setMaxElevation(reader.getMaxElevation());
    modules.precipitationCorrection->setInitialized(1);
    modules.radiationCorrection =
        std::make_unique<expokorrklasse>(setup, "radiation_correction", status);
    checkStatus(status);
    modules.radiationCorrection->setInitialized(1);
    modules.evapotranspiration =
        std::make_unique<verdunstungsmodellklasse>(setup, "evapotranspiration", status);
    checkStatus(status);
    verdunstungsmodellklasse& evapotranspiration = *modules.evapotranspiration;
    evapotranspiration.setRadiationCorrection(
        modules.radiationCorrection->getRadiationCorrection());

    modules.snow = std::make_unique<schneemodellklasse>(setup, "snow_model", status);
    checkStatus(status);
    schneemodellklasse& snow = *modules.snow;
    snow.setRadiationCorrection(modules.radiationCorrection->getRadiationCorrection());
    evapotranspiration.setSolidSnowStorage(snow.getSolidSnowStorage());
    evapotranspiration.setSnowMethod(snow.getSnowMethod());
    evapotranspiration.setInitialized(1);

    modules.interception =
        std::make_unique<interzeptionsmodellklasse>(setup, "interception_model", status);
    checkStatus(status);
    interzeptionsmodellklasse& interception = *modules.interception;
    modules.interceptionFirst = interception.getMethod() > 10;
    snow.selectWaterInput(modules.interceptionFirst);

    modules.siltingUp = std::make_unique<siltingupclass>(setup, "SiltingUpModel", status);
    checkStatus(status);
    siltingupclass& siltingUp = *modules.siltingUp;
    siltingUp.selectWaterInput(modules.interceptionFirst);

    subSteps = reader.readSubsteps();
    modules.unsaturatedZone =
        std::make_unique<unsatzonmodellklasse>(setup, "unsatzon_model", status, subSteps);
    checkStatus(status);
    unsatzonmodellklasse& unsaturatedZone = *modules.unsaturatedZone;
    unsaturatedZone.selectWaterInput(modules.interceptionFirst);
    unsaturatedZone.setDumpMode(dumpMode, closeAfterDump);

    evapotranspiration.readLakeModel("[lake_model]");
    snow.readLakeModel("[lake_model]");
    modules.surfaceRouting =
        std::make_unique<surfaceroutingclass>(setup, "SurfaceRoutingModel", status, subSteps);
    checkStatus(status);
    surfaceroutingclass& surfaceRouting = *modules.surfaceRouting;

    // The irrigation works on the unsaturated zone's subbasins.
    ModelSetup irrigationSetup = setup;
    irrigationSetup.zoneTable = unsaturatedZone.zoneTable;
    irrigationSetup.zoneIndex = unsaturatedZone.zoneIndex;
    irrigationSetup.zoneCount = unsaturatedZone.zoneCount;
    irrigationSetup.maxZoneCode = unsaturatedZone.maxZoneCode;
    modules.irrigation = std::make_unique<irrigationclass>(irrigationSetup, "irrigation", status);
    checkStatus(status);
    irrigationclass& irrigation = *modules.irrigation;
    // The groundwater works on the unsaturated zone's subbasins too.
    modules.groundwater =
        std::make_unique<gwflowclass>(irrigationSetup, "groundwater_flow", status, subSteps);
    checkStatus(status);
    gwflowclass& groundwater = *modules.groundwater;

    evapotranspiration.setSubSteps(subSteps);

    irrigation.initTracers(status, tracerCount, tracerTable, couplingReferences.data(),
                           kCouplingReferenceCount);
    checkStatus(status);
    snow.initTracers(status, tracerCount, tracerTable, couplingReferences.data(),
                     kCouplingReferenceCount);
    checkStatus(status);
    interception.initTracers(status, tracerCount, tracerTable, couplingReferences.data(),
                             kCouplingReferenceCount);
    checkStatus(status);
    interception.setInitialized(1);
    siltingUp.initTracers(status, tracerCount, tracerTable, couplingReferences.data(),
                          kCouplingReferenceCount);
    checkStatus(status);
    siltingUp.setInitialized(1);
    unsaturatedZone.groundwaterActive = groundwater.getFlowControl() != 0 ? 1 : 0;
    groundwater.initTracers(status, tracerCount, tracerTable, couplingReferences.data(),
                            kCouplingReferenceCount);
    checkStatus(status);
    unsaturatedZone.initTracers(status, tracerCount, tracerTable, couplingReferences.data(),
                                kCouplingReferenceCount);
    checkStatus(status);
    unsaturatedZone.setInitialized(1);
    surfaceRouting.initTracers(status, tracerCount, tracerTable, couplingReferences.data(),
                               kCouplingReferenceCount);
    checkStatus(status);
    surfaceRouting.setInitialized(1);
    unsaturatedZone.computeFreePoreVolume();
    // With the surface routing on it runs the linear storages of the subbasins itself.
    if (surfaceRouting.getFlowControl() > 0) {
        surfaceRouting.setQBb(unsaturatedZone.getQBb());
        surfaceRouting.setKelsqd(unsaturatedZone.getKelsqd());
        surfaceRouting.setKelsqi(unsaturatedZone.getKelsqi());
        unsaturatedZone.setNoRetention(true);
    }

    // The discharge routing works on the unsaturated zone's subbasins, ranked here the same
    // way into tables of its own (its statistics write into the zone records).
    teilmodellklasse::rankZonesOf(setup, "unsatzon_model", subbasinTable, subbasinIndex,
                                  subbasinCount, maxSubbasinCode);
    const SubbasinZones subbasins{subbasinTable.data(), subbasinIndex.data(), subbasinCount,
                                  maxSubbasinCode};
    modules.routing = std::make_unique<abflussmodellklasse>(
        status, setup, subbasins, tracerCount, tracerTable, unsaturatedZone.getReadGridFlag());
    checkStatus(status);
    abflussmodellklasse& routing = *modules.routing;
    const bool routingActive = routing.getFlowControl() != 0;
    // The runoff table of the unsaturated zone (the surface routing's when it routes).
    if (routingActive)
        routing.setQg(surfaceRouting.getFlowControl() > 0 ? surfaceRouting.getQg()
                                                          : unsaturatedZone.getQg());
    // The lakes of the routing are set up here, before the channels fill.
    if (routingActive) routing.initLakes(modules.interceptionFirst);
    if (routingActive) {
        routing.checkConnectionsAndInitDischarges();
        routing.setSurfaceIrrigation(irrigation.getSurfaceIrrigation());
        groundwater.setRiverRecords(unsaturatedZone.getRiverRecords());
        routing.setRiverRecords(unsaturatedZone.getRiverRecords());
        routing.readStorageContent(unsaturatedZone.getStorageFileName(),
                                   unsaturatedZone.getReadGridFlag());
        routing.setInitialized(1);
    }

    // An inactive routing hands null, which an active irrigation refuses.
    irrigation.setRiverRecords(unsaturatedZone.getRiverRecords());
    irrigation.setQg(unsaturatedZone.getQg());
    irrigation.linkTracerStorage();
    irrigation.setMaxIrrigation(modules.routing->getMaxirrig(),
                                modules.routing->getMaxirrigFromReservoirs());
    irrigation.setRoutingTarget(modules.routing->getRoutingTarget());
    irrigation.setAbfrel(modules.routing->getAbfrel());
    irrigation.setInitialized(1);
    groundwater.setQg(unsaturatedZone.getQg());
    groundwater.setInitialized(1);

    // Without the unsaturated zone the snow module gets no runoff table.
    if (snow.getFlowControl() != 0) {
        snow.setQg(unsaturatedZone.getQg());
        unsaturatedZone.setGlacierRunoffReport(snow.getGlacierRunoffSubbasins());
        snow.readStorageContent(unsaturatedZone.getStorageFileName(),
                                unsaturatedZone.getReadGridFlag());
        snow.setInitialized(1);
    }

    modules.specialOutput =
        std::make_unique<SpecialOutputClass>(setup, status, setup.outputDirectory, subSteps);
    checkStatus(status);
}
