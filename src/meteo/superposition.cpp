// Regional superposition: the section, the entity blocks and the weighted sums.
#include "meteo/superposition.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/freegrid.h"
#include "core/korvoerror.h"

namespace {

// Splits on line breaks, tabs, blanks, semicolons and commas and keeps the first piece, so a name
// or number ends at the first of these. Text without any piece gives an empty string, which
// readOutputKeys() takes as a missing value.
std::string firstWord(const std::string& text) {
    std::vector<std::string> words;
    splitString(text, "\n\t ;,", words);
    return words.empty() ? std::string() : words.front();
}

// An integer of the section as strtol reads it (0 when the text holds none); one beyond
// the int range is an error naming the key and the section.
int intOf(diagstream& diag, const std::string& text, const std::string& key,
          const std::string& section) {
    char* end = nullptr;
    int value = 0;
    // A number that fits returns here. After a failure, end tells the two remaining cases apart:
    // still at the start of the text means no number was read and counts as 0, further on means
    // digits were read but do not fit an int.
    if (readIntPrefix(text.c_str(), &end, value)) return value;
    if (end == text.c_str()) return 0;
    diag << "FATAL: error in control file, " << key << " in [" << section
         << "]: " << firstWord(text) << " lies beyond the int range"
         << "[end-entry]";
    throwCode(errorcode::kControlFileValue);
}

}  // namespace

cSuperposition::cSuperposition(RegionalSuperposition& owner, const std::string& text)
    : owner_(owner) {
    regionCount_ = owner.regressionRegions.regionCount;
    rankOfCode_ = owner.regressionRegions.regionIndex;
    maxRegionCode_ = owner.regressionRegions.maxRegionCode;
    // Inverse of the code-to-rank table, with entry 0 unused. If the region grid holds codes 3, 7
    // and 12, rankOfCode_ maps them to 1, 2 and 3, and codeOfRank_ becomes {0, 3, 7, 12}. Without
    // a rank table the entries stay 0.
    codeOfRank_.assign(static_cast<size_t>(regionCount_) + 1, 0);
    for (int c = 1; rankOfCode_ && c <= maxRegionCode_; ++c)
        if (rankOfCode_[c] >= 1 && rankOfCode_[c] <= regionCount_) codeOfRank_[rankOfCode_[c]] = c;

    // The name is the first word before the first "{". It stays empty when nothing but white space
    // precedes the brace. Without a brace the body is empty, and the key checks below then refuse
    // the block.
    const size_t start = text.find_first_not_of(" \t\r\n");
    const size_t brace = text.find('{');
    if (start != std::string::npos && brace != std::string::npos && start < brace)
        name = firstWord(text.substr(start, brace - start));
    body = brace == std::string::npos ? std::string() : text.substr(brace + 1);

    // Without an MPIRegions grid the pointer stays null, and createOutputGrid() and compute() then
    // handle the cells without a process check.
    const int regions = owner.findGrid("MPIRegions", false);
    const int helper = owner.findGrid("MPIHelper", false);
    mpiRegions_ = regions > 0 ? (*owner.gridTable)[regions].data : nullptr;
    mpiHelper_ = helper > 0 ? (*owner.gridTable)[helper].data : nullptr;

    // The order matters: the output keys are searched only behind the last weights value, and the
    // input text is checked completely before the output grid is claimed, so an error in the block
    // is thrown while this entity has nothing to give back.
    const size_t afterLastWeights = readTriples();
    checkWeightSums();
    readOutputKeys(afterLastWeights);
    createOutputGrid();
    try {
        // By now the output grid is registered in the owner's table. The destructor does not run
        // for an object whose constructor throws, and it releases nothing anyway, so the grid has
        // to be given back here before the error is passed on.
        createStatistics();
    } catch (...) {
        release();
        throw;
    }
    findRegionLayers();
}

// The output grid and its grid-table entry are released by release() (the owner's
// tear-down); the grid table may be gone by the time an entity is destroyed.
cSuperposition::~cSuperposition() = default;

