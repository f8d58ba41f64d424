// The soil table reader: one-line and block entries, horizons, grain sizes and the
// recession of ksat with depth.
#include "tables/soiltable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/growingtable.h"
#include "core/korvoerror.h"
#include "core/modelobject.h"
#include "core/signals.h"
#include "tables/soiltypeentry.h"
#include "tables/tableparse.h"

namespace {

// Reads the soil types of the control file into an array whose types start at index 1. For each
// type readSoilEntry takes the next non-blank line, gathers the rest of a brace block if one
// opens, and passes the text to the block or the one-line reader. Both allocate the layers before
// filling them, and index 0 of a layer list mostly repeats layer 1. Unreadable values in a block
// travel as exceptions to readBlockEntry, while the one-line reader reports them on the spot. Each
// type is compared with the one before it, so types must be read in rising order.
constexpr std::string_view kBlankTab = " \t\r\n\f\v";

// A value that could not be read: the block reader turns it into its summary message.
struct UnreadableValue : std::invalid_argument {
    // The base class matters: the second catch in readBlockEntry takes std::invalid_argument.
    UnreadableValue() : std::invalid_argument("unreadable soil table value") {}
};

// The pieces are views into text, so text must outlive them. Runs of separators yield no empty
// pieces, and a blank text yields an empty list.
std::vector<std::string_view> tokens(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while ((pos = text.find_first_not_of(separators, pos)) != std::string_view::npos) {
        const std::size_t end = text.find_first_of(separators, pos);
        out.push_back(text.substr(pos, end == std::string_view::npos ? end : end - pos));
        if (end == std::string_view::npos) break;
        pos = end;
    }
    return out;
}

// The number must fill the whole token: 1.5 is accepted, 1.5m is not.
template <class T>
bool parseWhole(std::string_view token, T& value) {
    std::size_t used = 0;
    return tableparse::parsePrefix(token, value, &used) && used == token.size();
}

// The value text of the last occurrence of key, or false when key does not occur.
bool lastKeyValue(std::string_view text, std::string_view key, std::string& value) {
    const std::size_t pos = text.rfind(key);
    if (pos == std::string_view::npos) return false;
    const std::size_t eq = text.find('=', pos + key.size());
    // A missing '=' is passed on as a missing ';', so the one test below catches both.
    const std::size_t semi = eq == std::string_view::npos ? eq : text.find(';', eq);
    if (semi == std::string_view::npos) throw UnreadableValue();
    value.assign(text.substr(eq + 1, semi - eq - 1));
    return true;
}

// Only prints; the caller throws the code afterwards, unlike oneLineFatal, which does both.
void summaryFatal(diagstream* diag, int code, const std::string& text) {
    *diag << "FATAL: Soil table code " << code << ": some values could not be read\n"
          << text << "[end-entry]";
}

void oneLineFatal(diagstream* diag, int code, const std::string& line) {
    *diag << "FATAL: soil table code " << code << ": some values could not be read\n"
          << line << "[end-entry]";
    throwCode(errorcode::kSoilTableCode);
}

// Looks at the first non-blank line of an entry only. The two keywords let a block be recognised
// even when its brace stands on a later line.
bool opensBlock(const std::string& line) {
    return line.find("MultipleHorizons") != std::string::npos ||
           line.find("method") != std::string::npos || line.find('{') != std::string::npos;
}

bool isBlank(const std::string& line) {
    return line.find_first_not_of(kBlankTab) == std::string::npos;
}

// Spreads ksat, thickness and the other lists from the horizons' first layers: the
// recession of ksat with depth inside the interflow depth.
void applyKsatRecession(soiltypeentry& e) {
    double centre = 0;    // depth of the layer centre below the surface
    double previous = 0;  // thickness of the layer above
    int layer = 0;
    for (int h = 1; h <= e.horizonCount; ++h) {
        const int first = layer + 1;
        // The first layer's recession value serves the whole horizon.
        const double base = e.k_recession[first];
        double inHorizon = 0;
        for (int j = 0; j < e.layersPerHorizon[h]; ++j) {
            ++layer;
            const double d = e.thickness[layer];
            // From centre to centre is half of the layer above plus half of this one: thicknesses
            // 0.2 and 0.4 put the centres at 0.1 and 0.4.
            centre += (layer == 1 ? 0 : previous / 2) + d / 2;
            // Restarts in each horizon, so the ksat read for a horizon applies at its top and
            // falls from there.
            inHorizon += (j == 0 ? 0 : previous / 2) + d / 2;
            previous = d;
            // Centres only get deeper, so the first one below the limit ends the work; this layer
            // and those under it keep the ksat they were read with.
            if (centre > e.MaxInterflowDepth) {
                e.ksat[0] = e.ksat[1];
                return;
            }
            e.ksat[layer] *= std::pow(base, inHorizon);
        }
    }
    // Index 0 has to follow the changed layer 1, here as on the early return.
    e.ksat[0] = e.ksat[1];
}

}  // namespace

