// multilayerlanduseentry: one type of "[multilayer_landuse]": the land-use classes
// of its vegetation layers (layer 1 first) and its light-extinction and LAI scale.
#pragma once

#include <string>
#include <vector>

#include "tables/tableentry.h"

class diagstream;

class multilayerlanduseentry : public tableentry {
  public:
    multilayerlanduseentry() = default;
    explicit multilayerlanduseentry(int c) : tableentry(c) {}

    // Fills the record from the text of one block; failures are logged and thrown
    // (112 without "Landuse_Layers", 110 for any other failure).
    void readBlockEntry(diagstream* diag, const std::string& blockText);
    // The integers of key's ","-separated list; element 0 of codes is their number.
    static void readLayerCodes(const std::string& blockText, const std::string& key,
                               std::vector<int>& codes, int& count);

    int getLayerCount() const { return layerCount; }
    double getKExtinct() const { return k_extinct; }
    double getLAIScale() const { return LAI_scale; }

    std::vector<int> layerCodes;  // [0] = layerCount, [1..] land-use codes (re-coded later)
    int layerCount = 1;
    std::vector<int> layerCodesAsRead;  // the codes as read, never changed
    int codeAsRead = 0;
    double k_extinct = 0.3;
    double LAI_scale = 10;
};
