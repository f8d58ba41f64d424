// The lookups of the start state: a memo of recent lookups gives exactly the table's value
// for every soil, layer and argument.
#include "soil/startstate.h"

#include <gtest/gtest.h>

#include <vector>

#include "soilfixture.h"

namespace {

using soiltest::kClay;
using soiltest::kLoam;
using soiltest::kSand;

TEST(LookupMemo, GivesTheTableValueOfEachSoilLayerAndArgument) {
    const soiltypeentry a = soiltest::makeSoil({0.1, 0.2, 0.3}, {kLoam, kSand, kClay}, {1e-5});
    const soiltypeentry b = soiltest::makeSoil({0.1, 0.2, 0.3}, {kClay, kLoam, kSand}, {1e-5});
    soilstart::LookupMemo memo(3);
    // Suctions (0 and -0 among them) and contents, more than the memo keeps per layer and
    // one value in both lists, looked up in turn for both soils and every layer, three times.
    const std::vector<double> suctions = {0.2, 0.35, 1.2, 0.35 + 1e-15, 0.0, -0.0, 7.5};
    const std::vector<double> contents = {0.2, 0.3, 0.2 + 1e-16, 0.43, 0.05, 0.1, 0.25};
    for (int pass = 0; pass < 3; ++pass)
        for (size_t i = 0; i < suctions.size(); ++i)
            for (int k = 1; k <= 3; ++k)
                for (const soiltypeentry* soil : {&a, &b, &a}) {
                    EXPECT_EQ(memo.thetaFromSuction(*soil, k, suctions[i]),
                              soil->getThetaFromSuction(k, suctions[i]))
                        << pass << " " << i << " " << k;
                    EXPECT_EQ(memo.suctionFromTheta(*soil, k, contents[i]),
                              soil->getSuctionFromTheta(k, contents[i]))
                        << pass << " " << i << " " << k;
                }
}

}  // namespace
