// The multilayer land-use table of "[multilayer_landuse]": count + 1 records, entry 0
// holding the number of types; absent section: no table and one vegetation layer.
#pragma once

#include <cstdio>

class diagstream;
class modelobject;
class multilayerlanduseentry;

// Creates the records 0..count (entry i code i, entry 0 code count); count < 1 gives
// the summary entry only.
multilayerlanduseentry* createMultilayerTable(int count);
// Reads the types 1..count from file, positioned after the line with the count.
// Codes: 112 a type without "Landuse_Layers", 110 an unreadable block, 111 unequal
// layer counts. The table stays with the caller on failure.
void readMultilayerEntries(diagstream* diag, std::FILE* file, multilayerlanduseentry* table,
                           int count);
// Reads type i from file into table[i]; table[1 .. i - 1] are read already.
void readMultilayerEntry(diagstream* diag, std::FILE* file, multilayerlanduseentry* table, int i);
// The number of vegetation layers of the model: the layer count of type 1, 1 without
// a table.
int vegetationLayerCount(const multilayerlanduseentry* table);
// The optional "[multilayer_landuse]" of the reader's control file into its multilayer
// table; without the section the reader keeps no table.
void readMultilayerSection(modelobject& reader);
