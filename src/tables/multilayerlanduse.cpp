// The multilayer land-use table reader.
#include "tables/multilayerlanduse.h"

#include <string>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/growingtable.h"
#include "core/korvoerror.h"
#include "core/modelobject.h"
#include "tables/multilayerlanduseentry.h"
#include "tables/tableparse.h"

// Record 0 exists even for a zero or negative count. Its code is then below 1, which
// vegetationLayerCount takes as a table without types.
multilayerlanduseentry* createMultilayerTable(int count) {
    auto* table = new multilayerlanduseentry[count < 1 ? 1 : count + 1];
    for (int i = 1; i <= count; ++i) table[i].setCode(i);
    table[0].setCode(count);
    return table;
}

void readMultilayerEntry(diagstream* diag, std::FILE* file, multilayerlanduseentry* table, int i) {
    std::string line, next;
    // At the end of the file the empty text goes on to readBlockEntry, which logs and throws for
    // the absent "Landuse_Layers".
    if (!tableparse::readLine(file, line)) line.clear();
    // Every type needs its layer codes: the code checks map the layer grids
    // through them, so a type whose block does not begin here is refused.
    if (line.find("Landuse_Layers") != std::string::npos) {
        // The end of the file also ends this loop, so readBlockEntry gets whatever text was
        // collected up to there.
        while (line.find('}') == std::string::npos && tableparse::readLine(file, next)) {
            line += '\n';
            line += next;
        }
    }
    table[i].readBlockEntry(diag, line);
    // Comparing neighbours is enough to make all types equal: the layer counts 2, 2, 3 fail at
    // type 3. This is what lets vegetationLayerCount answer for the whole table from type 1.
    if (i > 1 && table[i].layerCount != table[i - 1].layerCount) {
        *diag << "FATAL: \nThe numbers of landuse layers has to be equal for all "
                 "multilayer-landuse types\n(here: multilayer-landuse type "
              << table[i].getCode() << ": " << table[i].layerCount
              << " layers, but multilayer-landuse type " << table[i - 1].getCode() << ": "
              << table[i - 1].layerCount << " layers)\n\n"
              << "[end-entry]";
        throwCode(errorcode::kMultilayerLayerCount);
    }
}

void readMultilayerEntries(diagstream* diag, std::FILE* file, multilayerlanduseentry* table,
                           int count) {
    for (int i = 1; i <= count; ++i) readMultilayerEntry(diag, file, table, i);
}

int vegetationLayerCount(const multilayerlanduseentry* table) {
    if (table == nullptr || table[0].getCode() < 1) return 1;
    return table[1].layerCount;
}

void readMultilayerSection(modelobject& reader) {
    // Released before the section is looked for, so a control file without the section leaves no
    // table from an earlier read behind.
    delete[] reader.multilayerTable;
    reader.multilayerTable = nullptr;
    if (!reader.findSection("[multilayer_landuse]", false)) return;
    int count = 0;
    std::string rest;
    reader.readValue(reader.controlFile, count,
                     "[multilayer_landuse]: number of multilayer landuse types", rest);
    reader.multilayerTable = readGrowingTable<multilayerlanduseentry>(
        count, createMultilayerTable, [&](multilayerlanduseentry* entries, int i) {
            // A preset only: readBlockEntry replaces this code when the block text begins with an
            // integer of its own.
            entries[i].setCode(i);
            readMultilayerEntry(reader.diag, reader.controlFile, entries, i);
        });
}
