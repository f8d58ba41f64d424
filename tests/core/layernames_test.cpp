// Per-layer file names formed from the name of layer 0.
#include "core/layernames.h"

#include <gtest/gtest.h>

namespace {

TEST(LayerFileName, InsertsTheLayerBeforeTheExtension) {
    const struct {
        const char *name, *expected;
        int layer;
    } cases[] = {
        {"etp.asc", "etp_Layer_1.asc", 1},
        {"etp.asc", "etp_Layer_3.asc", 3},
        {"out/etp.v2.stat", "out/etp.v2_Layer_2.stat", 2},
        {"etp", "etp_Layer_1", 1},                  // no extension: appended
        {"./out.d/etp", "./out.d/etp_Layer_2", 2},  // a "." of a folder is no extension
    };
    for (const auto& c : cases) EXPECT_EQ(layerFileName(c.name, c.layer), c.expected) << c.name;
}

}  // namespace
