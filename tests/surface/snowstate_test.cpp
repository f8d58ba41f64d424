// The snow module's state block: its text, a round trip of the glacier storages, the
// start modes, the mismatches that stop the run and the cold starts that do not.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "snowmodfixture.h"
#include "surface/snowmod.h"

namespace {

using namespace snowtest;

// Checks that the glacier storages Qice_slr, Qfirn_slr and Qsnow_slr pass from one run to the next
// through a text block. A test builds a module, gives it a file name and start mode with
// readStorageContent(), and lets writeStorageContent() write the block under that name; a newly
// built module with the same set-up then reads it. The read has to come first even on a cold
// start, because the write takes its file name from there. Faulty files are judged by the error
// code, the log and the storages left behind.
class StateTest : public SnowTest {
  protected:
    // Two subbasins with a static glacier cell each.
    schneemodellklasse* twoSubbasins(bool withGlaciers = true) {
        model(1, 2);
        // One cell per subbasin. The storages are indexed by subbasin code, so they have three
        // entries, of which entry 0 never appears in the block.
        grid("zonegrid_soilmodel")[1][2] = 2;
        // Only the ice_firn grid is left out. When a test has built a module with glaciers before,
        // extraSections still holds its "[ice_firn]" text.
        if (!withGlaciers) return built(Settings{});
        input("ice_firn", 1);
        IceFirn g;
        g.method = 1;
        extraSections = iceFirnSection(g);
        return built(Settings{});
    }
    std::string read(const std::string& name) const {
        std::ifstream in(dir.file(name));
        std::stringstream text;
        // A file that does not exist gives an empty string, the same as an empty file.
        text << in.rdbuf();
        return text.str();
    }
    void write(const std::string& name, const std::string& text) {
        testsupport::writeFile(dir.file(name), text);
    }
    // The vectors are taken by value, so a caller that passes named ones still has them for a
    // later comparison.
    static void set(schneemodellklasse* m, std::vector<double> ice, std::vector<double> firn,
                    std::vector<double> snow) {
        m->Qice_slr = std::move(ice);
        m->Qfirn_slr = std::move(firn);
        m->Qsnow_slr = std::move(snow);
    }
};

TEST_F(StateTest, BlockTextAndRoundTrip) {
    schneemodellklasse* m = twoSubbasins();
    set(m, {0, 1.5, 0.25}, {0, 0, 0}, {0, 2, 0});
    m->readStorageContent("state.txt", 0);  // cold start: the name is kept for the end
    m->writeStorageContent(false);
    // The text is compared character by character, so the spelling "subasins", the tabs and the
    // closing empty line belong to the format.
    EXPECT_EQ(read("state.txt"),
              "[snow_model]\n2 (number of subasins)\n"
              "1\t1.5(TG code and Qice_slr value)\n1\t0(TG code and Qfirn_slr value)\n"
              "1\t2(TG code and Qsnow_slr value)\n"
              "2\t0.25(TG code and Qice_slr value)\n2\t0(TG code and Qfirn_slr value)\n"
              "2\t0(TG code and Qsnow_slr value)\n\n");
    // Values six decimals cannot hold come back exactly.
    const std::vector<double> ice = {0, 0.1 + 0.2, 1.0 / 3}, firn = {0, 2e-9, 123456.789012345},
                              snow = {0, -0.0, 7.0 / 11};
    set(m, ice, firn, snow);
    // Passing false replaces the file. If the first block stayed in front, the restart below would
    // find the old values.
    m->writeStorageContent(false);
    clearModules();
    m = twoSubbasins();
    m->readStorageContent("state.txt", 1);
    // Doubles are compared with ==, so 0.1 + 0.2 must not come back as 0.3, while -0.0 and 0 count
    // as equal.
    EXPECT_EQ(m->Qice_slr, ice);
    EXPECT_EQ(m->Qfirn_slr, firn);
    EXPECT_EQ(m->Qsnow_slr, snow);
    // The tear-down of an initialised module appends the block.
    m->setInitialized(1);
    clearModules();
    const std::string twice = read("state.txt");
    // Both blocks hold the same values and have the same length, so the second starts at half of
    // the text. Searching from 1 skips the first header. A third block, for instance from the
    // earlier clearModules() on a module that was not initialised, would break the equality.
    EXPECT_EQ(twice.find("[snow_model]", 1), twice.size() / 2);
}

// A run split in two through the block ends with the storages of the continuous run.
TEST_F(StateTest, SplitRunContinuesFromTheBlock) {
    auto glacierModule = [&] {
        model(1, 2);
        input("GlacierizedCells", 0);
        input("GlacierCodes", -9999);
        grid("GlacierizedCells")[1][1] = 1;
        grid("GlacierCodes")[1][1] = 4;
        grid("temperature")[1][1] = 5;  // bare ice: the same melt every step
        extraSections = iceFirnSection(IceFirn{});
        return built(Settings{});
    };
    // Both ends are included, so 1 to 9 followed by 10 to 20 makes the same calls as 1 to 20.
    auto run = [](schneemodellklasse* m, int from, int to) {
        for (int step = from; step <= to; ++step) m->runTimeStep(step, 3, 3, 2001);
    };
    schneemodellklasse* m = glacierModule();
    run(m, 1, 20);
    // Copied, because clearModules() destroys the module that holds it.
    const std::vector<double> ice = m->Qice_slr;
    clearModules();
    m = glacierModule();
    run(m, 1, 9);
    // Mode 0 only sets the file name here; the storages reached after step 9 must stay as they are
    // for the write.
    m->readStorageContent("split.txt", 0);
    m->writeStorageContent(false);
    clearModules();
    m = glacierModule();
    m->readStorageContent("split.txt", 1);
    run(m, 10, 20);
    // Without ice melt both runs would end at 0 and the comparison would prove nothing.
    EXPECT_GT(ice[1], 0);
    EXPECT_EQ(m->Qice_slr, ice);
}

TEST_F(StateTest, StartModes) {
    struct Case {
        const char* name;
        bool givenName;
        int mode;
        bool read, written;
    };
    const std::vector<Case> cases = {
        {"no file name", false, 1, false, false}, {"cold start", true, 0, false, true},
        {"mode 2", true, 2, false, false},        {"mode 4", true, 4, false, false},
        {"mode 1", true, 1, true, true},          {"mode 3", true, 3, true, true},
    };
    for (const Case& c : cases) {
        // Written anew for each case, since the loop removes it. The header is indented, followed
        // by a word and placed after another block, and must still be found. The values 4 to 9 run
        // through ice, firn and snow of subbasin 1, then of subbasin 2, so the last one is
        // Qsnow_slr[2].
        write("in.txt",
              "[unsatzon_model]\nother\n  [snow_model] block\n2\n1 4\n1 5\n1 6\n2 7\n2 "
              "8\n2 9\n\n");
        schneemodellklasse* m = twoSubbasins();
        m->readStorageContent(c.givenName ? "in.txt" : nullptr, c.mode);
        EXPECT_EQ(m->Qice_slr[1], c.read ? 4 : 0) << c.name;
        EXPECT_EQ(m->Qsnow_slr[2], c.read ? 9 : 0) << c.name;
        // Written under the name it was read from.
        std::filesystem::remove(dir.file("in.txt"));
        m->writeStorageContent(false);
        EXPECT_EQ(std::filesystem::exists(dir.file("in.txt")), c.written) << c.name;
        if (c.written) {
            // A cold start writes a block as well, but with the start value 0 in place of the 4.
            EXPECT_EQ(read("in.txt").find("1\t4(TG code") != std::string::npos, c.read) << c.name;
        }
        clearModules();
    }
    // Without glaciers the block holds zeros and is never read.
    write("in.txt", "[snow_model]\n2\n1 4\n");
    schneemodellklasse* m = twoSubbasins(false);
    // The name is kept although the content is not used, so the write below creates the file
    // again.
    m->readStorageContent("in.txt", 1);
    std::filesystem::remove(dir.file("in.txt"));
    m->writeStorageContent(false);
    EXPECT_EQ(read("in.txt"),
              "[snow_model]\n2 (number of subasins)\n1\t0(TG code and Qice_slr value)\n"
              "1\t0(TG code and Qfirn_slr value)\n1\t0(TG code and Qsnow_slr value)\n"
              "2\t0(TG code and Qice_slr value)\n2\t0(TG code and Qfirn_slr value)\n"
              "2\t0(TG code and Qsnow_slr value)\n\n");
}

TEST_F(StateTest, MismatchesAndColdStarts) {
    struct Case {
        const char* name;
        const char* text;  // nullptr: no file
        int code;
        std::vector<const char*> messages;
        // Values are stored as they are read. With another running index, the ice and firn lines
        // of subbasin 1 are taken before code 2 turns up where its snow line should be, so the 1
        // stays.
        double ice1;  // Qice_slr of subbasin 1 afterwards (0 before)
    };
    const std::vector<Case> cases = {
        {"another subbasin count",
         "[snow_model]\n3 (number of subasins)\n",
         71,
         {"error in storage file content reading number of subbasins:\nvalue in actual control "
          "is:   2\nbut value in storage file is: 3"},
         0},
        {"another running index",
         "[snow_model]\n2\n1\t1\n1\t1\n2\t1\n",
         71,
         {"reading subbasin code:\nvalue in actual control is:   1\nbut value in storage file "
          "is: 2"},
         1},
        {"no file",
         nullptr,
         0,
         {"in snow/glacier model: error opening storage content file",
          "glacier model will be run with cold start initialization values"},
         0},
        {"no block",
         "[unsatzon_model]\n1\n",
         0,
         {"in snow/glacier model: [snow_model] not found in storage content file",
          "glacier model will be run with cold start initialization values"},
         0},
        {"header on the last line", "[snow_model]", 0, {"[snow_model] not found"}, 0},
        {"an unreadable value",
         "[snow_model]\n2\n1\tx\n1 5\n1 6\n2 7\n2 8\n2 9\n",
         0,
         {"the Qice_slr value of subbasin 1 in storage content file",
          "cannot be read; the value from [ice_firn] is kept"},
         0},
    };
    for (const Case& c : cases) {
        // Removes the file of the previous case, so that "no file" really finds none.
        std::filesystem::remove(dir.file("s.txt"));
        if (c.text) write("s.txt", c.text);
        schneemodellklasse* m = twoSubbasins();
        // Drops the text collected while the module was built, so that the messages checked below
        // come from the read.
        console.str("");
        // Stays 0 when the read returns normally, which is what the cold starts expect.
        int code = 0;
        try {
            m->readStorageContent("s.txt", 1);
        } catch (const KorvoError& e) {
            code = e.code();
        }
        EXPECT_EQ(code, c.code) << c.name;
        for (const char* message : c.messages)
            EXPECT_NE(log().find(message), std::string::npos) << c.name << "\n" << log();
        EXPECT_EQ(m->Qice_slr[1], c.ice1) << c.name;
        if (std::string(c.name) == "an unreadable value") {
            // The unreadable ice value is skipped alone; reading goes on with the next line, "1
            // 5".
            EXPECT_EQ(m->Qfirn_slr[1], 5);
        }
        clearModules();
    }
}

}  // namespace
