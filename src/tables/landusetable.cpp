// The land-use table reader: the classes of "[landuse_table]" in the block form of
// each method or the one-line monthly form.
#include "tables/landusetable.h"

#include <string>

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/growingtable.h"
#include "core/korvoerror.h"
#include "core/modelobject.h"
#include "tables/landuseentry.h"
#include "tables/multilayerlanduseentry.h"
#include "tables/tableparse.h"

// Allocates one record more than there are classes, so that a class code is also its index. For
// count 3 the four records carry the codes 3, 1, 2, 3. The caller owns the array and releases it
// with delete[].
landuseentry* createLanduseTable(int count) {
    auto* table = new landuseentry[count + 1];
    for (int i = 1; i <= count; ++i) table[i].setCode(i);
    table[0].setCode(count);
    return table;
}

// The word "method" and the opening brace must both stand on this line, otherwise the entry is
// taken for the one-line form. The result points to static text or an empty literal, so it needs
// no release.
const char* landuseBlockKeyword(const char* line) {
    static constexpr const char* kKeywords[] = {"VariableDayCount", "DynamicPhenology_1",
                                                "DynamicPhenology_2", "DynamicPhenology_3",
                                                "DynamicPhenology_4"};
    const std::string_view text(line);
    if (text.find("method") == std::string_view::npos || text.find('{') == std::string_view::npos)
        return "";
    for (const char* keyword : kKeywords)
        if (text.find(keyword) != std::string_view::npos) return keyword;
    return "";
}

void readLanduseEntry(diagstream* diag, std::FILE* file, landuseentry& entry, int i, int count,
                      int modelVariant) {
    std::string line, next;
    if (!tableparse::readLine(file, line)) {
        *diag << "FATAL: landuse table code " << i << ": some values could not be read\n"
              << "(end of file: " << count << " classes expected)[end-entry]";
        throwCode(errorcode::kTableEntry);
    }
    const std::string keyword = landuseBlockKeyword(line.c_str());
    if (keyword.empty()) {
        entry.readOneLineEntry(diag, line, modelVariant);
        return;
    }
    // Lines are joined until one holds the closing brace. A block that opens and closes on its
    // first line skips the loop, and the newline put back between lines keeps their texts apart.
    while (line.find('}') == std::string::npos) {
        if (!tableparse::readLine(file, next)) {
            *diag << "FATAL: landuse table code " << i << ": some values could not be read\n"
                  << line << "\n(end of file inside the block)[end-entry]";
            throwCode(errorcode::kTableEntry);
        }
        line += '\n';
        line += next;
    }
    entry.readBlockEntry(diag, line, keyword);
}

void readLanduseEntries(diagstream* diag, std::FILE* file, landuseentry* table, int count,
                        int modelVariant) {
    for (int i = 1; i <= count; ++i) readLanduseEntry(diag, file, table[i], i, count, modelVariant);
    setLanduseSummary(table, count);
}

// The two days are searched separately, so they may come from different classes. With write days
// 0, 300 and 280 for classes 1 to 3, entry 0 gets 300; if no class gives a day of at least 1, the
// defaults 365 and 1 stand.
void setLanduseSummary(landuseentry* table, int count) {
    int write = 365, reset = 1;
    for (int i = 1; i <= count; ++i)
        if (table[i].getJDVegetationWriteForBalance() >= 1) {
            write = table[i].getJDVegetationWriteForBalance();
            break;
        }
    for (int i = 1; i <= count; ++i)
        if (table[i].getJDVegetationResetForBalance() >= 1) {
            reset = table[i].getJDVegetationResetForBalance();
            break;
        }
    table[0].setJDVegetationWriteForBalance(write);
    table[0].setJDVegetationResetForBalance(reset);
}

int readLanduseSection(modelobject& reader, int modelVariant) {
    reader.findSection("[landuse_table]", true);
    int count = 0;
    std::string rest;
    reader.readValue(reader.controlFile, count, "[landuse_table]: number of landuse classes", rest);
    if (count < 0) {
        *reader.diag
            << "FATAL: [landuse_table]: the number of landuse classes must not be negative: "
            << count << "[end-entry]";
        throwCode(errorcode::kTableEntry);
    }
    // The old table goes first and the pointer is cleared before reading starts. If an entry
    // throws, the reader is then left with a null pointer instead of one to released memory, which
    // freeLanduseTables would delete again.
    delete[] reader.landuseTable;
    reader.landuseTable = nullptr;
    reader.landuseTable = readGrowingTable<landuseentry>(
        count, createLanduseTable, [&](landuseentry* entries, int i) {
            entries[i].setCode(i);
            readLanduseEntry(reader.diag, reader.controlFile, entries[i], i, count, modelVariant);
        });
    // Runs after the last class is read, because it searches the whole table.
    setLanduseSummary(reader.landuseTable, count);
    return count;
}

// Clearing the pointers makes a repeated call delete null pointers, which does nothing.
void freeLanduseTables(modelobject& reader) {
    delete[] reader.landuseTable;
    reader.landuseTable = nullptr;
    delete[] reader.multilayerTable;
    reader.multilayerTable = nullptr;
}
