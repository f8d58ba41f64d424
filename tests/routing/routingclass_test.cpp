// Routing elements: lower bounds of the channel values, area shares and the area check.
#include "routing/routingclass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "routingfixture.h"

namespace {

// Builds elements for TG 3, fed by OL 1 and OL 2, on area arrays of its own. Entry 0 of abfrel0 is
// the total area in km2 and entries 1 to 3 are the shares of the subbasins; abfrel1 holds their
// factors. arrays keeps raw pointers into both vectors, so neither may grow beyond its four
// entries.
class RoutingElement : public routingtest::RoutingFixture {
  protected:
    RoutingElement() {
        useSubbasins({1, 2, 3}, 1000);
        abfrel0 = {0, 0.2, 0.3, 0.5};
        abfrel1 = {1, 1, 1, 1};
        arrays[0] = abfrel0.data();
        arrays[1] = abfrel1.data();
    }

    // Element of TG 3 with OL 1 and OL 2.
    std::unique_ptr<routingclass> element(double area, double factor, double totalArea) {
        // checkBasinArea later compares the element's area with this total.
        abfrel0[0] = totalArea;
        ElementSetup e;
        e.counts.nOL = 2;
        e.tgCode = 3;
        e.elementArea = area;
        e.elementFactor = factor;
        e.dt = 60;
        e.nsub = 3;
        e.abfrel = arrays;
        ModelSetup s = setup;
        s.zoneTable = subbasinTable.data();
        s.zoneIndex = subbasinIndex.data();
        s.zoneCount = subbasinCount;
        s.maxZoneCode = maxSubbasinCode;
        int status = -1;
        auto made = std::make_unique<routingclass>(status, s, e);
        EXPECT_EQ(status, 0);
        const int list[1] = {0};
        for (int c = 1; c <= 2; ++c)
            made->setChannelParameters(c, c, list, 4, 0, kValues, 1, 2000, 20);
        return made;
    }

    // In the order of a channel line: storage constants of main channel and flood plain, their
    // widths, depth, their roughness values, slope, length and area.
    static constexpr double kValues[10] = {2, 4, 3, 40, 1.5, 25, 12, 0.002, 4000, 12.5};
    std::vector<double> abfrel0, abfrel1;
    double* arrays[2] = {nullptr, nullptr};
};

TEST_F(RoutingElement, ValuesNotAboveZeroTakeTheirLowerBound) {
    struct Case {
        const char* what;
        int index;      // 0-based value of the line
        double value;   // as written
        double stored;  // as kept by the channel
    };
    const double kept = std::exp(-1 / 0.01);  // recession factor of 0.01 h
    // The channel keeps derived values: the slope as its root, so 0.0004 becomes 0.02, and a
    // storage constant k as exp(-1/k). The bound 0.0316 is therefore already in stored form. Not a
    // number compares false with everything, yet has to end at the same bound as 0 and -1.
    const Case cases[] = {
        {"slope 0.0004 keeps its root", 7, 0.0004, 0.02},
        {"slope 0", 7, 0, 0.0316},
        {"slope -1", 7, -1, 0.0316},
        {"slope not a number", 7, std::nan(""), 0.0316},
        {"main storage constant 0", 0, 0, kept},
        {"flood storage constant -2", 1, -2, kept},
        {"width 0", 2, 0, 0.1},
        {"flood plain width 0", 3, 0, 0.1},
        {"depth 0", 4, 0, 0.1},
        {"roughness 0", 5, 0, 1.0},
        {"flood plain roughness 0", 6, 0, 1.0},
        {"length 0", 8, 0, 1.0},
        {"area 0", 9, 0, 1e-6},
    };
    auto e = element(1, 1, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double values[10];
        std::copy(kValues, kValues + 10, values);
        values[c.index] = c.value;
        const int list[1] = {0};
        e->setChannelParameters(1, 1, list, 4, 0, values, 1, 2000, 20);
        // Same order as kValues, so c.index picks the changed value and its stored form alike.
        const double stored[10] = {e->Kc[1], e->Kf[1], e->bc[1], e->bf[1],     e->h[1],
                                   e->Mc[1], e->Mf[1], e->s[1],  e->length[1], e->area[1]};
        EXPECT_DOUBLE_EQ(stored[c.index], c.stored);
    }
    e->deleteModule();
}

// The element's own 0.5 and the tributaries' 0.2 and 0.3 sum to 1.0. With factor 0.5 the own share
// at index 0 is 0.5 / 1.0 * 0.5 = 0.25. The sum and the factor are then written back to the
// element's own entries.
TEST_F(RoutingElement, SharesAreTheAreasOverTheirSumTimesTheFactor) {
    auto e = element(100, 0.5, 0);
    e->checkBasinArea();
    EXPECT_NEAR(e->areaShare[0], 0.25, 1e-15);
    EXPECT_NEAR(e->areaShare[1], 0.1, 1e-15);
    EXPECT_NEAR(e->areaShare[2], 0.15, 1e-15);
    EXPECT_NEAR(abfrel0[3], 1.0, 1e-15);
    EXPECT_EQ(abfrel1[3], 0.5);
    EXPECT_EQ(abfrel0[1], 0.2);  // tributaries keep theirs
    e->deleteModule();
}

TEST_F(RoutingElement, TheAreaCheckAdjustsBeyondAThousandthOfASquareKilometre) {
    struct Case {
        double totalArea;  // km2; the element drains all of it (shares sum to 1)
        bool info;
        double area;
    };
    // A difference of 0.0005 km2 leaves the area at 100, one of 0.002 km2 replaces it in either
    // direction. With a total of 0 or below, nothing is compared.
    const Case cases[] = {{100.0005, false, 100.0}, {99.9995, false, 100.0},
                          {100.002, true, 100.002}, {99.998, true, 99.998},
                          {0, false, 100.0},        {-1, false, 100.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.totalArea);
        console.str("");
        // checkBasinArea overwrites entry 3 with the sum, so each case starts from new shares.
        abfrel0 = {0, 0.2, 0.3, 0.5};
        auto e = element(100.0, 1, c.totalArea);
        e->checkBasinArea();
        EXPECT_EQ(
            log().find("Basin 3: area in contr.file: 100 <-> zone-grid ") != std::string::npos,
            c.info)
            << log();
        EXPECT_NEAR(e->elementArea, c.area, 1e-12);
        e->deleteModule();
    }
}

}  // namespace