// Plain substring search. For "regions1 = 3 7;" with skip 1 the key is at 0, the search for "="
// starts at 8 and finds it at 9, the ";" is at 14, and the value is " 3 7". With skip 1 at least
// one character must stand between key and "=". A missing ";" extends the value to the end of the
// body. When npos is returned, value and end are left unchanged.
size_t cSuperposition::findValue(const std::string& key, size_t from, size_t skip,
                                 std::string& value, size_t& end) const {
    const size_t at = body.find(key, from);
    if (at == std::string::npos) return std::string::npos;
    const size_t equals = body.find('=', at + key.size() + skip);
    if (equals == std::string::npos) return std::string::npos;
    const size_t semicolon = body.find(';', equals + 1);
    end = semicolon == std::string::npos ? body.size() : semicolon;
    value = body.substr(equals + 1, end - equals - 1);
    return at;
}

void cSuperposition::regionsError(const std::string& grid, const std::string& text, int code) {
    *owner_.diag << "\nerror reading regions in " << owner_.name << " entity: " << name
                 << ", inputgrid " << grid << text << "[end-entry]";
    throwCode(code);
}

// Each round looks for the next "entityinputgrid" behind the weights of the previous one, then for
// its regions and its weights, in that order. The loop ends when no further input grid is found;
// with no input at all the returned position is 0.
size_t cSuperposition::readTriples() {
    size_t from = 0;
    for (;;) {
        std::string value;
        size_t end = 0;
        if (findValue("entityinputgrid", from, 0, value, end) == std::string::npos) break;
        InputTriple triple;
        triple.gridName = firstWord(value);
        triple.index = owner_.getGridIndex(triple.gridName);
        triple.data = (*owner_.gridTable)[triple.index].data;

        std::string regionText, weightText;
        size_t regionsEnd = end, weightsEnd = end;
        if (findValue("regions", end, 1, regionText, regionsEnd) == std::string::npos)
            regionsEnd = end;
        std::vector<std::string> items;
        splitString(regionText, "\n\t ;,", items);
        for (const std::string& item : items)
            triple.regions.push_back(
                intOf(*owner_.diag, item, "regions of entity " + name, owner_.name));
        const int count = static_cast<int>(triple.regions.size());
        if (count != regionCount_)
            regionsError(triple.gridName,
                         "\nThe number of regions here (" + std::to_string(count) +
                             ") does not equal the number of\nregions in the regiongrid (" +
                             std::to_string(regionCount_) + ")\n",
                         134);
        // The list must repeat the region codes in rank order, because the weights are later
        // addressed by rank alone. With codes 3, 7 and 12, the list "3 12 7" fails at position 2:
        // 12 has a rank, so the message names 7 as the expected value. A code such as 5 has rank 0
        // and gets the second message.
        for (int p = 1; p <= count; ++p) {
            const int code = triple.regions[static_cast<size_t>(p - 1)];
            if (code == codeOfRank_[static_cast<size_t>(p)]) continue;
            std::string text = "\nregion on position " + std::to_string(p);
            if (rankOf(code) > 0)
                text += " in the region list should have value " +
                        std::to_string(codeOfRank_[static_cast<size_t>(p)]) + "\nbut was read as " +
                        std::to_string(code) +
                        "\nAll regions must be listet in ascending order here\n";
            else
                text += " was read as " + std::to_string(code) +
                        "\nThere is now region with this code in the region grid\n"
                        "\nOnly the region codes from the region grid must be listet in "
                        "ascending order here\n";
            regionsError(triple.gridName,
                         text +
                             "regardless of their actual weight for this superposition "
                             "instance\n",
                         134);
        }

        if (findValue("weights", regionsEnd, 1, weightText, weightsEnd) == std::string::npos)
            weightsEnd = regionsEnd;
        items.clear();
        splitString(weightText, "\n\t ;,", items);
        // The leading 0.0 shifts the list so that weights[rank] fits ranks starting at 1. An item
        // that does not begin with a number is read as 0.
        triple.weights.assign(1, 0.0);
        for (const std::string& item : items)
            triple.weights.push_back(std::strtod(item.c_str(), nullptr));
        const int weightCount = static_cast<int>(items.size());
        // After this check weights has regionCount_ + 1 entries, which checkWeightSums() and
        // compute() rely on when they index it by rank without a range test.
        if (weightCount != regionCount_) {
            *owner_.diag << "\nerror reading weights for regions in " << owner_.name
                         << " entity: " << name << ", inputgrid " << triple.gridName
                         << "\nThe number of regions (" << regionCount_
                         << ") does not equal the number of weights (" << weightCount << ")\n"
                         << "[end-entry]";
            throwCode(errorcode::kSuperpositionWeights);
        }
        inputs.push_back(std::move(triple));
        from = weightsEnd;
    }
    return from;
}

