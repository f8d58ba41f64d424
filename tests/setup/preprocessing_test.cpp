// Expansion of the control file: symbols, comments, "//" joining, errors and the copy's file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "setupfixture.h"

namespace {

using setuptest::ReaderTest;
using testsupport::readFile;
using testsupport::writeFile;

// Checks how compileSymbols turns a control file into an expanded copy: which text reaches the
// copy, which code is thrown with which message, and what remains in the folder. Except in the
// missing-file test, the source text goes through expand(), which writes run.ctl, runs the
// expansion and returns the code, while the path of the copy lands in target. The tests then read
// the copy, search the console text or count files, so target is meaningful only after a
// successful expand().
struct ExpansionCase {
    const char* label;
    std::string source;
    std::string expanded;  // expected copy when code is 0
    int code;
    const char* message;  // expected in the log when code is not 0
};

class PreprocessingTest : public ReaderTest {
  protected:
    // Expands text written as run.ctl; returns the code thrown (0 when none).
    int expand(const std::string& text) {
        // readerFor("") itself writes an empty run.ctl, so the text under test has to be written
        // after it; in the other order the text would be wiped.
        defaultini& r = readerFor("");
        writeFile(path("run.ctl"), text);
        return codeOf([&] { r.compileSymbols(path("run.ctl"), target); });
    }
    // Files in the folder besides the diagnostics file.
    int fileCount() const {
        // The fixture's diagnostics stream is given diag.xml in this same folder, so the counts
        // leave that name out.
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename() != "diag.xml") ++files;
        return files;
    }
    std::string target;
};

TEST_F(PreprocessingTest, CasesTable) {
    const std::string longLine(1201, 'x');
    // The definition line has 10 + 290 = 300 characters and the line using it 15, both within the
    // limit. Only the expansion, 5 * (290 + 1) = 1455 characters, exceeds 1200, so the check on
    // expanded length is the one reached.
    const std::string longValue(290, 'v');
    std::string growing = "$set $v = " + longValue + "\n";
    for (int i = 0; i < 5; ++i) growing += "$v ";
    growing += "\n";
    // A "#" takes the one character before it along, whatever it is: "15#note" gives "1". In the
    // first column it removes the whole line, line end included. The NUL case passes its length,
    // 22, because a string built from the bare literal would end at the NUL.
    const std::vector<ExpansionCase> cases = {
        {"plain lines are copied", "[a]\n1 value\n", "[a]\n1 value\n", 0, ""},
        {"comment in first column leaves no trace", "#note\n[a]\n#x\n", "[a]\n", 0, ""},
        {"indented comment loses one blank", "  #note\n", " \n", 0, ""},
        {"blank before # goes with it", "5 #note\n", "5\n", 0, ""},
        {"character before # goes with it", "15#note\n", "1\n", 0, ""},
        {"symbol joined by //", "$set $out = /data/out/\n$out//result.stat\n",
         "/data/out/result.stat\n", 0, ""},
        {"symbol ends at ;", "$set $a = 7\nx=$a;\n", "x=7;\n", 0, ""},
        {"// joins lines without symbols", "a//b//c\n", "abc\n", 0, ""},
        {"values use earlier symbols", "$set $d = /home/\n$set $f = $d//x.txt\n$f\n",
         "/home/x.txt\n", 0, ""},
        {"first definition wins", "$set $a = 1\n$set $a = 2\nv $a\n", "v 1\n", 0, ""},
        {"indented definition is copied", "  $set $a = 1\n", "  $set $a = 1\n", 0, ""},
        {"several symbols on one line", "$set $a = x\n$set $b = y\n$a $b $a\n", "x y x\n", 0, ""},
        {"last line without line end", "[a]\n7", "[a]\n7", 0, ""},
        {"word behind the name is another symbol", "$set $a = 1\n$a.txt\n", "", 17,
         "undefined symbol at line 2:"},
        {"dollar without definitions", "[a]\ncost $5\n", "", 17, "undefined symbol at line 2:"},
        {"value naming its own symbol", "$set $a = $a\n", "", 17, "undefined symbol at line 1:"},
        {"symbol defined later", "$set $a = $b\n$set $b = 1\n", "", 17,
         "undefined symbol at line 1:"},
        {"line over 1200 characters", "[a]\n" + longLine + "\n", "", 17, "line 2 of "},
        {"expanded line over 1200 characters", growing, "", 17, "line 2 of the control file"},
        // printf-style writing would stop at the NUL and join the next line to this one.
        {"NUL byte in a line", std::string("[a]\nmin\0_to_int_end\n1\n", 22), "", 17,
         "line 2 of " /* the file name follows */},
    };
    for (const ExpansionCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The console text accumulates, so it is emptied to keep a message of an earlier case from
        // satisfying this one.
        console.str("");
        EXPECT_EQ(expand(c.source), c.code);
        if (c.code == 0)
            EXPECT_EQ(readFile(target), c.expanded);
        else
            EXPECT_TRUE(logged(c.message)) << console.str();
    }
}

