// Regression files: text and binary forms, start search, end of data, bad rows.
#include "meteo/regressionfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <vector>

#include "core/diagstream.h"
#include "core/korvoerror.h"
#include "support/testsupport.h"

namespace {

using testsupport::codeOf;
using testsupport::TempDir;
using testsupport::writeFile;

// One binary record in the layout RegressionFile reads: four 8-byte integers for year, month, day
// and hour, then eleven 8-byte doubles, the first going to a[1] and the last to cy. That makes 15
// * 8 = 120 bytes, the step behind the offsets checked further down.
struct Record {
    std::int64_t date[4];
    double values[11];
};

// Writes the records back to back, then extraBytes bytes of a record that is cut short. extraBytes
// may be at most 119, the size of junk: a larger count would read past the array. A failed ASSERT
// leaves only this helper, so the calling test goes on.
void writeBinary(const std::string& path, const std::vector<Record>& records, size_t extraBytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (const Record& r : records) {
        std::fwrite(r.date, 8, 4, f);
        std::fwrite(r.values, 8, 11, f);
    }
    const char junk[119] = {1};
    std::fwrite(junk, 1, extraBytes, f);
    std::fclose(f);
}

class RegressionFileTest : public ::testing::Test {
  protected:
    // diag is given the console stream and a path in dir, so both must stay declared before it:
    // members are built in the order of their declaration.
    RegressionFileTest() : diag(console, dir.file("diag.xml"), 4) {}

