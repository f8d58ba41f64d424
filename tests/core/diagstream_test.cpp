// Console and XML file output of the diagnostics stream.
#include "core/diagstream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <sstream>

#include "core/korvoerror.h"
#include "support/testsupport.h"

using testsupport::codeOf;

namespace {

using testsupport::readFile;
using testsupport::TempDir;

// The line elements of a diagnostics file, between the start and finish lines.
std::string lineElements(const std::string& xml) {
    // If the start line is absent, find gives npos and the + 1 below wraps to 0, so the result
    // begins at the head of the file and the comparison fails visibly instead of throwing.
    const size_t start = xml.find("Korvo start at");
    const size_t from = xml.find('\n', start) + 1;
    const size_t to = xml.find("\t<line level=\"3\" description= \"Korvo finished at");
    return xml.substr(from, to - from);
}

// One row of the table below: write sends its pieces to a stream limited to maxLevel, then console
// and elements must match exactly, line ends included.
struct EntryCase {
    const char* label;
    int maxLevel;
    std::function<void(diagstream&)> write;
    std::string console;
    std::string elements;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EntryCase; without it a failing case would be printed as raw bytes.
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.label; }

class DiagEntries : public ::testing::TestWithParam<EntryCase> {};

// The inner block destroys the stream before the file is read, because the finish line that
// lineElements searches for and the closing of an open entry come with destruction. The console is
// compared whole, so the start and finish lines must not show up there.
TEST_P(DiagEntries, ConsoleAndFile) {
    const EntryCase& c = GetParam();
    TempDir dir;
    std::ostringstream console;
    {
        diagstream diag(console, dir.file("d.xml"), c.maxLevel);
        c.write(diag);
    }
    EXPECT_EQ(console.str(), c.console);
    const std::string xml = readFile(dir.file("d.xml"));
    EXPECT_EQ(lineElements(xml), c.elements);
    EXPECT_EQ(std::system(("xmllint --noout " + dir.file("d.xml") + " 2>/dev/null").c_str()), 0);
}

// The limit acts on the file alone: a warning has level 2, so a limit of 1 drops its element while
// the console still shows it. Labels become test names and must be unique, made of letters, digits
// and underscores. The marker ends an entry only when it comes in a literal; inside a std::string
// it is plain text.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiagEntries,
    ::testing::Values(
        EntryCase{"warning_with_number", 4,
                  [](diagstream& d) { d << "WARNING: x" << 5 << "[end-entry]"; }, "x5\n",
                  "\t<line level=\"2\" description= \"x5\"/>\n"},
        EntryCase{"warning_filtered", 1,
                  [](diagstream& d) { d << "WARNING: x" << 5 << "[end-entry]"; }, "x5\n", ""},
        EntryCase{"no_prefix_is_debug", 4,
                  [](diagstream& d) {
                      // Text without a level word gets level 4, which a limit of 4 still lets
                      // through.
                      d << "plain"
                        << "[end-entry]";
                  },
                  "plain\n", "\t<line level=\"4\" description= \"plain\"/>\n"},
        EntryCase{"no_prefix_filtered_at_info", 3,
                  [](diagstream& d) {
                      // The same text with a limit of 3: 4 is above it, so only the console gets
                      // the line.
                      d << "plain"
                        << "[end-entry]";
                  },
                  "plain\n", ""},
        EntryCase{"skip_never_in_file", 4,
                  [](diagstream& d) {
                      // Even the limit of 4 writes no element for this prefix, and the prefix
                      // itself is cut from the console text.
                      d << "SKIP: menu"
                        << "[end-entry]";
                  },
                  "menu\n", ""},
        EntryCase{"newline_becomes_semicolon", 4,
                  [](diagstream& d) {
                      // The file keeps one line per entry, so the break turns into a semicolon
                      // there; the console keeps it.
                      d << "INFO: a\nb"
                        << "[end-entry]";
                  },
                  "a\nb\n", "\t<line level=\"3\" description= \"a;b\"/>\n"},
        EntryCase{"escapes_once", 4,
                  [](diagstream& d) {
                      // Text that already looks escaped is escaped like the rest: its ampersand
                      // becomes "&amp;", giving "&amp;amp;", so an XML parser returns exactly what
                      // the console showed.
                      d << "INFO: & < > ' \" &amp;"
                        << "[end-entry]";
                  },
                  "& < > ' \" &amp;\n",
                  "\t<line level=\"3\" description= \"&amp; &lt; &gt; &apos; &quot; "
                  "&amp;amp;\"/>\n"},
        EntryCase{"dash_runs_cut_to_two", 4,
                  [](diagstream& d) {
                      // Only the file shortens the run of dashes; the console prints it in full.
                      d << "INFO: -----------"
                        << "[end-entry]";
                  },
                  "-----------\n", "\t<line level=\"3\" description= \"--\"/>\n"},
        EntryCase{"level_word_inside_text", 4,
                  [](diagstream& d) {
                      // A level word counts only at the start of a piece, so the entry stays at
                      // level 3 and the word remains in the text.
                      d << "INFO: see FATAL: here"
                        << "[end-entry]";
                  },
                  "see FATAL: here\n", "\t<line level=\"3\" description= \"see FATAL: here\"/>\n"},
        EntryCase{"prefixed_piece_inside_open_entry", 4,
                  [](diagstream& d) {
                      // A prefixed piece closes the open element and starts one at its own level,
                      // while the console runs on without a line break.
                      d << "INFO: one "
                        << "FATAL: two"
                        << "[end-entry]";
                  },
                  "one two\n",
                  "\t<line level=\"3\" description= \"one \"/>\n"
                  "\t<line level=\"0\" description= \"two\"/>\n"},
        EntryCase{"marker_inside_a_piece_starts_the_next_entry", 4,
                  [](diagstream& d) {
                      // Each marker within a literal closes an entry. What follows the first one,
                      // " b", has no prefix and so gets level 4 with its leading blank kept; the
                      // last marker finds nothing open and yields an empty level 4 entry and a
                      // blank console line.
                      d << "INFO: a [end-entry] b"
                        << "[end-entry]"
                        << "INFO: c[end-entry]WARNING: d[end-entry][end-entry]";
                  },
                  "a \n b\nc\nd\n\n",
                  "\t<line level=\"3\" description= \"a \"/>\n"
                  "\t<line level=\"4\" description= \" b\"/>\n"
                  "\t<line level=\"3\" description= \"c\"/>\n"
                  "\t<line level=\"2\" description= \"d\"/>\n"
                  "\t<line level=\"4\" description= \"\"/>\n"},
        EntryCase{
            "string_piece_marker_is_text", 4,
            [](diagstream& d) { d << "INFO: a" << std::string("[end-entry]") << "[end-entry]"; },
            "a[end-entry]\n", "\t<line level=\"3\" description= \"a[end-entry]\"/>\n"},
        EntryCase{
            "width_and_double", 4,
            [](diagstream& d) { d << "INFO: v" << std::setw(4) << 7 << 1.5 << "[end-entry]"; },
            "v   71.5\n", "\t<line level=\"3\" description= \"v   71.5\"/>\n"},
        EntryCase{"control_bytes_and_latin1_in_file", 4,
                  [](diagstream& d) {
                      // The literal is split because "\x01b" would be read as a single hex escape.
                      // In the file the control byte is dropped and the lone E9, which is not
                      // valid UTF-8, becomes the replacement character EF BF BD, while the valid
                      // pair C3 A9 passes unchanged. The console gets the raw bytes.
                      d << "INFO: a\x01"
                           "b \xE9t\xC3\xA9"
                        << "[end-entry]";
                  },
                  "a\x01"
                  "b \xE9t\xC3\xA9\n",
                  "\t<line level=\"3\" description= \"ab \xEF\xBF\xBDt\xC3\xA9\"/>\n"},
        EntryCase{"open_entry_closed_at_destruction", 4, [](diagstream& d) { d << "INFO: open"; },
                  "open", "\t<line level=\"3\" description= \"open\"/>\n"}),
    [](const auto& info) { return info.param.label; });