// Values holding "$set" are kept unexpanded in the table; using them must end, and a
// symbol met again inside its own expansion is an error naming it.
TEST_F(PreprocessingTest, SymbolsExpandingIntoThemselvesEndWithinTheTimeLimit) {
    struct Case {
        const char* label;
        const char* source;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"symbol whose value is its own name", "$set $set1 = $set1\n$set $q = $set1\n$q\n",
         "symbol $set1 expands into itself at line 3:"},
        {"two symbols naming each other",
         "$set $seta = $setb\n$set $setb = $seta\n$set $p = $seta\nv $p;\n",
         "symbol $seta expands into itself at line 4:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        testsupport::expectCodeInChild(
            [&] {
                const int code = expand(c.source);
                // The message check is folded into the returned code: 254 differs from the
                // expected 17, so a missing message fails the case too.
                return logged(c.message) ? code : 254;
            },
            17, 10);
    }
}

TEST_F(PreprocessingTest, LineExactlyAtLimitIsAccepted) {
    // The line end does not count towards the limit; 1201 characters are refused in the table
    // above.
    const std::string line(1200, 'y');
    EXPECT_EQ(expand(line + "\n"), 0);
    EXPECT_EQ(readFile(target), line + "\n");
}

TEST_F(PreprocessingTest, EqualTextValuesGiveOneInfoNumbersAndInfNot) {
    struct Case {
        std::string value;
        bool info;
    };
    // Spelling decides for words that resemble numbers: "info" and "Nan_path" give no message,
    // whereas "NaN_path" is treated as text and does.
    for (const Case& c : {Case{"abc", true}, Case{"1", false}, Case{"2.5e3", false},
                          Case{"info", false}, Case{"Nan_path", false}, Case{"NaN_path", true}}) {
        SCOPED_TRACE(c.value);
        console.str("");
        ASSERT_EQ(expand("$set $a = " + c.value + "\n$set $b = " + c.value + "\n"), 0);
        const bool info = logged("content of symbol $a is the same as symbol $b");
        EXPECT_EQ(info, c.info) << console.str();
    }
}

TEST_F(PreprocessingTest, CopyNameAndOverwrite) {
    ASSERT_EQ(expand("first\n"), 0);
    EXPECT_EQ(target, path("run.ctl") + "_0.$$$");
    ASSERT_EQ(expand("second\n"), 0);
    EXPECT_EQ(readFile(path("run.ctl_0.$$$")), "second\n");
}

TEST_F(PreprocessingTest, PlantedLinkIsReplacedNotFollowed) {
    writeFile(path("victim.txt"), "keep me\n");
    // The copy's name now leads to victim.txt. Opening that name for writing would overwrite the
    // victim, so the copy has to replace the link itself.
    ASSERT_EQ(symlink(path("victim.txt").c_str(), path("run.ctl_0.$$$").c_str()), 0);
    ASSERT_EQ(expand("[a]\n1\n"), 0);
    EXPECT_EQ(readFile(path("victim.txt")), "keep me\n");
    EXPECT_FALSE(std::filesystem::is_symlink(path("run.ctl_0.$$$")));
    EXPECT_EQ(readFile(path("run.ctl_0.$$$")), "[a]\n1\n");
    // No temporary copies are left behind.
    EXPECT_EQ(fileCount(), 3);  // run.ctl, victim.txt, the copy
}

TEST_F(PreprocessingTest, FailedExpansionLeavesEarlierCopyAndNoTemporary) {
    ASSERT_EQ(expand("good\n"), 0);
    // The undefined symbol stops the expansion after a good copy exists, which shows that a failed
    // run neither truncates nor removes the earlier result.
    EXPECT_EQ(expand("bad $x\n"), 17);
    EXPECT_EQ(readFile(path("run.ctl_0.$$$")), "good\n");
    EXPECT_EQ(fileCount(), 2);  // run.ctl, the copy
}

TEST_F(PreprocessingTest, MissingControlFileIs28) {
    // run.ctl exists for the reader, so code 28 can only come from the absent path passed to
    // compileSymbols.
    defaultini& r = readerFor("");
    EXPECT_EQ(codeOf([&] { r.compileSymbols(path("absent.ctl"), target); }), 28);
    EXPECT_TRUE(logged("error opening " + path("absent.ctl")));
}

}  // namespace
