// abflussmodellklasse: set-up of the discharge routing (settings, routing descriptions,
// elements, shared arrays, statistics, observed window) and its tear-down.
#include "routing/abfluss.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "core/tracerentry.h"
#include "routing/routingdescription.h"

namespace {

// Builds the routing model from the control file and releases it again. construct reads the
// settings, then goes through the routing descriptions twice: countPass counts the items, and
// parsePass joins the lines of each block and hands them to parseBlock, which makes one
// routingclass element per block. The connections between subbasins gather in routingTarget, which
// checkCycles tests once the blocks are read. Statistics and the window of observed data follow,
// and the control file is closed last. deleteModule writes the final results before it clears what
// they are made from.
constexpr int kLineSize = 1200;          // a description line and its line end in 1199
constexpr size_t kMaxBlockText = 12000;  // characters of one joined block
constexpr int kMaxSumtribCodes = 9;
constexpr std::uint64_t kObservedBuffer = 1000000;
constexpr int kWindowRows = 21;

// The module's view of the set-up: the unsaturated zone's zones instead of the reader's.
ModelSetup withZones(const ModelSetup& setup, const SubbasinZones& zones) {
    ModelSetup s = setup;
    s.zoneTable = zones.table;
    s.zoneIndex = zones.index;
    s.zoneCount = zones.count;
    s.maxZoneCode = zones.maxCode;
    return s;
}

// Names an item for messages: ("OL", 7, 2, 1, 5) gives "OL 7 (channel 2) of routing description 1
// (TG 5)".
std::string itemName(const char* kind, long code, int channel, int element, int tgCode) {
    return std::string(kind) + " " + std::to_string(code) + " (channel " + std::to_string(channel) +
           ") of routing description " + std::to_string(element) + " (TG " +
           std::to_string(tgCode) + ")";
}

}  // namespace

abflussmodellklasse::abflussmodellklasse(int& status, const ModelSetup& setup,
                                         const SubbasinZones& zones, int tracers,
                                         tracerentry* tracerEntries, int startMode)
    : teilmodellklasse(withZones(setup, zones), "routing_model", status, 1, true) {
    guardConstruction(status, [&] {
        soilStartMode = startMode;
        construct(tracers, tracerEntries);
    });
}

// The range test has to come first, since code indexes zoneIndex. Valid positions run from 1 to
// zoneCount, which is why the arrays per subbasin have zoneCount + 1 entries.
bool abflussmodellklasse::isSubbasin(long code) const {
    return code >= 0 && code <= maxZoneCode && zoneIndex[code] >= 1 && zoneIndex[code] <= zoneCount;
}

// Returns at most 1199 characters, the line end included. A longer line comes in pieces, and a
// missing '\n' at the end tells the caller so; a last line without a line end looks the same.
bool abflussmodellklasse::readLine(std::string& line) {
    char buffer[kLineSize];
    if (!std::fgets(buffer, kLineSize, controlFile)) return false;
    line = buffer;
    return true;
}

// The steps depend on each other. readSettings gives nsubint for the tracers' decay and leaves the
// file at the routing descriptions for countPass; tracers and lake settings must be known before
// parsePass copies them into each element's set-up. Whatever reads the control file has to come
// before the fclose at the end.
void abflussmodellklasse::construct(int tracers, tracerentry* tracerEntries) {
    // Only process 0 routes; another process keeps the parameter as its remote flag.
    if (processNumber != 0) {
        remoteActive = flowControl;
        flowControl = 0;
        return;
    }
    remoteActive = 1;
    if (flowControl == 0) return;

    *diag << "file "
          << "abfluss"
          << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";

    const int nsub = zoneCount;
    observedMode = flowControl == 2 ? 1 : 0;
    for (int i = 0; i < 2; ++i) {
        // abfrel[0] is filled from the zones' rel below, index 0 included, while abfrel[1] stays
        // at 1.0 here.
        abfrelStore[i].assign(static_cast<size_t>(nsub) + 1, 1.0);
        abfrel[i] = abfrelStore[i].data();
    }
    for (int k = 0; k <= nsub; ++k) abfrel[0][k] = zoneTable[k].rel;
    // Three tables by position, with 0 for an empty place. [0] lists the tributaries in the order
    // they are read, [1] gives the outlet of a tributary, [2] the number of the element whose TG
    // the subbasin is. addTributary admits a subbasin once, so [0] takes at most nsub entries and
    // keeps a 0 behind them, where the search in append stops.
    routingTargetStore[0].assign(2 * static_cast<size_t>(nsub) + 1, 0);
    routingTargetStore[1].assign(static_cast<size_t>(nsub) + 1, 0);
    routingTargetStore[2].assign(static_cast<size_t>(nsub) + 1, 0);
    for (int i = 0; i < 3; ++i) routingTarget[i] = routingTargetStore[i].data();
    columnMap.assign(static_cast<size_t>(nsub) + 1, 0);
    readGridValue = soilStartMode;

    readSettings();
    countPass();

    int status = 0;
    initTracers(status, tracers, tracerEntries, couplingReferences, couplingReferenceCount);
    if (status != 0) throwCode(status);

    maxirrigStore.assign(static_cast<size_t>(tracerCount) + 1,
                         std::vector<double>(static_cast<size_t>(nsub) + 1, 0.0));
    maxirrigFromReservoirsStore = maxirrigStore;
    maxirrig.clear();
    maxirrigFromReservoirs.clear();
    // The elements get these pointer tables later, so neither store may change size while they are
    // in use. The second store is a full copy with rows of its own.
    for (auto& row : maxirrigStore) maxirrig.push_back(row.data());
    for (auto& row : maxirrigFromReservoirsStore) maxirrigFromReservoirs.push_back(row.data());
    subbasinWork.assign(static_cast<size_t>(nsub) + 1, 0.0);
    elements.clear();
    elements.reserve(static_cast<size_t>(nTG) + 1);
    elements.emplace_back();  // index 0 holds nothing

    readLakeModel("[lake_model]");
    registerPrecOnLakes();
    parsePass();
    checkCycles();

    // A loop of its own after parsePass, because these calls get the control file too and
    // parsePass needs its reading position undisturbed.
    for (size_t k = 1; k < elements.size(); ++k) {
        elements[k]->initReservoirs(controlFile);
        elements[k]->readAbstractionRules(controlFile);
    }
    for (size_t k = 1; k < elements.size(); ++k) {
        routingclass& element = *elements[k];
        element.checkBasinArea();
        element.writeWqTables();
        element.setMaxIrrigation(maxirrig.data(), maxirrigFromReservoirs.data());
    }

    createStatistics();

    // One index per subbasin and per inflow, plus one. subintervalFlow is a single flat block: 2
    // tracers, nsubint 4, 10 subbasins and 3 inflows make 3 * 5 * 14 = 210 values.
    flowIndexCount = static_cast<size_t>(nsub) + static_cast<size_t>(nZL) + 1;
    translationStore.reset(tracerCount, flowIndexCount);
    subintervalFlow.assign((static_cast<size_t>(tracerCount) + 1) *
                               (static_cast<size_t>(nsubint) + 1) * flowIndexCount,
                           0.0);

    loadObserved();

    lineBuffer.clear();
    fitStepCounter = 0;
    std::FILE* file = controlFile;
    // fclose ends the stream even when it fails, so the member is cleared first; otherwise a
    // clean-up after the error could close the same file again.
    controlFile = nullptr;
    if (std::fclose(file) != 0)
        fatal("FATAL: error closing " + controlFilePath, errorcode::kControlFileClose);
}

