// The korvo program run as a child process: options, usage and exit statuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/testsupport.h"

namespace {

using testsupport::readFile;
using testsupport::runKorvo;
using testsupport::TempDir;

// Starts the korvo program in a fresh temporary directory per run and checks its exit status,
// console text and diagnostics file. The directory is the child's working directory, so a
// diagnostics file under a relative name lands there and is read back after the run. The XML check
// goes through the shell and xmllint, and it also reports false when that tool is not installed.
bool wellFormed(const std::string& path) {
    return std::system(("xmllint --noout '" + path + "' 2>/dev/null").c_str()) == 0;
}

TEST(Cli, NoArgumentPrintsUsageAndExits2) {
    TempDir dir;
    const auto r = runKorvo({}, dir.path().string());
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_NE(r.output.find("Korvo-Qar (OpenMP) "), std::string::npos);
    EXPECT_NE(r.output.find("\nusage: korvoru[n]<32|64> <1-st cntrl-file>"), std::string::npos);
    EXPECT_NE(r.output.find("Exception 2 caught at top level!"), std::string::npos);
    EXPECT_NE(r.output.find("Program aborted with exit code 2"), std::string::npos);
    const std::string xml = dir.file("Korvo_Diag.xml");
    EXPECT_TRUE(wellFormed(xml));
    // A top-level exception must reach the file as well as the console, at level 0.
    EXPECT_NE(
        readFile(xml).find("<line level=\"0\" description= \"Exception 2 caught at top level!\"/>"),
        std::string::npos);
}

TEST(Cli, OnlyOptionsRunNothingAndEndNormally) {
    TempDir dir;
    const auto r =
        runKorvo({"-diaglevel:warning", "-dumpmode", "-diagfile:d.xml"}, dir.path().string());
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_NE(r.output.find("exitcode 0\n"), std::string::npos);
    EXPECT_NE(r.output.find("o.k.\n\nthe end.\n"), std::string::npos);
    const std::string xml = readFile(dir.file("d.xml"));
    EXPECT_TRUE(wellFormed(dir.file("d.xml")));
    // WARNING level keeps the banner (level 4) out of the file.
    EXPECT_EQ(xml.find("level=\"4\""), std::string::npos);
}

TEST(Cli, LevelWords) {
    struct Case {
        std::string option;
        bool debugInFile;
    };
    // Only warning and INFO, in either case of letters, keep level 4 out; an empty or unknown word
    // acts like debug.
    const Case cases[] = {{"-diaglevel:warning", false},
                          {"-diaglevel:INFO", false},
                          {"-diaglevel:", true},
                          {"-diaglevel:verbose", true},
                          {"-diaglevel:debug", true}};
    for (const Case& c : cases) {
        TempDir dir;
        const auto r = runKorvo({c.option}, dir.path().string());
        EXPECT_EQ(r.exitStatus, 0) << c.option;
        const bool debug =
            readFile(dir.file("Korvo_Diag.xml")).find("level=\"4\"") != std::string::npos;
        EXPECT_EQ(debug, c.debugInFile) << c.option;
    }
}

TEST(Cli, MissingControlFileIsNotASuccess) {
    TempDir dir;
    const auto r = runKorvo({"no-such.ctl"}, dir.path().string());
    // Only a nonzero status is required, so the test does not depend on which exception number is
    // used.
    EXPECT_NE(r.exitStatus, 0);
    EXPECT_NE(r.output.find("caught at top level!"), std::string::npos);
    EXPECT_TRUE(wellFormed(dir.file("Korvo_Diag.xml")));
}

TEST(Cli, DiagnosticsFileThatCannotBeOpenedAtAllEndsWith320) {
    TempDir dir;
    // A directory occupying the default name makes the fallback fail too, after the name given as
    // option has already failed.
    std::filesystem::create_directory(dir.path() / "Korvo_Diag.xml");
    const auto r = runKorvo({"-diagfile:/nonexistent-dir/x.xml"}, dir.path().string());
    // The system keeps only the low eight bits of an exit status: 320 is 256 + 64, so the parent
    // sees 64.
    EXPECT_EQ(r.exitStatus, 320 & 0xFF);
    EXPECT_NE(r.output.find("Error opening diagnostics output file Korvo_Diag.xml"),
              std::string::npos);
}

}  // namespace
