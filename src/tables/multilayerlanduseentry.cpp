// multilayerlanduseentry: reading one block of "[multilayer_landuse]".
#include "tables/multilayerlanduseentry.h"

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "core/modelobject.h"
#include "tables/tableparse.h"

namespace {

// Signals a failure while a block is taken apart (code 110).
struct BlockFailure {};

// "k_extinct" and "LAI_scale": the number between "=" and ";", 0 when there is none.
double optionalReal(const std::string& text, const char* key, double fallback) {
    std::string value;
    // An absent key yields the fallback and a malformed one ends the whole block. A key whose text
    // holds no number yields 0, not the fallback.
    switch (tableparse::keyValue(text, key, value)) {
        case tableparse::ValueStatus::absent:
            return fallback;
        case tableparse::ValueStatus::malformed:
            throw BlockFailure{};
        default:
            break;
    }
    double v = 0;
    if (!tableparse::parseDoublePrefix(value, v)) return 0;
    return v;
}

}  // namespace

// Takes the text from the first "=" after the key up to the next ";" and collects its integers.
// "Landuse_Layers = 5, 3, 8;" gives codes {3, 5, 3, 8} and count 3, so layer k is found at
// codes[k].
void multilayerlanduseentry::readLayerCodes(const std::string& blockText, const std::string& key,
                                            std::vector<int>& codes, int& count) {
    std::string part;
    const std::size_t pos = blockText.find(key);
    if (pos != std::string::npos) {
        const std::size_t eq = blockText.find('=', pos);
        if (eq != std::string::npos) {
            const std::size_t semi = blockText.find(';', eq);
            // Without a closing ";" the list runs to the end of the block text.
            part = blockText.substr(eq + 1,
                                    semi == std::string::npos ? std::string::npos : semi - eq - 1);
        }
    }
    std::vector<std::string> pieces;
    splitString(part, ",;", pieces);
    // Element 0 is reserved before the integers are appended and receives their number at the end.
    codes.assign(1, 0);
    for (const std::string& piece : pieces) {
        int v = 0;
        // Pieces that do not begin with an integer are left out and not counted.
        if (tableparse::parseIntPrefix(piece, v)) codes.push_back(v);
    }
    count = static_cast<int>(codes.size()) - 1;
    codes[0] = count;
}

// The check for the layer key stands before the try block, so it keeps its own error code. Later
// failures are raised as BlockFailure and end in the single message below.
void multilayerlanduseentry::readBlockEntry(diagstream* diag, const std::string& blockText) {
    if (blockText.find("Landuse_Layers") == std::string::npos) {
        *diag << "FATAL: multiple landuse table: parameter Landuse_Layers not found " << blockText
              << "[end-entry]";
        throwCode(errorcode::kMultilayerLayers);
    }
    try {
        std::size_t used = 0;
        int c = 0;
        // A block that begins "7 mixed {" sets code 7 and the name "mixed", the first word after
        // the number. Without a leading integer both the code and the name stay as they were.
        if (tableparse::parseIntPrefix(blockText, c, &used)) {
            code = c;
            std::string_view rest = std::string_view(blockText).substr(used);
            const std::size_t start = rest.find_first_not_of(tableparse::kWhiteSpace);
            if (start != std::string_view::npos) {
                rest.remove_prefix(start);
                setName(rest.substr(0, rest.find_first_of(tableparse::kWhiteSpace)));
            }
        }
        codeAsRead = code;
        int count = 0;
        readLayerCodes(blockText, "Landuse_Layers", layerCodes, count);
        // A type without layer codes cannot be mapped onto the layer grids.
        if (count < 1) throw BlockFailure{};
        // Set only after the count has passed the test, so a block without layer codes leaves the
        // earlier layer count in place.
        layerCount = count;
        layerCodesAsRead = layerCodes;
        k_extinct = optionalReal(blockText, "k_extinct", 0.3);
        LAI_scale = optionalReal(blockText, "LAI_scale", 10);
    } catch (const BlockFailure&) {
        *diag << "FATAL: multilayer_landuse_table code " << code
              << ": some parameters could not be read\n"
              << blockText << "[end-entry]";
        // BlockFailure is known only inside this source file, so it is turned into the program's
        // own error here before it can reach a caller.
        throwCode(errorcode::kMultilayerEntry);
    }
}