void abflussmodellklasse::readSettings() {
    const std::string section = "[" + name + "]";
    std::string line;
    double values[3] = {0, 0, 0};
    int splitting = 0;
    if (!readLine(line) || std::sscanf(line.c_str(), "%lf%lf%lf%d", &values[0], &values[1],
                                       &values[2], &splitting) < 4)
        fatal(
            "FATAL: values for min/max specific discharge and/or discharge and time interval "
            "splitting   \nnot found in control file",
            errorcode::kControlFileValue);
    qmin = values[0];
    qmax = values[1];
    intervals = values[2];
    nsubint = splitting;
    // qmin = qmax is a table of one discharge (row step 0).
    if (!(qmin > 0 && qmin <= qmax && intervals >= 1 && nsubint >= 1)) {
        if (!line.empty() && line.back() == '\n') line.pop_back();
        fatal(
            "FATAL: values for min/max specific discharge and/or discharge and time interval "
            "splitting out of range in control file (0 < min <= max, intervals >= 1, "
            "splitting >= 1):\n" +
                line,
            errorcode::kControlFileValue);
    }
    // Only a line longer than the buffer still has a rest to skip. Doing this after a complete
    // line would lose the next one, with the Qstat file name.
    if (line.empty() || line.back() != '\n') readRestOfLine(controlFile, lineBuffer);

    readTwoValues(controlFile, qstatFileName, qstatCode, "name of the Qstatfiles for " + section,
                  lineBuffer);
    readValue(controlFile, observedFileName, "name of spec.discharge files for " + section,
              lineBuffer);
    readValue(controlFile, columnDescriptorCount, "number column descriptors for" + section,
              lineBuffer);
    readColumnDescriptors();
    readValue(controlFile, rSquareOffset,
              "Zeitoffset fuer Beginn der R-square-Berechnung fuer " + section, lineBuffer);
}

// Reads pairs of subbasin code and column number. Code 12 with column 3 sets columnMap at the
// position of subbasin 12 to 3. A subbasin without a pair keeps 0, and a later pair for the same
// code replaces the earlier one.
void abflussmodellklasse::readColumnDescriptors() {
    for (int i = 0; i < columnDescriptorCount; ++i) {
        std::string word;
        int code = 0, column = 0;
        if (!readWord(controlFile, word) || parseWord(word, code) == 0)
            fatal("FATAL: error reading a subbasin index for column indexing in routing model",
                  errorcode::kControlFileValue);
        if (!readWord(controlFile, word) || parseWord(word, column) == 0)
            fatal("FATAL: error reading a column number for column indexing in routing model",
                  errorcode::kControlFileValue);
        if (!isSubbasin(code))
            fatal("FATAL: error in a subbasin index for column indexing in routing model: " +
                      std::to_string(code) + " is no subbasin (according to zones)",
                  errorcode::kControlFileValue);
        columnMap[zoneIndex[code]] = column;
    }
    // The last pair leaves the end of its line unread. With no pairs nothing was read here, so
    // there is no rest to skip.
    if (columnDescriptorCount > 0) readRestOfLine(controlFile, lineBuffer);
}

