// The documented error codes of the model: a fatal condition throws one of these, and main
// turns it into the exit status. The numbers are fixed by what users and scripts expect;
// some numbers carry more than one name where one code covers several conditions.
#pragma once

namespace errorcode {

inline constexpr int kNoGridMemory = 1;            // the grid table or a matrix cannot be allocated
inline constexpr int kRoutingMemory = 1;           // a routing element's arrays cannot be allocated
inline constexpr int kNoControlFile = 2;           // no control file named on the command line
inline constexpr int kBadZoneCode = 3;             // a zone or region code outside its table
inline constexpr int kTooManyZones = 4;            // more zones or subbasins than the table holds
inline constexpr int kLogFileOpen = 5;             // the run's log file cannot be opened
inline constexpr int kNoValidCell = 7;             // every cell of the zone grid is nodata
inline constexpr int kCouplingSettings = 10;       // an entry of the coupling section is unreadable
inline constexpr int kControlFileClose = 11;       // the control file cannot be closed
inline constexpr int kNoFreeGrid = 12;             // every usable grid-table position is taken
inline constexpr int kAlbedoGridMissing = 12;      // the land-use table needs the albedo grid
inline constexpr int kCouplingFileOpen = 14;       // the control file cannot be reopened
inline constexpr int kStatisticsFileOpen = 15;     // a statistics file cannot be opened
inline constexpr int kStatisticsFileClose = 16;    // a statistics file cannot be closed
inline constexpr int kControlFileValue = 17;       // a control-file value is missing or wrong
inline constexpr int kWriteError = 18;             // a state or binary write failed
inline constexpr int kReadError = 19;              // a state or binary read failed
inline constexpr int kGridFileOpen = 21;           // a grid or stack file cannot be opened
inline constexpr int kGridFileRead = 22;           // a grid or stack file cannot be read
inline constexpr int kGridFileClose = 23;          // a grid or stack file cannot be closed
inline constexpr int kGridGeometry = 24;           // a grid differs from the zone grid's measures
inline constexpr int kGridFileHole = 25;           // a grid to be filled has too big a hole
inline constexpr int kGridFileCreate = 26;         // an output grid or stack cannot be created
inline constexpr int kGridFileCommit = 27;         // an output grid cannot be completed
inline constexpr int kFileOpen = 28;               // an input file cannot be opened or copied
inline constexpr int kTableEntry = 29;             // a land-use, soil or irrigation entry is wrong
inline constexpr int kSoilTableCode = 30;          // a soil code is missing from the soil table
inline constexpr int kGridNotFound = 33;           // a required grid is not in the grid table
inline constexpr int kRoutingReservoir = 35;       // a reservoir (SP) in a routing description
inline constexpr int kRoutingDescriptionEnd = 38;  // a routing description ends or reads short
inline constexpr int kRoutingTextTooLong = 40;     // a routing line or block is too long
inline constexpr int kRoutingSubbasin = 41;        // a routing description names a bad subbasin
inline constexpr int kRoutingInflow = 42;          // an inflow (ZL) in a routing description
inline constexpr int kRoutingAbstraction = 44;     // an abstraction (AL) in a routing description
inline constexpr int kScenarioData = 48;           // a scenario grid value cannot be read
inline constexpr int kStationFileRead = 49;        // a station or regression file is unreadable
inline constexpr int kStationFileClose = 50;       // a station or regression file cannot close
inline constexpr int kStartDateMissing = 51;       // an input file lacks the start date
inline constexpr int kInputDateMismatch = 52;      // the files of one input disagree on the date
inline constexpr int kInterpolationMethod = 53;    // an interpolation method outside 1..12
inline constexpr int kAnisotropy = 54;             // anisotropy slope or ratio out of range
inline constexpr int kTracerParameters = 56;       // a tracer description is unreadable
inline constexpr int kTooManyTracers = 58;         // more than nine tracers
inline constexpr int kTracerNamesAlike = 59;       // two tracer names share their first letters
inline constexpr int kStepShorterThanShift = 63;   // a module step shorter than min_to_int_end
inline constexpr int kOutputFile = 65;             // a point or log output cannot be written
inline constexpr int kCellSize = 66;               // a cell size is zero or inconsistent
inline constexpr int kStationMesh = 70;            // the stations form no usable spline mesh
inline constexpr int kStationFilesDiffer = 73;     // two station files of one input disagree
inline constexpr int kInternal = 74;               // a state the code should never reach
inline constexpr int kMemoryAllocation = 81;       // memory cannot be allocated
inline constexpr int kSplineCoordinates = 82;      // two spline coordinates coincide
inline constexpr int kOutputListOrder = 97;        // the output list is not ascending
inline constexpr int kCancelNow = 98;              // Ctrl-C answered with "cancel now"
inline constexpr int kUnexpectedException = 103;   // anything else caught in a constructor
inline constexpr int kMultilayerEntry = 110;       // a multilayer land-use entry is unreadable
inline constexpr int kMultilayerLayerCount = 111;  // multilayer types differ in layer count
inline constexpr int kMultilayerLayers = 112;      // a multilayer entry lacks Landuse_Layers
inline constexpr int kSuperpositionEntities = 133;   // the superposition lacks NumberOfEntities
inline constexpr int kSuperpositionWeights = 135;    // region weights do not match the regions
inline constexpr int kDayOfYear = 150;               // a date gives no day of the year
inline constexpr int kFixPointDay = 152;             // a fix-point day outside 1..366
inline constexpr int kNegativeDayOfYear = 153;       // a negative day of the year
inline constexpr int kMonth = 154;                   // a month outside 1..12
inline constexpr int kTimeSeriesTable = 202;         // a time-series table has no data row
inline constexpr int kObservedDischarge = 203;       // the observed-discharge table is malformed
inline constexpr int kCodeCheck = 312;               // a code grid value missing from its table
inline constexpr int kDiagnosticsFile = 320;         // the diagnostics file cannot be opened
inline constexpr int kExternalGridRead = 1001;       // an external grid or semaphore fails
inline constexpr int kExternalFileMove = 1002;       // an exchanged file cannot be moved or written
inline constexpr int kExternalReadGridName = 1003;   // an external read grid names no grid
inline constexpr int kExternalWriteGridName = 1004;  // an external write grid names no grid
inline constexpr int kExternalStatisticName = 1005;  // an external statistic names no entity
inline constexpr int kPointCoordinateCount = 1006;   // point output: x and y counts differ
inline constexpr int kPointLevels = 1007;            // point output: levels do not match
inline constexpr int kPointOutputFile = 1007;        // point output file cannot be opened
inline constexpr int kPointOutsideGrid = 1008;       // point output: a point outside the grid
inline constexpr int kCouplingWithProcesses = 1009;  // coupling with several processes
inline constexpr int kResponseUnitGrid = 1030;       // a response-unit grid is missing
inline constexpr int kResponseUnitClasses = 1031;    // more response-unit classes than allowed
inline constexpr int kPreSpinUpTemperature = 1035;   // pre-SpinUp without temperature first
inline constexpr int kNoReadyGrid = 1050;            // a ready-grid input without a grid name

}  // namespace errorcode
