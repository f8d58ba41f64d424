// Regional superposition: weighted sums over up to two region layers, the block syntax
// and the refused region and weight lists (codes 133 to 135).
#include "meteo/superposition.h"

#include <gtest/gtest.h>

#include <string>

#include "core/korvoerror.h"
#include "meteofixture.h"

namespace {

using meteotest::kNodata;
using meteotest::MeteoFixture;

// Each test writes a control text, builds the module from it through build() and reads the results
// back from the fixture's table by name. The grids start in a neutral state, so a test changes
// only the cells it is about.
class SuperpositionTest : public MeteoFixture {
  protected:
    // Two regions with the codes 10 and 20 over a 3 x 3 grid; inputs "first" (value
    // 2 + column) and "second" (100 * row).
    void SetUp() override {
        resize(3, 3, 100);
        first = add(6, "first", "a", 3, 3, 0);
        second = add(7, "second", "b", 3, 3, 0);
        // Every cell starts wholly in region 10: the first layer holds code 10 with weight 1, the
        // second code 0 with weight 0. Tests that mix regions overwrite single cells.
        regions1 = add(8, "regression_regions", "r1", 3, 3, 10);
        weights1 = add(9, "regression_weights1", "w1", 3, 3, 1);
        regions2 = add(10, "regression_regions2", "r2", 3, 3, 0);
        weights2 = add(11, "regression_weights2", "w2", 3, 3, 0);
        // The inputs share no value (3 to 5 against 100 to 300), so a result shows which input it
        // came from.
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c) {
                (*first)[r][c] = 2 + c;
                (*second)[r][c] = 100.0 * r;
            }
        // The rank is the 1-based position a code must have in an entity's "regions" list: 10
        // first, 20 second.
        rank[10] = 1;
        rank[20] = 2;
        setup.regions.regionIndex = rank;
        setup.regions.regionCount = 2;
        setup.regions.maxRegionCode = 20;
    }

    // The section holds its header, the flow control, a further number, the count line and then
    // the entity blocks. A test replaces the count line to provoke its refusal.
    static std::string control(const std::string& entities, int flowControl = 1,
                               const std::string& count = "NumberOfEntities = 1;") {
        return "[RegionalSuperposition]\n" + std::to_string(flowControl) + "\n60\n" + count + "\n" +
               entities;
    }
    // Wraps input triples into a block named "mixed", the name under which the tests look for the
    // output. Empty triples give an entity without inputs.
    static std::string entity(const std::string& triples) {
        return "mixed {\n" + triples +
               "outputgrid = mixed.asc; writecode = 0; outputtable = mixed.stat; statcode = "
               "0;\n}\n";
    }
    // Region 10 takes only the first input and region 20 only the second, so the weights of each
    // region add up to 1 over the inputs. One list uses commas and the other blanks, and both must
    // be read alike.
    static constexpr const char* kTwoInputs =
        "entityinputgrid= first; regions = 10, 20; weights = 1, 0;\n"
        "entityinputgrid= second; regions = 10 20; weights = 0 1;\n";

    // Returns the constructor's status, or the error code if it throws, so accepted and refused
    // texts are checked the same way. After a throw the module pointer stays as it was passed in.
    int build(const std::string& text, std::unique_ptr<RegionalSuperposition>& module) {
        writeControl(text);
        // Starts at -1 so that a constructor which leaves the status unset is not mistaken for
        // success.
        int status = -1;
        try {
            module =
                std::make_unique<RegionalSuperposition>(setup, "RegionalSuperposition", status);
        } catch (const KorvoError& e) {
            return e.code();
        }
        return status;
    }

    meteotest::TestGrid *first = nullptr, *second = nullptr, *regions1 = nullptr,
                        *weights1 = nullptr, *regions2 = nullptr, *weights2 = nullptr;
    // Indexed by region code, hence 21 entries for codes 0 to 20. Zero marks a code that is no
    // region.
    int rank[21] = {0};
};

TEST_F(SuperpositionTest, WeightedSumsOverTheRegionLayers) {
    (*zoneGrid)[3][3] = kNodata;
    // Cell (2, 2): 0.7 in region 10 and 0.3 in region 20; cell (1, 3) wholly in region
    // 20; cell (3, 1) in no region of the set-up.
    (*weights1)[2][2] = 0.7;
    (*regions2)[2][2] = 20;
    (*weights2)[2][2] = 0.3;
    (*regions1)[1][3] = 20;
    (*regions1)[3][1] = 5;
    std::unique_ptr<RegionalSuperposition> m;
    ASSERT_EQ(build(control(entity(kTwoInputs)), m), 0) << log();
    ASSERT_EQ(m->entities.size(), 1u);
    m->runTimeStep(12, 1, 5, 2020);
    const int out = find("mixed");
    ASSERT_GT(out, 0);
    const Matrix v = table[out].data;
    // Here 1 * 3 + 0 * 100 = 3.
    EXPECT_EQ(v[1][1], 3);  // region 10 only: the first input
    // The first input is 4 and the second 200 in this cell, so 2.8 + 60 = 62.8.
    EXPECT_NEAR(v[2][2], 0.7 * 4 + 0.3 * 200, 1e-12);
    EXPECT_EQ(v[1][3], 100);      // region 20: the second input
    // Code 5 has rank 0. The cell lies inside the zones, so it gets 0 and not nodata.
    EXPECT_EQ(v[3][1], 0);        // no contribution
    EXPECT_EQ(v[3][3], kNodata);  // outside the zones
    m->writeOutputs();
    m->deleteModule();
    // find() gives 0 for an unknown name: deleteModule() has to take the output out of the table.
    EXPECT_EQ(find("mixed"), 0);
}