// Only counts, up to the first line without an item keyword. That closing line is required:
// reaching the end of the file while still on item lines is an error. The totals reserve the
// elements, size the flow arrays and bound the ZL numbers.
void abflussmodellklasse::countPass() {
    const std::string eof =
        "FATAL: error reading a routing description from control file! (eof reached).";
    if (std::feof(controlFile)) fatal(eof, errorcode::kRoutingDescriptionEnd);
    std::string line;
    for (bool first = true;; first = false) {
        if (!readLine(line)) fatal(eof, errorcode::kRoutingDescriptionEnd);
        if (routingdesc::contains(line, "TG")) {
            ++nTG;
        } else if (!routingdesc::hasItemKeyword(line)) {
            break;
        } else if (first) {
            if (!line.empty() && line.back() == '\n') line.pop_back();
            fatal("FATAL: routing description 1: its first line holds no TG item:\n" + line,
                  errorcode::kRoutingDescriptionEnd);
        }
        nOL += countOL(line);
        nAmp += countAmpersands(line);
        nSUM += countSUMTRIB(line);
        nZL += countZL(line);
        nAL += countAL(line);
        nSP += countSP(line);
        if (std::feof(controlFile)) fatal(eof, errorcode::kRoutingDescriptionEnd);
    }
    auto entry = [&](const char* text, int value) { *diag << text << value << "[end-entry]"; };
    entry("number inbetween areas (routings)    : ", nTG);
    // An "&" adds a tributary but no channel. One OL and one SUMTRIB with two "&" make 1 + 2 + 1 =
    // 4 tributaries in 1 + 1 = 2 channels.
    entry("number tributaries  total      (OL)  : ", nOL + nAmp + nSUM);
    entry(" - flowing into another at the end   : ", nOL);
    entry(" - flowing into another at the start : ", nAmp + nSUM);
    entry("so the total of routingchannels is   : ", nOL + nSUM);
    entry("number of inflows              (ZL)  : ", nZL);
    entry("number of abstractions         (AL)  : ", nAL);
    entry("number reservoirs              (SP)  : ", nSP);
}

void abflussmodellklasse::registerPrecOnLakes() {
    // Starts at 1, since deleteModule takes position 0 to mean that no grid is registered.
    int p = 1;
    while (p <= GridTable::kLastUsable && !(*gridTable)[p].internalName.empty()) ++p;
    if (p > GridTable::kLastUsable)
        fatal("FATAL: no more free grids in memory, (max. " + std::to_string(1000) + ")!",
              errorcode::kNoFreeGrid);
    precOnLakes = MatrixHolder(*this, 1, nrows, ncols, nrows);
    registerGrid(p, "PrecOnLakes", precOnLakes.get(), nullptr, 0, "PrecOnLakes", 0, 1, nrows);
    precOnLakesPosition = p;
}

// Goes back to the section and reads the same blocks again, now for their content. Each block
// becomes one text, because its items may stand on several lines. The inner loop finds the end of
// a block only by reading the line after it, so current carries that line over to the next turn.
void abflussmodellklasse::parsePass() {
    findSection("[" + name + "]", true);
    std::string skipped;
    // readSettings took these lines value by value; here they are passed over by count, 7 plus one
    // per column descriptor, so 10 lines with three descriptors. Each descriptor has to stand on a
    // line of its own, and a setting added to readSettings changes the 7.
    for (int i = 0; i < columnDescriptorCount + 7; ++i) {
        if (std::feof(controlFile))
            fatal(
                "FATAL: error searching the second time for routing descriptions\nthe first "
                "run was ok., but not the second",
                errorcode::kRoutingDescriptionEnd);
        readRestOfLine(controlFile, skipped);
    }

    const size_t records = (static_cast<size_t>(zoneCount) + 1) * routstatistic::kSumsPerRecord;
    for (int k = 0; k < routstatistic::kShiftCount; ++k) {
        linearSums[k].assign(records, 0.0);
        logarithmicSums[k].assign(records, 0.0);
    }
    tributaryItem.assign(static_cast<size_t>(zoneCount) + 1, std::string());

    const std::string rerror =
        "FATAL: rerror reading routing description \n2nd run, (1st run: o.k.)";
    const std::string unexpected =
        "FATAL: unexpected end of control file reached reading routing descriptions";
    std::string current;
    if (std::feof(controlFile) || !readLine(current))
        fatal(rerror, errorcode::kRoutingDescriptionEnd);
    std::string text;
    text.reserve(kLineSize);
    // Inside the loop k counts from 1 and equals the index of the block's element, because
    // elements starts with one empty entry and parseBlock appends one per call.
    for (int k = 0; routingdesc::contains(current, "TG");) {
        *diag << "reading routing description " << k + 1 << "[end-entry]";
        ++k;
        text.clear();
        std::string line = current;
        for (;;) {
            // Without a line end, the line filled the buffer or the file stops here. Both are
            // refused, since a cut could fall inside a number or keyword.
            if (line.empty() || line.back() != '\n')
                fatal("FATAL: string is too long (max. " + std::to_string(kLineSize) +
                          " chars):\n" + line,
                      errorcode::kRoutingTextTooLong);
            line.pop_back();
            text += line;
            if (text.size() > kMaxBlockText)
                fatal("FATAL: routing description " + std::to_string(k) + " is too long (max. " +
                          std::to_string(kMaxBlockText) + " chars joined)",
                      errorcode::kRoutingTextTooLong);
            if (std::feof(controlFile) || !readLine(line))
                fatal(unexpected, errorcode::kRoutingDescriptionEnd);
            if (routingdesc::contains(line, "TG") || !routingdesc::hasItemKeyword(line)) break;
        }
        current = line;
        parseBlock(k, text);
    }
}

