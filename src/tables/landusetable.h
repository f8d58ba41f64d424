// The land-use table of "[landuse_table]": count + 1 records, entry 0 the summary
// (code = number of classes, model-wide vegetation-period reset and write days).
#pragma once

#include <cstdio>

class diagstream;
class landuseentry;
class modelobject;

// Creates the records 0..count; entry i gets code i, entry 0 code count.
landuseentry* createLanduseTable(int count);
// Reads class i of count from file into entry (code 29 when it is missing or unreadable).
void readLanduseEntry(diagstream* diag, std::FILE* file, landuseentry& entry, int i, int count,
                      int modelVariant);
// Reads the classes 1..count from file, positioned after the line with the count;
// a failure is logged and thrown as code 29, the table staying with the caller.
void readLanduseEntries(diagstream* diag, std::FILE* file, landuseentry* table, int count,
                        int modelVariant);
// Entry 0's reset and write days from the first classes that give them.
void setLanduseSummary(landuseentry* table, int count);
// The method keyword of an entry's first line when it opens a block, else empty.
const char* landuseBlockKeyword(const char* line);
// "[landuse_table]" of the reader's control file into its land-use table (replacing the
// one there); returns the number of classes. A negative count is fatal (29).
int readLanduseSection(modelobject& reader, int modelVariant);
// Releases the reader's land-use and multilayer land-use tables.
void freeLanduseTables(modelobject& reader);