TEST_F(SuperpositionTest, BlockOverSeveralLinesAndSeparators) {
    const std::string spread =
        "  mixed\n{ entityinputgrid=first;\n regions = 10,\n 20;\n weights = 0.5, 0.5;\n"
        "entityinputgrid = second; regions = 10 20; weights = 0.5 0.5;\n"
        "outputgrid = m.asc;\nstatcode = 0; writecode = 0;\noutputtable = m.stat;\n}\n";
    std::unique_ptr<RegionalSuperposition> m;
    ASSERT_EQ(build(control(spread), m), 0) << log();
    ASSERT_EQ(m->entities.size(), 1u);
    const cSuperposition& e = *m->entities[0];
    EXPECT_EQ(e.name, "mixed");
    ASSERT_EQ(e.inputs.size(), 2u);
    // "0.5, 0.5" and "0.5 0.5" must give the same list.
    EXPECT_EQ(e.inputs[0].weights, e.inputs[1].weights);
    EXPECT_EQ(e.outputFileName, "m.asc");
    m->runTimeStep(12, 1, 5, 2020);
    // Row 2, column 1 lies wholly in region 10: 0.5 * 3 + 0.5 * 200 = 101.5.
    EXPECT_NEAR(table[find("mixed")].data[2][1], 0.5 * 3 + 0.5 * 200, 1e-12);
    m->deleteModule();
}

TEST_F(SuperpositionTest, RefusedSectionsAndLists) {
    // The message is only a part of the expected console text. Weights are summed per region over
    // all inputs, so an entity without inputs fails the same check with a sum of 0.
    struct Case {
        const char* what;
        std::string text;
        int code;
        const char* message;
    } cases[] = {
        {"no count line", control(entity(kTwoInputs), 1, "Entities = 1;"), 133,
         "could not read \"NumberOfEntities\" keyword in section [RegionalSuperposition]"},
        {"codes out of order",
         control(entity("entityinputgrid=first; regions = 20, 10; weights = 1, 1;\n")), 134,
         "region on position 1 in the region list should have value 10\nbut was read as 20"},
        {"code of no region",
         control(entity("entityinputgrid=first; regions = 10, 30; weights = 1, 1;\n")), 134,
         "region on position 2 was read as 30\nThere is now region with this code"},
        {"too few codes", control(entity("entityinputgrid=first; regions = 10; weights = 1, 1;\n")),
         134,
         "The number of regions here (1) does not equal the number of\nregions in the "
         "regiongrid (2)"},
        // Written against its "=", the key takes the weights as its list.
        {"regions key touching its =",
         control(entity("entityinputgrid=first; regions= 10, 20; weights = 1, 1;\n")), 134,
         "region on position 1 was read as 1"},
        {"too few weights",
         control(entity("entityinputgrid=first; regions = 10, 20; weights = 1;\n")), 135,
         "The number of regions (2) does not equal the number of weights (1)"},
        {"weights not adding up",
         control(entity("entityinputgrid=first; regions = 10, 20; weights = 1, 0.9;\n")), 135,
         "region 2: The sum of all weights is not 1.0 but 0.9"},
        {"no input triple", control(entity("")), 135,
         "region 1: The sum of all weights is not 1.0 but 0"},
        {"unknown input grid",
         control(entity("entityinputgrid=third; regions = 10, 20; weights = 1, 1;\n")), 33,
         "third not found in memory"},
        {"missing section", "[other]\n1\n", 17, "[RegionalSuperposition]"},
        // Each once narrowed to a small int (4294967306 to 10, 4294967297 to 1).
        {"region code beyond the int range",
         control(entity("entityinputgrid=first; regions = 4294967306, 20; weights = 1, 0;\n")), 17,
         "regions of entity mixed in [RegionalSuperposition]: 4294967306 lies beyond the int "
         "range"},
        {"count beyond the int range",
         control(entity(kTwoInputs), 1, "NumberOfEntities = 4294967297;"), 17,
         "NumberOfEntities in [RegionalSuperposition]: 4294967297 lies beyond the int range"},
    };
    for (const Case& c : cases) {
        // Without clearing, a message left by an earlier case could satisfy the search below.
        console.str("");
        std::unique_ptr<RegionalSuperposition> m;
        EXPECT_EQ(build(c.text, m), c.code) << c.what;
        EXPECT_NE(log().find(c.message), std::string::npos) << c.what << "\n" << log();
        // A refused set-up must not leave its output behind in the table.
        EXPECT_EQ(find("mixed"), 0) << c.what;
    }
}

// With flow control 0 the build succeeds although the count line promises one entity and the block
// is unreadable. The later calls must still work with an empty entity list.
TEST_F(SuperpositionTest, SwitchedOffModuleReadsNoEntities) {
    std::unique_ptr<RegionalSuperposition> m;
    ASSERT_EQ(build(control("garbage that is never read\n", 0), m), 0) << log();
    EXPECT_TRUE(m->entities.empty());
    m->runTimeStep(1, 1, 1, 2020);
    m->writeOutputs();
    m->deleteModule();
}

}  // namespace