// Expects position behind the item's code or mode and moves it behind the tenth value, where the
// caller searches for its next item. The limit keeps an item with nine values from using the first
// value of the item after it. elements[k] must exist already, as the message takes its tgCode.
void abflussmodellklasse::readChannelValues(const std::string& text, size_t& position, int k,
                                            const char* item, int channel, double values[10]) {
    routingdesc::DescriptionText reader(text, position);
    // The values of an item stand before the next keyword.
    const size_t limit = routingdesc::nextKeyword(text, position);
    for (int i = 0; i < 10; ++i)
        if (!reader.readValueAfterEquals(values[i], limit))
            fatal("FATAL: routing description " + std::to_string(k) + " (TG " +
                      std::to_string(elements[k]->tgCode) + "): " + item + " " +
                      std::to_string(channel) + " has fewer than ten \"=\" values",
                  errorcode::kRoutingDescriptionEnd);
    position = reader.position();
}

// A subbasin drains to one outlet, as routingTarget[1] has a single place for it. checkCycles and
// the length of routingTarget[0] both depend on this, so each tributary, merged ones included, has
// to come through here before it enters the list.
void abflussmodellklasse::addTributary(int position, int outlet, const std::string& item) {
    if (!tributaryItem[position].empty())
        fatal("FATAL: subbasin " +
                  std::to_string(static_cast<long>(zoneTable[position].zonenwert)) +
                  " is named as tributary twice: " + tributaryItem[position] + " and " + item,
              errorcode::kRoutingSubbasin);
    tributaryItem[position] = item;
    routingTarget[1][position] = outlet;
}