TEST(DiagStream, HeadAndTailAreWellFormed) {
    TempDir dir;
    std::ostringstream console;
    { diagstream diag(console, dir.file("d.xml"), 4); }
    const std::string xml = readFile(dir.file("d.xml"));
    // With start position 0, rfind can match only at the very beginning, so nothing may precede
    // the XML declaration.
    EXPECT_EQ(
        xml.rfind("<?xml version='1.0' encoding='UTF-8'?>\n<Diag version=\"1.2\" xmlns=\"", 0), 0u);
    EXPECT_NE(xml.find("xsi:schemaLocation=\"http://www.wldelft.nl/fews/PI "
                       "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd\">\n"),
              std::string::npos);
    EXPECT_NE(xml.find("</Diag>\n"), std::string::npos);
}

TEST(DiagStream, UnwritableNameFallsBackToDefaultInWorkingDirectory) {
    TempDir dir;
    // The working directory belongs to the whole process, so it is put back before the checks;
    // otherwise later tests would run inside a directory that TempDir owns.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    std::ostringstream console;
    { diagstream diag(console, "/nonexistent-dir/x.xml", 4); }
    std::filesystem::current_path(previous);
    EXPECT_NE(console.str().find("using default name Korvo_Diag.xml"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "Korvo_Diag.xml"));
}

TEST(DiagStream, SecondFailureThrows320) {
    TempDir dir;
    const auto previous = std::filesystem::current_path();
    std::filesystem::create_directory(dir.path() / "Korvo_Diag.xml");  // blocks the default name
    std::filesystem::current_path(dir.path());
    std::ostringstream console;
    // The constructor itself has to throw, as both the given name and the default one fail. codeOf
    // turns the exception into its number, so control reaches the line that restores the working
    // directory.
    const int code = codeOf([&] { diagstream diag(console, "/nonexistent-dir/x.xml", 4); });
    std::filesystem::current_path(previous);
    EXPECT_EQ(code, 320);
}

}  // namespace