// Sums over the inputs for one region at a time, not over the regions of one input. Two inputs
// with weights 0.7 0.2 and 0.3 0.8 give 1.0 for both regions and pass. Three weights of 0.33 give
// 0.99 and fail, whereas 0.33333 gives 0.99999 and lies within the tolerance. An entity without
// inputs has the sum 0 and fails at the first region.
void cSuperposition::checkWeightSums() {
    for (int r = 1; r <= regionCount_; ++r) {
        double sum = 0;
        for (const InputTriple& t : inputs) sum += t.weights[static_cast<size_t>(r)];
        if (std::fabs(sum - 1) > 0.0001) {
            *owner_.diag << "\nerror reading weights for regions in " << owner_.name
                         << "\nentity: " << name << "\nregion " << r
                         << ": The sum of all weights is not 1.0 but " << sum << " \n"
                         << "[end-entry]";
            throwCode(errorcode::kSuperpositionWeights);
        }
    }
}

void cSuperposition::readOutputKeys(size_t from) {
    // Each key is searched from the same position, so the four output keys may stand in any order
    // behind the last weights.
    auto value = [&](const char* key) {
        std::string text;
        size_t end = 0;
        if (findValue(key, from, 1, text, end) == std::string::npos || firstWord(text).empty()) {
            // Without the key the entity would have no output: refuse the block.
            *owner_.diag << "FATAL: error in control file, " << key << " of entity " << name
                         << " in [" << owner_.name << "]; not found!"
                         << "[end-entry]";
            throwCode(errorcode::kControlFileValue);
        }
        return firstWord(text);
    };
    outputFileName = value("outputgrid");
    writeCode = intOf(*owner_.diag, value("writecode"), "writecode of entity " + name, owner_.name);
    statisticsFileName = value("outputtable");
    // A longer file name is cut to 1199 characters without a message.
    if (statisticsFileName.size() > 1199) statisticsFileName.resize(1199);
    statCode = intOf(*owner_.diag, value("statcode"), "statcode of entity " + name, owner_.name);
}

void cSuperposition::createOutputGrid() {
    GridTable& table = *owner_.gridTable;
    const int position = claimFreeGrid(table, *owner_.diag,
                                       "no free grid anymore, allowed number of grids is ", "!");
    const Matrix zones = owner_.zoneGrid;
    output = owner_.matrix(owner_.firstRow, owner_.lastRow, 1, owner_.ncols, owner_.nrows);
    for (int row = owner_.firstRow; row <= owner_.lastRow; ++row)
        for (int col = 1; col <= owner_.ncols; ++col) {
            // compute() skips cells whose zone is nodata, so the nodata value written here is what
            // such cells keep for the whole run.
            if (zones[row][col] == owner_.nodata)
                output[row][col] = owner_.nodata;
            else if (!mpiRegions_ || mpiRegions_[row][col] == processNumber_)
                output[row][col] = 0;
        }
    owner_.registerGrid(position, outputFileName, output, nullptr, 1, name, writeCode,
                        owner_.firstRow, owner_.lastRow);
    // writeOutput() and release() address the grid-table entry through this index.
    outputIndex = position;
}