// Fills one element from one joined block. Each kind of item has its own scan, so OL, SUMTRIB and
// ZL items may be mixed in the text, but channel numbers follow the scans: OL, SUMTRIB, ZL, AL,
// SP. With 2 OL and 1 of each other kind, the SUMTRIB is channel 3 and the SP channel 6, wherever
// they are written.
void abflussmodellklasse::parseBlock(int k, const std::string& text) {
    using routingdesc::DescriptionText;
    const BlockCounts counts{countOL(text), countSUMTRIB(text), countAmpersands(text),
                             countZL(text), countAL(text),      countSP(text)};
    blockCounts = counts;
    const std::string where = "routing description " + std::to_string(k);

    DescriptionText reader(text);
    reader.skipPast("TG");
    long tg = 0;
    if (!reader.readInt(tg))
        fatal("FATAL: " + where + ": its TG item has no code", errorcode::kRoutingDescriptionEnd);
    if (!isSubbasin(tg))
        fatal("FATAL: there is no subbasin with code " + std::to_string(tg),
              errorcode::kRoutingSubbasin);
    const int tgCode = static_cast<int>(tg);
    const int pTG = zoneIndex[tgCode];
    double tgValues[2] = {0, 0};
    {
        // Ends the search at the next keyword, so that a TG item short of values cannot take them
        // from the item behind it.
        const size_t limit = routingdesc::nextKeyword(text, reader.position());
        for (double& value : tgValues)
            if (!reader.readValueAfterEquals(value, limit))
                fatal("FATAL: " + where + " (TG " + std::to_string(tgCode) +
                          "): the TG item has fewer than two \"=\" values",
                      errorcode::kRoutingDescriptionEnd);
    }

    ElementSetup setup;
    setup.counts = counts;
    setup.tgCode = tgCode;
    setup.elementArea = tgValues[0];
    setup.elementFactor = tgValues[1];
    setup.dt = timeInterval;
    setup.nsub = zoneCount;
    setup.abfrel = abfrel;
    setup.tracerCount = tracerCount;
    setup.tracerTable = tracerTable;
    setup.lakeFlag = lakeFlag;
    setup.readGridValue = readGridValue;
    ModelSetup model;
    model.diag = diag;
    model.controlFilePath = controlFilePath;
    model.gridTable = gridTable;
    model.zoneTable = zoneTable;
    model.zoneIndex = zoneIndex;
    model.zoneCount = zoneCount;
    model.maxZoneCode = maxZoneCode;
    model.validColumns = validColumns;
    model.ncols = ncols;
    model.nrows = nrows;
    model.firstRow = firstRow;
    model.lastRow = lastRow;
    model.xll = xll;
    model.yll = yll;
    model.cellsize = cellsize;
    model.nodata = nodata;
    model.startDate = startDate;
    model.inputDirectory = inputDirectory;
    model.outputDirectory = outputDirectory;
    int status = 0;
    // The element has to be in the list before the scans below, because readChannelValues looks it
    // up by k.
    elements.push_back(std::make_unique<routingclass>(status, model, setup));
    if (status != 0) throwCode(status);
    routingclass& element = *elements.back();
    routingTarget[2][pTG] = k;

    // Puts a position in the first free place behind the tributaries of this and earlier blocks
    // and returns that place, so that SUMTRIB can set its merged codes directly behind. With
    // places 1 and 2 taken, the next one goes to 3.
    auto append = [&](int position) {
        int j = 1;
        while (routingTarget[0][j] > 0) ++j;
        routingTarget[0][j] = position;
        return j;
    };
    const std::string tributaryText = " for no subbasin (according to zones)";
    auto ownCode = [&](int channel, long code) {
        return "FATAL: subbasin " + std::to_string(tgCode) + ": code of tributary " +
               std::to_string(channel) + " (" + std::to_string(code) +
               ") is equal to subbasin code!\nIt is not allowed to rout the outflow of a "
               "subbasin back into \nthe same subbasin. Use a reservoir instead.";
    };

    int channel = 0;
    double values[10];
    // OL items, from behind the TG values on.
    for (size_t position = reader.position();;) {
        DescriptionText ol(text, position);
        if (!ol.skipPast("OL")) break;
        // sumtribList is shared by the channels; without this reset an OL would pass on the codes
        // of an earlier SUMTRIB.
        sumtribList[0] = 0;
        ++channel;
        long code = 0;
        if (!ol.readInt(code))
            fatal("FATAL: " + where + ": OL " + std::to_string(channel) + " has no code",
                  errorcode::kRoutingDescriptionEnd);
        if (!isSubbasin(code))
            fatal("FATAL: there cant be a tributary with code " + std::to_string(code) +
                      tributaryText + "\n",
                  errorcode::kRoutingSubbasin);
        if (code == tgCode) fatal(ownCode(channel, code) + "\n", errorcode::kRoutingSubbasin);
        position = ol.position();
        readChannelValues(text, position, k, "OL", channel, values);
        element.setChannelParameters(channel, static_cast<int>(code), sumtribList, nsubint,
                                     observedMode, values, qmin, qmax, intervals);
        const int p = zoneIndex[code];
        addTributary(p, pTG, itemName("OL", code, channel, k, tgCode));
        append(p);
    }

    // SUMTRIB items, from the start of the text.
    for (size_t position = 0;;) {
        DescriptionText sum(text, position);
        if (!sum.skipPast("SUMTRIB")) break;
        sumtribList[0] = 0;
        ++channel;
        long code = 0;
        if (!sum.readInt(code))
            fatal("FATAL: " + where + ": SUMTRIB " + std::to_string(channel) + " has no code",
                  errorcode::kRoutingDescriptionEnd);
        if (!isSubbasin(code))
            fatal("FATAL: there cant be a tributary with code " + std::to_string(code) +
                      tributaryText,
                  errorcode::kRoutingSubbasin);
        if (code == tgCode) fatal(ownCode(channel, code), errorcode::kRoutingSubbasin);
        const std::string item = itemName("SUMTRIB", code, channel, k, tgCode);
        const int p1 = zoneIndex[code];
        addTributary(p1, pTG, item);
        const int j = append(p1);

        position = sum.position();
        // Stops at whichever of the three characters comes first, not at the string as a whole. In
        // "12&13&14 (" the code 12 is already read, so list becomes "&13&14".
        const size_t end = text.find_first_of(" (k", position);
        std::string list =
            text.substr(position, end == std::string::npos ? std::string::npos : end - position);
        // Each turn drops the text up to and including the next "&" and reads the code behind it.
        // "&13&14" becomes "13&14" and then "14", which leaves 2, 13, 14 in sumtribList: the count
        // first, then the codes.
        for (size_t amp = list.find('&'); amp != std::string::npos; amp = list.find('&')) {
            list.erase(0, amp + 1);
            long merged = 0;
            DescriptionText codeText(list);
            if (!codeText.readInt(merged))
                fatal("FATAL: " + where + ": SUMTRIB " + std::to_string(channel) +
                          " has no code behind \"&\"",
                      errorcode::kRoutingDescriptionEnd);
            const int m = sumtribList[0] + 1;
            if (m > kMaxSumtribCodes)
                fatal("FATAL: " + where + ": SUMTRIB " + std::to_string(channel) +
                          " holds more than " + std::to_string(kMaxSumtribCodes) +
                          " codes behind \"&\"",
                      errorcode::kRoutingSubbasin);
            if (!isSubbasin(merged))
                fatal("FATAL: there cant be a tributary with code " + std::to_string(merged) +
                          tributaryText,
                      errorcode::kRoutingSubbasin);
            // A merged code equal to the TG code is not compared here. The subbasin then becomes
            // its own outlet, and checkCycles reports it as a cycle of one.
            const int p = zoneIndex[merged];
            addTributary(p, pTG, item);
            // Needs no search: append returned the first empty place, and the places behind it are
            // empty as well.
            routingTarget[0][j + m] = p;
            sumtribList[m] = static_cast<int>(merged);
            sumtribList[0] = m;
        }
        readChannelValues(text, position, k, "SUMTRIB", channel, values);
        element.setChannelParameters(channel, static_cast<int>(code), sumtribList, nsubint,
                                     observedMode, values, qmin, qmax, intervals);
    }

    // Inflows, from the start of the text.
    usedInflows.clear();
    for (size_t position = 0;;) {
        DescriptionText zl(text, position);
        if (!zl.skipPast("ZL")) break;
        sumtribList[0] = 0;
        ++channel;
        long n = 0;
        if (!zl.readInt(n))
            fatal("FATAL: " + where + ": ZL " + std::to_string(channel) + " has no number",
                  errorcode::kRoutingDescriptionEnd);
        // nZL is the total over all descriptions, so the numbers run through the whole basin,
        // while usedInflows finds repeats within this block only.
        if (n > nZL)
            fatal(
                "FATAL: there is/are only " + std::to_string(nZL) +
                    " inflow(s) for the entire basin,\n but the codes ranges from 1 to at least " +
                    std::to_string(n) + "! in " + name,
                errorcode::kRoutingInflow);
        if (n < 1)
            fatal("FATAL: " + where + " (TG " + std::to_string(tgCode) + "): inflow number " +
                      std::to_string(n) + " of ZL " + std::to_string(channel) +
                      " is below 1 (inflows are numbered from 1 to " + std::to_string(nZL) + ")",
                  errorcode::kRoutingInflow);
        for (int used : usedInflows)
            if (used == n)
                fatal("FATAL: " + where + " (TG " + std::to_string(tgCode) + "): inflow number " +
                          std::to_string(n) + " is used by two ZL items",
                      errorcode::kRoutingInflow);
        std::string mode;
        // The mode decides what has to follow: a discharge for "constant", a file name, start row
        // and column in this order for "extern", nothing more for "intern". The ten channel values
        // come after these.
        zl.readWordAfterEquals(mode, text.size());
        int modeCode = 0;
        std::string file;
        double constant = 0, row = 0, column = 0;
        auto missing = [&](const char* what) {
            fatal("FATAL: " + where + " (TG " + std::to_string(tgCode) + "): inflow ZL " +
                      std::to_string(n) + " (" + mode + ") has no " + what,
                  errorcode::kRoutingDescriptionEnd);
        };
        if (mode == "constant") {
            modeCode = kInflowConstant;
            if (!zl.readNumber(constant)) missing("discharge");
        } else if (mode == "extern") {
            modeCode = kInflowExtern;
            if (!zl.readWord(file)) missing("file name");
            if (!zl.readNumber(row)) missing("start row");
            if (!zl.readNumber(column)) missing("column");
        } else if (mode == "intern") {
            modeCode = kInflowIntern;
        } else {
            fatal("FATAL: the modus \"" + mode + "\" is not supported for inflow " +
                      std::to_string(n),
                  errorcode::kRoutingInflow);
        }
        usedInflows.push_back(static_cast<int>(n));
        // row and column were read as floating point numbers and lose any fraction here. What a
        // mode does not use is passed as 0 or as an empty name.
        element.initInflow(channel, static_cast<int>(n), modeCode, file, static_cast<long>(row),
                           constant, static_cast<int>(column), startDate.year, startDate.month,
                           startDate.day, startDate.hour);
        position = zl.position();
        readChannelValues(text, position, k, "ZL", channel, values);
        // The inflow number stands in the place of the subbasin code. An inflow is no tributary,
        // so routingTarget is left alone.
        element.setChannelParameters(channel, static_cast<int>(n), sumtribList, nsubint,
                                     observedMode, values, qmin, qmax, intervals);
    }

    // Abstractions, then reservoirs, each kind read on from where its previous item ended.
    const int y = static_cast<int>(startDate.year), mo = static_cast<int>(startDate.month),
              d = static_cast<int>(startDate.day), h = static_cast<int>(startDate.hour);
    DescriptionText al(text);
    for (int a = 0; a < counts.nAL; ++a)
        element.SetAblaufModus(++channel, al, nsubint, y, mo, d, h);
    DescriptionText sp(text);
    for (int r = 0; r < counts.nSP; ++r) element.SetSpeicherParams(++channel, sp, nsubint);
}

