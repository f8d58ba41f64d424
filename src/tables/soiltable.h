// The soil table of "[soil_table]": count + 1 soil types, entry 0 holding the count;
// each type in the block form (horizons, "MultipleHorizons") or the one-line form.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

class diagstream;
class modelobject;
class soiltypeentry;

// Creates the records 0..count; entry i gets code i, entry 0 code count.
soiltypeentry* createSoilTable(int count);
// Reads type i of count from file into table[i]; table[1 .. i - 1] are read already.
void readSoilEntry(diagstream* diag, std::FILE* file, soiltypeentry* table, int i, int count,
                   int modelVariant);
// Reads the types 1..count from file, positioned after the line with the count. Block
// failures are thrown as 29, one-line failures and unequal layer counts as 30.
void readSoilEntries(diagstream* diag, std::FILE* file, soiltypeentry* table, int count,
                     int modelVariant);
// "[soil_table]" of the reader's control file into its soil table (replacing the one there).
void readSoilSection(modelobject& reader, int modelVariant);
// Releases the reader's soil table.
void freeSoilTable(modelobject& reader);

// One entry of the one-line form (variant 1: the first six items only).
void readOneLineEntry(soiltypeentry& entry, diagstream* diag, const std::string& line,
                      int modelVariant);
// One entry of the block form; the text must contain methodKeyword.
void readBlockEntry(soiltypeentry& entry, diagstream* diag, const std::string& blockText,
                    const std::string& methodKeyword);

// Reads the per-horizon list of key (its last occurrence) onto the layers of dest,
// spread by layersPerHorizon; returns the number of values read, 0 when key is absent.
// With a null dest it reads "layers" into layersPerHorizon and returns the layer count.
// A malformed value throws std::invalid_argument.
int readHorizonList(const std::string& blockText, const std::string& key, double* dest,
                    std::vector<int>& layersPerHorizon);
// The value of key (its first occurrence) into dest; false when key is absent.
bool readSingleValue(soiltypeentry& entry, const std::string& blockText, const std::string& key,
                     double& dest);
// "GrainSizeDist" when present, with its checks (logged, then thrown).
void readGrainSizeDist(soiltypeentry& entry, const std::string& blockText, diagstream* diag);