void cSuperposition::createStatistics() {
    // The statistics object works on the entity's own zone table, of which only three fields are
    // taken over from the owner; the others keep their initial values. It receives the address of
    // zoneCopyTable_, so neither that pointer nor the vector may be moved or resized while
    // statistics_ exists.
    zoneCopy_.assign(static_cast<size_t>(owner_.zoneCount) + 1, zonerecord{});
    for (int i = 0; owner_.zoneTable && i <= owner_.zoneCount; ++i) {
        zoneCopy_[static_cast<size_t>(i)].zonenwert = owner_.zoneTable[i].zonenwert;
        zoneCopy_[static_cast<size_t>(i)].rel = owner_.zoneTable[i].rel;
        zoneCopy_[static_cast<size_t>(i)].RelCellSum = owner_.zoneTable[i].RelCellSum;
    }
    zoneCopyTable_ = zoneCopy_.data();
    int status = 0;
    statistics_ = std::make_unique<zonalstatistic>(
        status, owner_.diag, owner_.relCellArea, owner_.nrows, owner_.ncols, &zoneCopyTable_,
        owner_.zoneCount, statCode, 4, statisticsFileName, owner_.outputDirectory,
        owner_.outputCount, owner_.outputCodes);
    // The constructor catches this, releases the statistics object and the output grid, and passes
    // the code on.
    if (status != 0) throwCode(status);
    statistics_->writeHeader(name, owner_.name, owner_.couplingReferences,
                             owner_.couplingReferenceCount);
}

void cSuperposition::findRegionLayers() {
    const char* regionNames[4] = {"", "regression_regions", "regression_regions2",
                                  "regression_regions3"};
    const char* weightNames[4] = {"", "regression_weights1", "regression_weights2",
                                  "regression_weights3"};
    for (int layer = 1; layer <= 3; ++layer) {
        // With two regions a cell can have no third layer, so the pointers of layer 3 stay null.
        // compute() also skips a layer when just one of its two grids was found.
        if (layer > regionCount_) break;
        const int r = owner_.findGrid(regionNames[layer], false);
        const int w = owner_.findGrid(weightNames[layer], false);
        regions_[layer] = r > 0 ? (*owner_.gridTable)[r].data : nullptr;
        layerWeights_[layer] = w > 0 ? (*owner_.gridTable)[w].data : nullptr;
    }
}

// For each layer of a cell, the inputs are summed with the weights of that layer's region, and the
// sum is scaled by the layer weight. Inputs 10 and 20 with weights 0.6 and 0.4 in the first region
// give 14, with 0.2 and 0.8 in the second 18; layer weights 0.75 and 0.25 then give 10.5 + 4.5 =
// 15. The sums reset here are those writeOutput() fills afterwards.
void cSuperposition::compute(long hour, long day, long month, long year) {
    date = ModelDate{hour, day, month, year};
    if (statistics_) statistics_->resetSums();
    const Matrix zones = owner_.zoneGrid;
    const double nodata = owner_.nodata;
    const int layers = regionCount_ > 2 ? 3 : (regionCount_ > 1 ? 2 : 1);
#pragma omp parallel for schedule(runtime)
    // Rows can run in parallel because out is local to the cell, each iteration writes only its
    // own output row, and the inputs, weights and region grids are only read.
    for (int row = owner_.firstRow; row <= owner_.lastRow; ++row) {
        const ColumnRange range = owner_.validColumns[row];
        for (int col = range.first; col <= range.last; ++col) {
            if (zones[row][col] == nodata) continue;
            if (mpiRegions_ && mpiRegions_[row][col] != processNumber_) continue;
            double out = 0;
            for (int layer = 1; layer <= layers; ++layer) {
                if (!regions_[layer] || !layerWeights_[layer]) continue;
                const double code = regions_[layer][row][col];
                if (layer > 1 && static_cast<int>(code) <= 0) continue;
                const int rank = rankOf(code);
                // A code outside the rank table contributes nothing. A cell that finds no rank in
                // any layer therefore ends as 0, not as nodata.
                if (rank == 0) continue;
                const double layerWeight = layerWeights_[layer][row][col];
                for (const InputTriple& t : inputs)
                    out += t.data[row][col] * t.weights[static_cast<size_t>(rank)] * layerWeight;
            }
            output[row][col] = out;
        }
    }
}

// Relies on compute() having run for the same step, since it uses the output grid and the date
// stored there. The grid values must be added before storeLine() writes the line for that date.
void cSuperposition::writeOutput() {
    owner_.writeGridOutputs(outputIndex, 1, false);
    if (!statistics_) return;
    statistics_->addGridValues(output, owner_.zoneGrid, owner_.zoneIndex, owner_.validColumns,
                               owner_.firstRow, owner_.lastRow, owner_.nodata);
    statistics_->storeLine(date.year, date.month, date.day, date.hour);
}

void cSuperposition::flushStatistics() {
    if (statistics_) statistics_->writeBuffer();
}