// Follows the single outlet of each subbasin downstream. A walk ends at outlet 0, at a subbasin
// finished by an earlier walk, or at one of its own, and only the last case is a cycle. Finished
// subbasins are not walked again, so the work grows only in step with their number.
void abflussmodellklasse::checkCycles() {
    const int nsub = zoneCount;
    std::vector<char> state(static_cast<size_t>(nsub) + 1, 0);  // 1 on the walk, 2 done
    std::vector<int> walk;
    for (int start = 1; start <= nsub; ++start) {
        walk.clear();
        int j = start;
        while (j != 0 && state[j] == 0) {
            state[j] = 1;
            walk.push_back(j);
            j = routingTarget[1][j];
        }
        if (j != 0 && state[j] == 1) {
            std::string cycle;
            // Leaves out the part that leads into the cycle: for 3 -> 5 -> 8 -> 5 the walk is 3,
            // 5, 8 and the message shows 5 -> 8 -> 5.
            size_t from = 0;
            while (walk[from] != j) ++from;
            for (size_t i = from; i < walk.size(); ++i)
                cycle += std::to_string(static_cast<long>(zoneTable[walk[i]].zonenwert)) + " -> ";
            cycle += std::to_string(static_cast<long>(zoneTable[j].zonenwert));
            fatal("FATAL: the routing descriptions route subbasins in a cycle: " + cycle,
                  errorcode::kRoutingSubbasin);
        }
        for (int p : walk) state[p] = 2;
    }
}

void abflussmodellklasse::createStatistics() {
    int status = 0;
    routedStatistics = std::make_unique<routstatistic>(
        status, diag, nullptr, 1, 1, &zoneTable, abfrel[0], zoneCount, qstatCode, 5, qstatFileName,
        outputDirectory, outputCount, outputCodes);
    // Two lines are passed over before the unit is read, so a line added ahead of it in the
    // control file needs another skip here.
    findSection("[output_interval]", true);
    std::string skipped;
    readRestOfLine(controlFile, skipped);
    readRestOfLine(controlFile, skipped);
    readValue(controlFile, dischargeUnit, "unit of routed discharge in [output_interval]",
              lineBuffer);
    if (status != 0) throwCode(status);
    const char* text = dischargeUnit == 0   ? "routed discharge [mm per subbasin] "
                       : dischargeUnit == 1 ? "routed discharge [ m3 per sec ] "
                                            : "routed discharge (unknown measure)";
    referenceEntry =
        routedStatistics->writeHeader(text, name, couplingReferences, couplingReferenceCount);
}