    TempDir dir;
    std::ostringstream console;
    diagstream diag;
};

// The hour 0 record lies before the start date, so open has to pass over it and return the hour 1
// record. Year 95 matches the start year 1995, while the three-digit 995 is kept as it stands.
TEST_F(RegressionFileTest, TextFormRecognisedByHeaderAndStartRecordTaken) {
    writeFile(dir.file("r.txt"),
              "jr_mo dy hr a1 b1 zl a2 b2 zu a3 b3 c0 cx cy\n"
              "95 1 1 0 1 2 3 4 5 6 7 8 9 10 11\n"
              "95 1 1 1 11 12 13 14 15 16 17 18 19 20 21 rest of line\n"
              "995 1 1 2 21 22 23 24 25 26 27 28 29 30 31\n");
    RegressionFile f;
    f.fileName = dir.file("r.txt");
    RegressionParameters p;
    ModelDate date;
    const ModelDate start = {1, 1, 1, 1995};  // hour, day, month, year
    f.open(diag, "temperature", start, p, date);
    EXPECT_TRUE(f.textForm);
    EXPECT_EQ(date.year, 1995);
    EXPECT_EQ(date.hour, 1);
    // The columns after the date are taken in header order: the first (11) is a[1], the sixth (16)
    // the upper inversion, the eighth (18) b[3]. The words behind the last value are ignored.
    EXPECT_EQ(p.a[1], 11);
    EXPECT_EQ(p.b[1], 12);
    EXPECT_EQ(p.lowerInversion, 13);
    EXPECT_EQ(p.upperInversion, 16);
    EXPECT_EQ(p.b[3], 18);
    EXPECT_EQ(p.cy, 21);
    f.fill(diag);
    ASSERT_EQ(f.capacity, 2);  // one record, then the end of the file
    // Slots and the values in them count from 1, and a zero date marks the slot that ends the
    // data.
    EXPECT_EQ(f.slots[1].date.year, 995);
    EXPECT_EQ(f.slots[1].values[11], 31);
    EXPECT_EQ(f.slots[2].date.year, 0);
}

TEST_F(RegressionFileTest, TextRowWithBadFieldNamesLineAndColumn) {
    writeFile(dir.file("r.txt"),
              "jr mo\n2000 1 1 0 1 2 3 4 5 6 7 8 9 10 11\n2000 1 1 1 1 2 3 4 5 x 7 8 9 10 11\n");
    RegressionFile f;
    f.fileName = dir.file("r.txt");
    RegressionParameters p;
    ModelDate date;
    const ModelDate start = {0, 1, 1, 2000};
    f.open(diag, "t", start, p, date);
    // open reads no further than the start record, so the bad row only shows up in fill. Columns
    // include the date: four date fields and five coefficients stand before x, which makes it
    // column 10.
    EXPECT_EQ(codeOf([&] { f.fill(diag); }), 49);
    EXPECT_NE(console.str().find("r.txt, line 3, column 10"), std::string::npos) << console.str();
}

// The end record "0 0 0 0" needs no values, as in station files; with values it ends
// the data just the same.
TEST_F(RegressionFileTest, TextEndRecordWithoutValues) {
    for (const char* end : {"0 0 0 0", "0 0 0 0 1 2 3 4 5 6 7 8 9 10 11"}) {
        SCOPED_TRACE(end);
        writeFile(dir.file("r.txt"), std::string("jr_mo dy hr a1 b1\n"
                                                 "2000 1 1 0 1 2 3 4 5 6 7 8 9 10 11\n"
                                                 "2000 1 1 1 11 12 13 14 15 16 17 18 19 20 21\n") +
                                         end + "\n2000 1 1 2 21 22 23 24 25 26 27 28 29 30 31\n");
        RegressionFile f;
        f.fileName = dir.file("r.txt");
        RegressionParameters p;
        ModelDate date;
        const ModelDate start = {0, 1, 1, 2000};
        f.open(diag, "t", start, p, date);
        ASSERT_EQ(codeOf([&] { f.fill(diag); }), 0) << console.str();
        ASSERT_EQ(f.capacity, 2);  // the second record, then the end record
        EXPECT_EQ(f.slots[1].values[11], 21);
        EXPECT_EQ(f.slots[2].date.year, 0);
        // Values on the end record are dropped: the second form has 1 in this place, yet the slot
        // holds 0.
        EXPECT_EQ(f.slots[2].values[1], 0);
    }
}

TEST_F(RegressionFileTest, CoefficientsThatAreNoNumbersAre49) {
    const ModelDate start = {0, 1, 1, 2000};
    struct Case {
        const char* label;
        std::string text;  // empty: the binary records below
        const char* message;
    };
    // Text messages count the date fields as columns, so the eleventh coefficient is column 4 + 11
    // = 15. The binary message counts the coefficients alone, so the NAN at index 2 is value 3.
    const std::vector<Case> cases = {
        {"text nan in the start record", "jr mo\n2000 1 1 0 nan 2 3 4 5 6 7 8 9 10 11\n",
         "r.txt, line 2, column 5: 'nan' is no number"},
        {"text inf in a later record",
         "jr mo\n2000 1 1 0 1 2 3 4 5 6 7 8 9 10 11\n2000 1 1 1 1 2 3 4 5 6 7 8 9 10 -inf\n",
         "r.txt, line 3, column 15: '-inf' is no number"},
        {"binary nan in a later record", "", "r.txt, record 2: value 3 is no finite number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Emptied for each case, otherwise a message logged by an earlier case could satisfy the
        // search below.
        console.str("");
        if (c.text.empty()) {
            Record good{{2000, 1, 1, 0}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
            Record bad{{2000, 1, 1, 1}, {1, 2, NAN, 4, 5, 6, 7, 8, 9, 10, 11}};
            writeBinary(dir.file("r.txt"), {good, bad}, 0);
        } else {
            writeFile(dir.file("r.txt"), c.text);
        }
        RegressionFile f;
        f.fileName = dir.file("r.txt");
        RegressionParameters p;
        ModelDate date;
        // Both calls share one check because a bad start record already fails in open, a later one
        // in fill.
        const int code = codeOf([&] {
            f.open(diag, "t", start, p, date);
            f.fill(diag);
        });
        EXPECT_EQ(code, 49);
        EXPECT_NE(console.str().find(c.message), std::string::npos) << console.str();
    }
}

TEST_F(RegressionFileTest, BinaryRecordsPartialTailAndStartMissing) {
    // "jr mn": not the text header, so binary.
    std::vector<Record> records;
    for (int i = 0; i < 3; ++i) {
        Record r{{95, 1, 1, i}, {}};
        // Each value tells its record and place: 101 is the first value of record 1, 111 its
        // eleventh.
        for (int k = 0; k < 11; ++k) r.values[k] = 100 * i + k + 1;
        records.push_back(r);
    }
    writeBinary(dir.file("r.bin"), records, 50);
    RegressionFile f;
    f.fileName = dir.file("r.bin");
    RegressionParameters p;
    ModelDate date;
    const ModelDate start = {1, 1, 1, 1995};
    f.open(diag, "t", start, p, date);
    EXPECT_FALSE(f.textForm);
    EXPECT_EQ(p.a[1], 101);
    EXPECT_EQ(p.cy, 111);
    EXPECT_EQ(f.startOffset, 120);
    EXPECT_EQ(f.nextOffset, 240);
    f.fill(diag);
    ASSERT_EQ(f.capacity, 2);  // record 3, then the partial record as the end record
    EXPECT_EQ(f.slots[1].values[1], 201);
    EXPECT_EQ(f.slots[2].date.year, 0);
    // After open, fill continues at nextOffset, behind the start record; after rewind it begins at
    // startOffset, so the start record itself is delivered.
    f.rewind();
    f.fill(diag);
    EXPECT_EQ(f.slots[1].values[1], 101);  // the start record again

    const ModelDate absent = {5, 1, 1, 1995};
    RegressionFile g;
    g.fileName = dir.file("r.bin");
    EXPECT_EQ(codeOf([&] { g.open(diag, "t", absent, p, date); }), 51);
    EXPECT_NE(console.str().find("EOF reached: "), std::string::npos);
}

TEST_F(RegressionFileTest, MoreRecordsThanOneBuffer) {
    std::vector<Record> records;
    const int count = RegressionFile::kCapacity + 100;
    for (int i = 0; i < count; ++i) {
        // Dates follow a plain scheme of 24 hours and 30-day months: i = 745 gives month 2, day 2,
        // hour 1. The first value carries the record index for the checks below.
        Record r{{2000 + i / 8760, 1 + (i / 720) % 12, 1 + (i / 24) % 30, i % 24}, {}};
        r.values[0] = i;
        records.push_back(r);
    }
    writeBinary(dir.file("r.bin"), records, 0);
    RegressionFile f;
    f.fileName = dir.file("r.bin");
    RegressionParameters p;
    ModelDate date;
    const ModelDate start = {0, 1, 1, 2000};
    f.open(diag, "t", start, p, date);
    f.fill(diag);
    EXPECT_EQ(f.capacity, RegressionFile::kCapacity);
    // open has already used record 0, so slot s holds record s after the first fill. That leaves
    // kCapacity + 100 - 1 - kCapacity = 99 records for the second.
    EXPECT_EQ(f.slots[RegressionFile::kCapacity].values[1], RegressionFile::kCapacity);
    f.fill(diag);
    EXPECT_EQ(f.capacity, 100);  // 99 records and the end record
    EXPECT_EQ(f.slots[99].values[1], count - 1);
    EXPECT_EQ(f.slots[100].date.month, 0);
}

}  // namespace