// Can be called repeatedly, because output and statistics_ are cleared once released. It has to
// run while the owner and its grid table still exist, and the matrix must be freed with the same
// row and column bounds it was created with. The statistics go before zoneCopy_, whose table they
// were given.
void cSuperposition::release() {
    if (output) {
        owner_.freeMatrix(output, owner_.firstRow, owner_.lastRow, 1, owner_.ncols);
        owner_.freeGrid(outputIndex);
        output = nullptr;
    }
    if (statistics_) {
        statistics_->freeMemory();
        statistics_.reset();
    }
    std::vector<zonerecord>().swap(zoneCopy_);
    zoneCopyTable_ = nullptr;
}

RegionalSuperposition::RegionalSuperposition(const ModelSetup& setup,
                                             const std::string& sectionName, int& status)
    : teilmodellklasse(setup, sectionName, status, 1, true) {
    if (status != 0) throwCode(status);
    if (diag && gridTable)
        *diag << "file "
              << "superposition"
              << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    // A module that is switched off, or has no grid table, stays without entities.
    if (flowControl == 0 || gridTable == nullptr) return;
    std::string line;
    // The keyword must be in the very next line of the control file; blank or other lines are not
    // skipped.
    if (!readLine(line) || line.find("NumberOfEntities") == std::string::npos) {
        *diag << "FATAL: could not read \"NumberOfEntities\" keyword in section [" << name
              << "]\n\n"
              << "[end-entry]";
        closeControlFile();
        throwCode(errorcode::kSuperpositionEntities);
    }
    // Takes the text between "=" and the ";" behind it: "NumberOfEntities = 2;" gives " 2", read
    // as 2. Without "=" the count stays 0 and no entity is read.
    const size_t equals = line.find('=');
    const size_t semicolon = line.find(';', equals == std::string::npos ? 0 : equals);
    int count = 0;
    if (equals != std::string::npos)
        count =
            intOf(*diag,
                  line.substr(equals + 1, semicolon == std::string::npos ? std::string::npos
                                                                         : semicolon - equals - 1),
                  "NumberOfEntities", name);
    try {
        for (int e = 1; e <= count; ++e) {
            std::string block;
            // A block runs up to and including the first line with a "}" anywhere in it, so each
            // block must start on a new line. At the end of the file the block is short or empty;
            // an empty one is refused by the entity constructor because its keys are missing.
            while (readLine(line)) {
                block += line;
                block += '\n';
                if (line.find('}') != std::string::npos) break;
            }
            entities.push_back(std::make_unique<cSuperposition>(*this, block));
        }
    } catch (...) {
        closeControlFile();
        throw;
    }
    closeControlFile();
}

RegionalSuperposition::~RegionalSuperposition() = default;

// Lines longer than the buffer are joined from pieces of up to 1200 characters: 2500 characters
// and a line break arrive as 1200, 1200 and 101. The line break is removed. An empty line returns
// true with empty text; false means that nothing could be read.
bool RegionalSuperposition::readLine(std::string& line) {
    line.clear();
    if (controlFile == nullptr) return false;
    char buffer[1201];
    bool any = false;
    while (std::fgets(buffer, sizeof buffer, controlFile)) {
        any = true;
        line += buffer;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            break;
        }
    }
    return any;
}

void RegionalSuperposition::runTimeStep(long hour, long day, long month, long year) {
    currentDate = ModelDate{hour, day, month, year};
    if (flowControl == 0) return;
    for (auto& entity : entities) entity->compute(hour, day, month, year);
}

// Call after runTimeStep() of the same step, since the entities write the grid and date left by
// their compute().
void RegionalSuperposition::writeOutputs() {
    if (flowControl == 0) return;
    for (auto& entity : entities) entity->writeOutput();
}

void RegionalSuperposition::flushStatistics() {
    if (flowControl == 0) return;
    for (auto& entity : entities) entity->flushStatistics();
}

// The entities must be released before they are cleared, because their destructor frees nothing,
// and before the base class tear-down, because release() works through this object's grid table.
void RegionalSuperposition::deleteModule() {
    if (flowControl != 0)
        for (auto& entity : entities) entity->release();
    entities.clear();
    modelobject::deleteModule();
}