// Loads the observed discharge and fills the window around the start date. A file that cannot be
// opened only turns the comparison off; observedTable then stays with its status, which
// deleteModule checks before it writes the goodness of fit. A format error is fatal.
void abflussmodellklasse::loadObserved() {
    observedTable = std::make_unique<TimeSeriesTable>(observedFileName, 0, kObservedBuffer);
    TimeSeriesTable& table = *observedTable;
    if (table.status == TimeSeriesTable::kCannotOpen) {
        *diag << "INFO: error opening " << observedFileName
              << "\nRouting will be done without comparison to observed discharge data!"
              << "[end-entry]";
        observedEndCounter = 10;
        return;
    }
    if (table.status == TimeSeriesTable::kFormatError)
        fatal("FATAL: error analysing or reading " + observedFileName + " at row " +
                  std::to_string(table.current) +
                  " or before \n(e.g. due to wrong formatting or wrong number of columns or start "
                  "date not found)",
              errorcode::kObservedDischarge);

    observedColumns = static_cast<int>(table.columnCount);
    // A column beyond the last one of the file falls back to 0, the same as a subbasin without a
    // descriptor.
    for (int& column : columnMap)
        if (column > observedColumns) column = 0;
    // Columns count from 1 in the window and from 0 in table.value, hence the extra place per row.
    // The row pointers go into observedStore, which must keep its size while they are used.
    const size_t width = static_cast<size_t>(observedColumns) + 1;
    observedStore.assign(kWindowRows * width, 0.0);
    observedWindow.assign(kWindowRows, nullptr);
    for (int r = 0; r < kWindowRows; ++r) observedWindow[r] = observedStore.data() + r * width;
    observedEndCounter = 0;
    observedDate = ModelDate{};

    auto readDate = [&] {
        int year = 0, month = 0, day = 0, hour = 0;
        table.rowDate(year, month, day, hour);
        observedDate = ModelDate{hour, day, month, year};
        // Short years count from 1900: 97 becomes 1997, while 1997 stays. Otherwise such a row
        // could not match a startDate with a full year.
        if (observedDate.year <= 999) observedDate.year += 1900;
    };
    table.setRow(-1);
    for (;;) {
        table.next();
        if (table.status == TimeSeriesTable::kPastLastRow) {
            ++observedEndCounter;
            break;
        }
        readDate();
        if (observedDate == startDate) break;
    }
    // Values are read before the step, so row 10 gets the start date and row 20 the tenth row
    // after it. The table and observedDate then stand one row further on. observedEndCounter grows
    // with each window row read past the end.
    for (int r = 10; r < kWindowRows; ++r) {
        for (int l = 1; l <= observedColumns; ++l) observedWindow[r][l] = table.value(l - 1);
        if (table.status == TimeSeriesTable::kPastLastRow) ++observedEndCounter;
        table.next();
        readDate();
    }
    // There is nothing to read for the time before the start, so these rows repeat the first one.
    for (int r = 0; r < 10; ++r)
        std::copy(observedWindow[10], observedWindow[10] + width, observedWindow[r]);
}

int abflussmodellklasse::countSubstring(const std::string& text, const std::string& pattern) {
    return routingdesc::countSubstring(text, pattern);
}

int** abflussmodellklasse::getRoutingTarget() { return flowControl == 0 ? nullptr : routingTarget; }
double** abflussmodellklasse::getAbfrel() { return flowControl == 0 ? nullptr : abfrel; }
double** abflussmodellklasse::getMaxirrig() {
    return flowControl == 0 || maxirrig.empty() ? nullptr : maxirrig.data();
}
double** abflussmodellklasse::getMaxirrigFromReservoirs() {
    return flowControl == 0 || maxirrigFromReservoirs.empty() ? nullptr
                                                              : maxirrigFromReservoirs.data();
}

// Without a lake_codes grid lakes are off and readGridValue keeps the soil start mode from
// construct. With hruMode set, both values become 0 whatever the section says. Otherwise the
// section's parameter decides, and readgrids is read only when that is not 0.
void abflussmodellklasse::readLakeModel(const std::string& sectionName) {
    lakeFlag = 0;
    if (findGrid("lake_codes", false) <= 0) {
        *diag << "INFO: no LAKE-grid was found in " << name << "\n"
              << "Lake modelling is switched off for " << name << ".\n"
              << "[end-entry]";
        return;
    }
    findSection(sectionName, true);
    readValue(controlFile, lakeFlag, "flow control parameter for " + sectionName, lineBuffer);
    if (hruMode != 0) {
        lakeFlag = 0;
        readGridValue = 0;
    } else if (lakeFlag != 0) {
        std::string skipped;
        for (int i = 0; i < 3; ++i) readRestOfLine(controlFile, skipped);
        readValue(controlFile, readGridValue, "readgrids for " + sectionName, lineBuffer);
    } else {
        readGridValue = 0;
    }
}