// Allocates count + 1 entries, or one when count is below 1. Types use 1 to count, and entry 0
// carries the count as its code. The caller owns the array and frees it with delete[].
soiltypeentry* createSoilTable(int count) {
    auto* table = new soiltypeentry[count < 1 ? 1 : count + 1];
    for (int i = 1; i <= count; ++i) table[i].setCode(i);
    table[0].setCode(count);
    return table;
}

// Works in two modes. With dest null it reads the layers per horizon and returns their total: "2
// 3" fills the vector with 5, 2, 3. Otherwise it spreads one value per horizon over dest, which
// needs room for all layers plus index 0, and returns how many values were read. In both modes 0
// means that the key is absent.
int readHorizonList(const std::string& blockText, const std::string& key, double* dest,
                    std::vector<int>& layersPerHorizon) {
    std::string value;
    if (!lastKeyValue(blockText, key, value)) return 0;
    if (!dest) {
        const auto parts = tokens(value, " \t\r\n;,");
        if (parts.empty()) throw UnreadableValue();
        layersPerHorizon.assign(parts.size() + 1, 0);
        int total = 0;
        for (std::size_t h = 0; h < parts.size(); ++h) {
            int n = 0;
            if (!parseWhole(parts[h], n) || n < 1) throw UnreadableValue();
            layersPerHorizon[h + 1] = n;
            total += n;
        }
        layersPerHorizon[0] = total;
        return total;
    }
    const auto parts = tokens(value, kBlankTab);
    if (parts.empty()) throw UnreadableValue();
    // All values are parsed before dest is touched, so an unreadable one leaves dest unchanged.
    std::vector<double> values(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (!parseWhole(parts[i], values[i])) throw UnreadableValue();
    const int horizons = static_cast<int>(layersPerHorizon.size()) - 1;
    int layer = 0;
    for (int h = 1; h <= horizons; ++h) {
        // A short list: the last value read serves the remaining horizons.
        const double v = values[std::min<std::size_t>(h, values.size()) - 1];
        // Values 10 and 20 for horizons of 2, 1 and 3 layers give 10 10 20 20 20 20. Surplus
        // values are ignored.
        for (int j = 0; j < layersPerHorizon[h]; ++j) dest[++layer] = v;
    }
    dest[0] = dest[1];
    return static_cast<int>(parts.size());
}

// An absent key returns false and leaves dest alone, which is why callers store the default first.
// Anything other than exactly one number throws.
bool readSingleValue(soiltypeentry&, const std::string& blockText, const std::string& key,
                     double& dest) {
    std::string value;
    switch (tableparse::keyValue(blockText, key, value)) {
        case tableparse::ValueStatus::absent:
            return false;
        case tableparse::ValueStatus::malformed:
            throw UnreadableValue();
        case tableparse::ValueStatus::found:
            break;
    }
    const auto parts = tokens(value, kBlankTab);
    if (parts.size() != 1 || !parseWhole(parts[0], dest)) throw UnreadableValue();
    return true;
}

// Expects sand, silt, clay and four stone fractions in this order. The entry is written only after
// all checks have passed, and it stays as it is when the key is absent.
void readGrainSizeDist(soiltypeentry& entry, const std::string& blockText, diagstream* diag) {
    std::string value;
    switch (tableparse::keyValue(blockText, "GrainSizeDist", value)) {
        case tableparse::ValueStatus::absent:
            return;
        case tableparse::ValueStatus::malformed:
            throw UnreadableValue();
        case tableparse::ValueStatus::found:
            break;
    }
    const auto parts = tokens(value, kBlankTab);
    double f[7];
    if (parts.size() < 7) throw UnreadableValue();
    for (int i = 0; i < 7; ++i)
        if (!parseWhole(parts[i], f[i])) throw UnreadableValue();
    const int code = entry.getCode();
    // Sand is tested on its own because it must be above 0, while the loop below lets the other
    // fractions be 0.
    if (f[0] <= 0) {
        *diag << "FATAL: Grainsize distribution: fraction of sand must be > 0 \nsoil type: " << code
              << "\n"
              << blockText << "[end-entry]";
        throwCode(errorcode::kTableEntry);
    }
    double sum = 0;
    for (double x : f) {
        if (x < 0) {
            *diag << "FATAL: Grainsize distribution: all grain size fractions must be >= 0 (sand "
                     "must be >0)\nsoil type: "
                  << code << "\n"
                  << blockText << "[end-entry]";
            throwCode(errorcode::kTableEntry);
        }
        sum += x;
    }
    // The tolerance absorbs rounded input: a sum of 0.99995 passes, 0.9998 does not.
    if (std::fabs(sum - 1) > 1e-4) {
        *diag << "FATAL: Grainsize distribution: sum of all fractions (sand, silt, clay, "
                 "stones1..4) must be 1.0\n soil type: "
              << code << "\n"
              << blockText << "[end-entry]";
        throwCode(errorcode::kTableEntry);
    }
    entry.sand = f[0];
    entry.silt = f[1];
    entry.clay = f[2];
    for (int i = 0; i < 4; ++i) entry.stones[i] = f[3 + i];
}

// The steps build on each other: the layer count sizes the lists, the lists feed the derived
// values and tables, and the recession of ksat comes last.
void readBlockEntry(soiltypeentry& e, diagstream* diag, const std::string& blockText,
                    const std::string& methodKeyword) {
    if (blockText.find(methodKeyword) == std::string::npos) {
        *diag << "FATAL: soil table definition method unknown " << blockText << "[end-entry]";
        throwCode(errorcode::kTableEntry);
    }
    try {
        // Code and name stand before "{"; the keys are searched from "{" on.
        const std::size_t brace = blockText.find('{');
        if (brace == std::string::npos) throw UnreadableValue();
        const auto head = tokens(std::string_view(blockText).substr(0, brace), kBlankTab);
        int code = 0;
        // Code and name are required; further words before the brace are ignored.
        if (head.size() < 2 || !parseWhole(head[0], code)) throw UnreadableValue();
        e.setCode(code);
        e.setName(head[1]);
        const std::string text = blockText.substr(brace);

        e.method = 0;
        std::vector<int> perHorizon;
        const int layers = readHorizonList(text, "layers", nullptr, perHorizon);
        if (layers < 1) throw UnreadableValue();
        // Must precede the list reads below, which write through raw pointers into the allocated
        // storage.
        e.allocateLayers(layers);
        e.layersPerHorizon = perHorizon;
        e.horizonCount = static_cast<int>(perHorizon.size()) - 1;

        // These six lists are required: a return of 0, meaning an absent key, is treated like an
        // unreadable value.
        for (auto [key, dest] : {std::pair{"ksat", &e.ksat},
                                 {"theta_sat", &e.theta_sat},
                                 {"theta_res", &e.theta_res},
                                 {"alpha", &e.alpha},
                                 {"Par_n", &e.Par_n},
                                 {"thickness", &e.thickness}})
            if (readHorizonList(text, key, dest->data(), perHorizon) == 0) throw UnreadableValue();

        // The default is the first layer's thickness before any scaling.
        e.EvapMaxDepth = e.thickness[1];
        readSingleValue(e, text, "EvapMaxDepth", e.EvapMaxDepth);

        e.ThicknessScaling = 1;
        readSingleValue(e, text, "ThicknessScaling", e.ThicknessScaling);
        if (e.ThicknessScaling != 1) {
            *diag << "INFO: Soil layers for landuse " << e.getCode()
                  << " will be scaled by a factor of " << e.ThicknessScaling << "[end-entry]";
            for (double& d : e.thickness) d *= e.ThicknessScaling;
        }
        e.totalDepth = 0;
        // Summed after the scaling, and from 1, since index 0 only repeats the first layer.
        for (int l = 1; l <= layers; ++l) e.totalDepth += e.thickness[l];

        readGrainSizeDist(e, text, diag);

        char key[16];
        for (int i = 0; i <= 10; ++i) {
            // Two digits with a leading zero: the keys run from SU_PAR00 to SU_PAR10.
            std::snprintf(key, sizeof key, "SU_PAR%.02d", i);
            e.SU_PAR[i] = 0;
            readSingleValue(e, text, key, e.SU_PAR[i]);
        }
        // The result is not checked: an absent optional list keeps what the entry already holds.
        readHorizonList(text, "Par_tau", e.Par_tau.data(), perHorizon);
        readHorizonList(text, "k_recession", e.k_recession.data(), perHorizon);
        e.PMacroThresh = 1000;
        readSingleValue(e, text, "PMacroThresh", e.PMacroThresh);
        e.MacroCapacity = 0;
        readSingleValue(e, text, "MacroCapacity", e.MacroCapacity);
        e.CapacityRedu = 1;
        readSingleValue(e, text, "CapacityRedu", e.CapacityRedu);
        e.MacroDepth = 1;
        readSingleValue(e, text, "MacroDepth", e.MacroDepth);
        readHorizonList(text, "DryHeatCapacity", e.DryHeatCapacity.data(), perHorizon);
        readHorizonList(text, "DryDensity", e.DryDensity.data(), perHorizon);
        readHorizonList(text, "DryThermalConduct", e.DryThermalConduct.data(), perHorizon);

        // Zero or less has no logarithm, so a fixed value stands in. Without the key lnKMin is not
        // touched.
        if (readSingleValue(e, text, "KMinFrozenSoil", e.KMinFrozenSoil))
            e.lnKMin = e.KMinFrozenSoil > 0 ? std::log(e.KMinFrozenSoil) : -27.631;

        // Per hour to per second.
        e.PMacroThresh /= 3600000;
        // Both conversions follow the reads, so defaults and read values are treated alike: the
        // default threshold of 1000 becomes about 0.000278.
        e.MacroCapacity /= 3600000;

        e.maxratio = 1000;
        readSingleValue(e, text, "maxratio", e.maxratio);
        e.FCap = 25;
        readSingleValue(e, text, "FCap", e.FCap);
        e.mSB = 35;
        readSingleValue(e, text, "mSB", e.mSB);
        e.ksat_topmodel = 0.00001;
        readSingleValue(e, text, "ksat_topmodel", e.ksat_topmodel);
        e.suction = 300;
        readSingleValue(e, text, "suction", e.suction);
        // Needs both final values; the defaults give (35 - 25) * 0.01 = 0.1.
        e.mSBFCapShare = (e.mSB - e.FCap) * 0.01;

        // Without its own list Par_m follows from Par_n: 2 gives 0.5. An n of 0 gives 0 and avoids
        // the division.
        if (readHorizonList(text, "Par_m", e.Par_m.data(), perHorizon) == 0)
            for (int l = 0; l <= layers; ++l) e.Par_m[l] = e.Par_n[l] == 0 ? 0 : 1 - 1 / e.Par_n[l];

        e.MaxInterflowDepth = 2;
        readSingleValue(e, text, "MaxInterflowDepth", e.MaxInterflowDepth);

        e.thetaTableSize = 30;
        e.conductivityTableSize = 30;
        for (int l = 0; l <= layers; ++l) e.buildRetentionTables(l);

        // Needs the scaled thicknesses, k_recession and MaxInterflowDepth. It multiplies ksat in
        // place, so a second run would lower it again.
        applyKsatRecession(e);
    } catch (const KorvoError&) {
        // A KorvoError from inside the try also gets the block's text printed and ends in the
        // table entry code.
        summaryFatal(diag, e.getCode(), blockText);
        throwCode(errorcode::kTableEntry);
    } catch (const std::invalid_argument&) {
        // The code printed is the one read from the head, or the one the entry had before if the
        // head failed.
        summaryFatal(diag, e.getCode(), blockText);
        throwCode(errorcode::kTableEntry);
    }
}

void readOneLineEntry(soiltypeentry& e, diagstream* diag, const std::string& line,
                      int modelVariant) {
    const auto parts = tokens(line, kBlankTab);
    std::size_t next = 0;
    // Takes the next token as the type of target and moves on, so the order of the calls below is
    // the column order of the line.
    auto number = [&](auto& target) {
        if (next >= parts.size() || !parseWhole(parts[next], target))
            oneLineFatal(diag, e.getCode(), line);
        ++next;
    };
    int code = e.getCode();
    number(code);
    e.setCode(code);
    if (next >= parts.size()) oneLineFatal(diag, e.getCode(), line);
    e.setName(parts[next++]);
    number(e.FCap);
    number(e.mSB);
    number(e.ksat_topmodel);
    number(e.suction);
    e.mSBFCapShare = (e.mSB - e.FCap) * 0.01;
    // Other variants use only the columns up to suction; the entry then has no layers.
    if (modelVariant != 2) {
        e.allocateLayers(0);
        return;
    }

    number(e.method);
    if (e.method != 1) {
        *diag << "FATAL: error reading soil parameters for soil type " << e.getCode()
              << ": only old method 1 (van-Genuchten Parameter) is supported in Korvo newer "
                 "than 6.4.\n"
              << "Use the new soil type table format instead."
              << "[end-entry]";
        oneLineFatal(diag, e.getCode(), line);
    }
    double thetaSat = 0, thetaRes = 0, alpha = 0, n = 0;
    int layers = 0;
    number(thetaSat);
    number(thetaRes);
    number(alpha);
    number(n);
    number(layers);
    if (layers < 1) oneLineFatal(diag, e.getCode(), line);
    e.allocateLayers(layers);
    // One set of parameters serves the whole column, index 0 included.
    for (int l = 0; l <= layers; ++l) {
        e.theta_sat[l] = thetaSat;
        e.theta_res[l] = thetaRes;
        e.alpha[l] = alpha;
        e.Par_n[l] = n;
        e.Par_m[l] = n == 0 ? 0 : 1 - 1 / n;
        e.Par_tau[l] = 0.5;
    }
    double d = 0;
    number(d);
    number(e.maxratio);
    number(e.kReduction);
    e.thetaTableSize = 30;
    e.conductivityTableSize = 30;
    for (int l = 0; l <= layers; ++l) e.buildRetentionTables(l);
    // The second layer is d minus the 0.05 of the top layer, so this limit keeps it at least as
    // thick as the top one.
    if (d < 0.1) {
        *diag << "FATAL: \nerror soil type " << e.getCode()
              << ":\nthickness of single layers (here " << d
              << " m)\nhas to be at minimum twice as thick as the\nthickness of the top layer "
                 "(here "
              << 0.05 << " m)"
              << "[end-entry]";
        oneLineFatal(diag, e.getCode(), line);
    }

    e.thickness[0] = d;
    e.thickness[1] = 0.05;
    if (layers >= 2) e.thickness[2] = d - 0.05;
    // With d = 0.5 and three layers the thicknesses are 0.05, 0.45 and 0.5, together 1.0.
    for (int l = 3; l <= layers; ++l) e.thickness[l] = d;
    e.totalDepth = 0;
    for (int l = 1; l <= layers; ++l) e.totalDepth += e.thickness[l];
    e.horizonCount = 1;
    // One horizon: the first number is the total, the second the layers of horizon 1.
    e.layersPerHorizon = {layers, layers};

    const double k = e.ksat_topmodel, r = e.kReduction;
    e.ksat[1] = k * std::pow(r, 0.025);
    if (layers >= 2) e.ksat[2] = k * std::pow(r, 0.05 + (e.thickness[2] - 0.05) / 2);
    for (int l = 3; l <= layers; ++l) {
        // The depth of the layer's centre: with d = 0.5, layer 3 spans 0.5 to 1.0 and gets 0.75.
        const double ex = (l - 1.5) * d;
        // Below a depth of 2 ksat stays at the value of the layer above: with d = 0.5, layer 5 at
        // 1.75 is the last to be reduced and layer 6 at 2.25 copies it.
        e.ksat[l] = ex <= 2 ? k * std::pow(r, ex) : e.ksat[l - 1];
    }
    e.ksat[0] = e.ksat[1];
}

void readSoilEntry(diagstream* diag, std::FILE* file, soiltypeentry* table, int i, int count,
                   int modelVariant) {
    std::string line, next;
    bool got;
    // Keeping got apart from the blank test tells the end of the file from an empty line.
    while ((got = tableparse::readLine(file, line)) && isBlank(line)) {
    }
    if (!got) {
        *diag << "FATAL: soil table code " << i << ": some values could not be read\n"
              << "(end of the control file after " << i - 1 << " of " << count << " soil types)"
              << "[end-entry]";
        throwCode(errorcode::kSoilTableCode);
    }
    if (opensBlock(line)) {
        bool closed = line.find('}') != std::string::npos;
        while (!closed && tableparse::readLine(file, next)) {
            // The line break keeps words of neighbouring lines apart when the text is split later.
            line += '\n';
            line += next;
            closed = next.find('}') != std::string::npos;
        }
        // The file ended inside the block. Its code has not been parsed yet, so the position i is
        // reported.
        if (!closed) {
            summaryFatal(diag, i, line);
            throwCode(errorcode::kTableEntry);
        }
        readBlockEntry(table[i], diag, line, "MultipleHorizons");
    } else {
        readOneLineEntry(table[i], diag, line, modelVariant);
    }
    // Comparing neighbours is enough to make all types equal, provided entry i - 1 has been read
    // already.
    if (i > 1 && table[i].layerCount != table[i - 1].layerCount) {
        *diag << "FATAL: the numbers of soil layers has to be equal for all soil types\n"
                 "(here: soil type "
              << table[i].getCode() << ": " << table[i].layerCount << " layers, but soil type "
              << table[i - 1].getCode() << ": " << table[i - 1].layerCount << " layers)\n\n"
              << "[end-entry]";
        throwCode(errorcode::kSoilTableCode);
    }
}

void readSoilEntries(diagstream* diag, std::FILE* file, soiltypeentry* table, int count,
                     int modelVariant) {
    for (int i = 1; i <= count; ++i) readSoilEntry(diag, file, table, i, count, modelVariant);
    // Entry 0 carries the common layer count; the table needs count + 1 entries.
    if (count >= 1) table[0].layerCount = table[1].layerCount;
}

void readSoilSection(modelobject& reader, int modelVariant) {
    // Lives until the function returns, so it spans the whole read.
    SigintIgnoredForReading guard;
    std::string rest;
    int count = 0;
    reader.findSection("[soil_table]", true);
    reader.readValue(reader.controlFile, count, "number of soil types in [soil_table]", rest);
    delete[] reader.soilTable;
    // Cleared before the read, so an exception on the way leaves a null pointer and not one to
    // freed memory.
    reader.soilTable = nullptr;
    reader.soilTable =
        readGrowingTable<soiltypeentry>(count, createSoilTable, [&](soiltypeentry* entries, int i) {
            // A provisional code for messages until the entry's own code has been read.
            entries[i].setCode(i);
            readSoilEntry(reader.diag, reader.controlFile, entries, i, count, modelVariant);
        });
    if (count >= 1) reader.soilTable[0].layerCount = reader.soilTable[1].layerCount;
}

void freeSoilTable(modelobject& reader) {
    delete[] reader.soilTable;
    // With the pointer null, a second call deletes nothing.
    reader.soilTable = nullptr;
}