// Reports failures through status instead of throwing, and construct turns them into an error.
// Tracers count from 1, in table as in moduleTracers. nsubint has to be known before, as the decay
// divides by it.
void abflussmodellklasse::initTracers(int& status, int count, tracerentry* table,
                                      statisticview* references, int referenceCount) {
    status = 0;
    try {
        tracerCount = count;
        tracerTable = table;
        if (flowControl == 0 || count < 1) return;
        moduleTracers.clear();
        // Sized once before the loop, because the statistics objects get the address of each
        // tracer's zones member, which a later resize could move.
        moduleTracers.resize(static_cast<size_t>(count) + 1);
        subintervalDecay.assign(static_cast<size_t>(count) + 1, 1.0);
        for (int i = 1; i <= count; ++i) {
            tracerentry& entry = table[i];
            moduletracer& tracer = moduleTracers[i];
            if (entry.radioactive == 1) {
                // The constant is 1 / ln 2, so one half remains after one half time: timeInterval
                // 1440 gives 1440 / 60 / 24 = 1, and with half_time 1 the factor is exp(-1 /
                // 1.4427) = 0.5. A half time of 0 or less gives 0 and avoids the division.
                const double halfTime = entry.half_time;
                tracer.decayFactor =
                    halfTime > 0 ? std::exp(-(timeInterval / 60 / 24) / (halfTime * 1.442695041111))
                                 : 0;
                subintervalDecay[i] = halfTime > 0 ? std::exp(-(timeInterval / nsubint / 60 / 24) /
                                                              (1.442695041111 * halfTime))
                                                   : 0;
                entry.routingDecayFactor = subintervalDecay[i];
            }
            // Each tracer has zone records of its own, so its statistics do not share them with
            // zoneTable; only zonenwert, rel and RelCellSum are taken over.
            tracer.zoneStore.assign(static_cast<size_t>(zoneCount) + 1, zonerecord{});
            for (int z = 0; z <= zoneCount; ++z) {
                tracer.zoneStore[z].zonenwert = zoneTable[z].zonenwert;
                tracer.zoneStore[z].rel = zoneTable[z].rel;
                tracer.zoneStore[z].RelCellSum = zoneTable[z].RelCellSum;
            }
            tracer.zones = tracer.zoneStore.data();
            tracer.statisticsFileName =
                tracerFileName(entry.path, entry.name, "routing_model", entry.statext);
            int statisticsStatus = 0;
            tracer.statistics = std::make_unique<zonalstatistic>(
                statisticsStatus, diag, nullptr, 1, 1, &tracer.zones, zoneCount, entry.statcode, 99,
                tracer.statisticsFileName, outputDirectory, outputCount, outputCodes);
            if (statisticsStatus != 0) {
                status = statisticsStatus;
                return;
            }
            char header[300];
            std::snprintf(header, sizeof header, "tracer concentration for tracer %d (%s) ", i,
                          entry.name.c_str());
            tracer.statistics->writeHeader(header, name, references, referenceCount);
        }
    } catch (...) {
        status = caughtCode();
    }
}

void abflussmodellklasse::clearTracers() {
    // The routing's tracers have statistics only; the base releases what exists.
    teilmodellklasse::clearTracers();
    moduleTracers.clear();
}

// The order matters: the storage content is written while the elements still exist, and the
// goodness of fit needs the sums, the observed table and the routed statistics, which are cleared
// further down.
void abflussmodellklasse::deleteModule() {
    if (flowControl > 0) {
        if (initialised) writeStorageContent();
        stateFileName.clear();
        clearTracers();
        if (initialised && observedTable && observedTable->status != TimeSeriesTable::kCannotOpen &&
            processNumber == 0 && routedStatistics) {
            const double* linear[routstatistic::kShiftCount];
            const double* logarithmic[routstatistic::kShiftCount];
            for (int k = 0; k < routstatistic::kShiftCount; ++k) {
                linear[k] = linearSums[k].data();
                logarithmic[k] = logarithmicSums[k].data();
            }
            routedStatistics->writeGoodnessOfFit(linear, logarithmic);
        }
        if (observedTable) {
            observedTable->clear();
            observedTable.reset();
        }
        if (routedStatistics) {
            routedStatistics->freeMemory();
            routedStatistics.reset();
        }
        for (auto& element : elements)
            if (element) element->deleteModule();
        elements.clear();

        subintervalFlow.clear();
        stepFlow.clear();
        translationStore.clear();
        for (int k = 0; k < routstatistic::kShiftCount; ++k) {
            linearSums[k].clear();
            logarithmicSums[k].clear();
        }
        qstatFileName.clear();
        observedFileName.clear();
        observedWindow.clear();
        observedStore.clear();
        columnMap.clear();
        for (int i = 0; i < 3; ++i) {
            routingTargetStore[i].clear();
            // Without this the pointers would still point into the cleared stores.
            routingTarget[i] = nullptr;
        }
        for (int i = 0; i < 2; ++i) {
            abfrelStore[i].clear();
            abfrel[i] = nullptr;
        }
        sumtribList[0] = 0;
        maxirrig.clear();
        maxirrigFromReservoirs.clear();
        maxirrigStore.clear();
        maxirrigFromReservoirsStore.clear();
        subbasinWork.clear();
    }
    // Outside the block above, as it depends on the registered position and not on flowControl.
    // The grid is freed before its matrix is released, and setting the position to 0 keeps a
    // second call from freeing the slot again.
    if (precOnLakesPosition > 0 && processNumber == 0) {
        freeGrid(precOnLakesPosition);
        precOnLakesPosition = 0;
        precOnLakes.reset();
    }
    modelobject::deleteModule();
}
