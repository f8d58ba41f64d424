// GIF decoding of files written here (several code sizes, interlaced, local colour
// tables, full dictionaries), its error texts, its survival of truncated and corrupt
// files, the resampling onto the model grid, the pixel mapping and readGrid's GIF path.
#include "core/gifreader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "core/diagstream.h"
#include "core/korvoerror.h"
#include "core/modelobject.h"
#include "support/testsupport.h"

using testsupport::codeOf;

namespace {

using Bytes = std::vector<unsigned char>;
using testsupport::TempDir;

// LZW code stream of a GIF image: codes least significant bit first, the width
// following the decoder's dictionary, a clear code whenever the table is full.
Bytes lzwEncode(const std::vector<int>& pixels, int minimumCodeSize) {
    // The two codes after the pixel indexes are reserved. With a minimum code size of 2 the pixels
    // are 0 to 3, clear is 4, the end code is 5, and the first dictionary entry gets code 6.
    const int clear = 1 << minimumCodeSize;
    Bytes out;
    std::uint64_t bits = 0;
    int bitCount = 0;
    int sinceClear = 0;  // codes written since the last clear code
    auto width = [&] {
        if (sinceClear == 0) return minimumCodeSize + 1;  // a clear code and the code after it
        // A decoder adds no entry for the first code after a clear and one for each later code, so
        // its next free code lags one behind the codes written. With minimum code size 2,
        // sinceClear 1, 2 and 3 give sizes 6, 7 and 8: the first three codes take 3 bits, the
        // fourth takes 4.
        const int size = std::min(4096, clear + 2 + std::max(sinceClear - 1, 0));
        int w = 0;
        while ((1 << w) <= size) ++w;
        // The upper bound matters once the dictionary is full: size 4096 would ask for 13 bits,
        // but GIF codes end at 12.
        return std::min(12, std::max(minimumCodeSize + 1, w));
    };
    auto emit = [&](int code) {
        // The code goes above the bits still waiting and is not masked, so it must fit the current
        // width. Fewer than 8 bits wait between calls, so the 64-bit buffer has ample room.
        bits |= static_cast<std::uint64_t>(code) << bitCount;
        // width() reads sinceClear, so it has to run before the count goes up. The other order
        // would widen the codes one step too early and the decoder would lose its place.
        bitCount += width();
        ++sinceClear;
        while (bitCount >= 8) {
            out.push_back(static_cast<unsigned char>(bits & 0xFF));
            bits >>= 8;
            bitCount -= 8;
        }
    };
    // The key is the code of a known string plus the pixel that follows it; the value is the code
    // of the two joined.
    std::map<std::pair<int, int>, int> table;
    int next = clear + 2;
    emit(clear);
    // emit counted the clear code itself. The reset makes the next code start at the smallest
    // width again.
    sinceClear = 0;
    // at() throws on an empty list, so an image needs at least one pixel.
    int w = pixels.at(0);
    for (std::size_t i = 1; i < pixels.size(); ++i) {
        const int k = pixels[i];
        auto found = table.find({w, k});
        if (found != table.end()) {
            // While the joined string is known it only grows; no code is written until a pixel
            // breaks it.
            w = found->second;
            continue;
        }
        emit(w);
        // Codes up to 4095 can be handed out. After that the clear code still goes out at 12 bits,
        // and only then are the counter, the dictionary and the next code reset together, which
        // keeps encoder and decoder in step.
        if (next < 4096) {
            table[{w, k}] = next++;
        } else {
            emit(clear);
            sinceClear = 0;
            table.clear();
            next = clear + 2;
        }
        // The pixel that broke the string is not part of the code just written, so it begins the
        // next string.
        w = k;
    }
    // The last string is still pending when the loop ends. The end code follows it, and leftover
    // bits are padded with zeros to a whole byte.
    emit(w);
    emit(clear + 1);
    if (bitCount > 0) out.push_back(static_cast<unsigned char>(bits & 0xFF));
    return out;
}

// Low byte first, as GIF stores its sizes: 300 becomes 0x2C, 0x01. Values must lie between 0 and
// 65535.
void put16(Bytes& b, int v) {
    b.push_back(static_cast<unsigned char>(v & 0xFF));
    b.push_back(static_cast<unsigned char>(v >> 8));
}

// Cuts the data into pieces of at most 255 bytes, each after its length: 600 bytes become 255, 255
// and 90. The zero length at the end closes the chain, and is all that is written for empty data.
void putSubBlocks(Bytes& b, const Bytes& data) {
    for (std::size_t i = 0; i < data.size(); i += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - i);
        b.push_back(static_cast<unsigned char>(n));
        b.insert(b.end(), data.begin() + static_cast<long>(i),
                 data.begin() + static_cast<long>(i + n));
    }
    b.push_back(0);
}

// The pixels stay in display order even for an interlaced image; putImage reorders them. The
// offsets come last, with defaults, so that most initialisers can leave them out.
struct ImageLayout {
    int width, height, minimumCodeSize;
    bool interlaced = false;
    bool localTable = false;
    std::vector<int> pixels;  // row by row, top row first
    int left = 0, top = 0;
};

// Rows in the order an interlaced image stores them: passes from rows 0, 4, 2 and 1
// with steps 8, 8, 4 and 2.
std::vector<int> interlacedRowOrder(int height) {
    // Rows count from 0. A pass that starts beyond the height adds nothing: height 3 gives 0, 2,
    // 1.
    std::vector<int> order;
    for (int r = 0; r < height; r += 8) order.push_back(r);
    for (int r = 4; r < height; r += 8) order.push_back(r);
    for (int r = 2; r < height; r += 4) order.push_back(r);
    for (int r = 1; r < height; r += 2) order.push_back(r);
    return order;
}

// Without a colour table this is exactly 13 bytes: six of signature, four of size and three more.
// The test with random damage relies on that count.
Bytes screen(int width, int height, bool globalTable) {
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    put16(b, width);
    put16(b, height);
    // The low three bits of 0xF7 are 7, which announces 2^(7+1) = 256 colours. The 768 bytes below
    // must match, or the reader would take colours for blocks.
    b.push_back(globalTable ? 0xF7 : 0x00);  // 256 entries when present
    b.push_back(0);
    b.push_back(0);
    if (globalTable)
        for (int i = 0; i < 256 * 3; ++i) b.push_back(static_cast<unsigned char>(i));
    return b;
}

void putImage(Bytes& b, const ImageLayout& image) {
    b.push_back(0x2C);
    put16(b, image.left);
    put16(b, image.top);
    put16(b, image.width);
    put16(b, image.height);
    // The 0x02 announces 2^(2+1) = 8 local colours, the 24 bytes written below. The table may be
    // smaller than the range of the pixels, as in the case of code size 5, because the tests
    // compare palette indexes and not colours.
    b.push_back(static_cast<unsigned char>((image.localTable ? 0x80 | 0x02 : 0) |
                                           (image.interlaced ? 0x40 : 0)));
    if (image.localTable)
        for (int i = 0; i < 8 * 3; ++i) b.push_back(0x11);
    b.push_back(static_cast<unsigned char>(image.minimumCodeSize));
    // Reordering comes before compression, since the LZW stream runs across row ends in the order
    // the rows are stored.
    std::vector<int> stored = image.pixels;
    if (image.interlaced) {
        stored.clear();
        for (int r : interlacedRowOrder(image.height))
            stored.insert(stored.end(), image.pixels.begin() + r * image.width,
                          image.pixels.begin() + (r + 1) * image.width);
    }
    putSubBlocks(b, lzwEncode(stored, image.minimumCodeSize));
}

// The image covers the whole screen unless it has an offset, and a global colour table is written
// just when there is no local one.
Bytes gifOf(const ImageLayout& image) {
    Bytes b = screen(image.width, image.height, !image.localTable);
    putImage(b, image);
    b.push_back(0x3B);
    return b;
}

// The owner object makes and frees the matrices, while decode() turns a thrown text into a return
// value that the tests can compare.
class GifTest : public ::testing::Test {
  protected:
    GifTest()
        : diag(console, dir.file("diag.xml"), 4),
          owner(&diag, "", 1, 0, "", "", PartitionArrays{}, 0, nullptr) {}
    // This body runs before the members are destroyed, so the owner still exists. The bounds must
    // be those used in newMatrix.
    ~GifTest() override {
        for (auto& [m, rows, cols] : owned) owner.freeMatrix(m, 1, rows, 1, cols);
    }
    std::string store(const Bytes& bytes, const std::string& name = "image.gif") {
        testsupport::writeFile(dir.file(name), std::string(bytes.begin(), bytes.end()));
        return dir.file(name);
    }
    // Rows and columns count from 1. The matrix belongs to the fixture, so a test must not free
    // it.
    Matrix newMatrix(int rows, int cols) {
        Matrix m = owner.matrix(1, rows, 1, cols, rows);
        owned.push_back({m, rows, cols});
        return m;
    }
    // Decodes a file the way readGrid does; the text thrown, empty on success.
    std::string decode(const std::string& path, Matrix* image = nullptr) {
        try {
            gifreader reader(path);
            int w = 0, h = 0;
            reader.readHeader(w, h);
            if (image) {
                *image = newMatrix(std::max(h, 1), std::max(w, 1));
                reader.decode(*image);
            } else {
                // Without an image argument the matrix is held locally and not added to the owned
                // list, so thousands of calls do not pile up memory. The lower bound of 1 keeps a
                // zero size in a header from asking for an empty matrix.
                MatrixHolder scratch(owner, 1, std::max(h, 1), std::max(w, 1), std::max(h, 1));
                reader.decode(scratch.get());
            }
        } catch (const std::string& text) {
            // An empty text that was thrown must stay distinct from success, which is also
            // reported as an empty string.
            return text.empty() ? "(empty text)" : text;
        }
        return "";
    }

    TempDir dir;
    std::ostringstream console;
    diagstream diag;
    modelobject owner;
    struct Owned {
        Matrix m;
        int rows, cols;
    };
    std::vector<Owned> owned;
};

TEST_F(GifTest, DecodesThePublishedSampleImage) {
    // The 10 x 10, four-colour sample of the common GIF format walk-throughs.
    const Bytes sample = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x0A, 0x00, 0x0A, 0x00, 0x91, 0x00,
                          0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00,
                          0x00, 0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
                          0x00, 0x00, 0x0A, 0x00, 0x0A, 0x00, 0x00, 0x02, 0x16, 0x8C, 0x2D, 0x99,
                          0x87, 0x2A, 0x1C, 0xDC, 0x33, 0xA0, 0x02, 0x75, 0xEC, 0x95, 0xFA, 0xA8,
                          0xDE, 0x60, 0x8C, 0x04, 0x91, 0x4C, 0x01, 0x00, 0x3B};
    const char* expected[10] = {"1111122222", "1111122222", "1111122222", "1110000222",
                                "1110000222", "2220000111", "2220000111", "2222211111",
                                "2222211111", "2222211111"};
    Matrix image = nullptr;
    // The pointer is still null if the header fails, so the test has to stop here before the loop
    // reads through it.
    ASSERT_EQ(decode(store(sample), &image), "");
    for (int r = 1; r <= 10; ++r)
        for (int c = 1; c <= 10; ++c)
            EXPECT_EQ(image[r][c], expected[r - 1][c - 1] - '0') << r << "/" << c;
}

struct DecodeCase {
    const char* what;
    int width, height, minimumCodeSize;
    bool interlaced, localTable;
    int pattern;  // 0 random, 1 uniform, 2 stripes
};

TEST_F(GifTest, RoundTripOfImagesWrittenHere) {
    // The 60000 random pixels of the 300 x 200 case rarely repeat a pair, so the 3838 codes from
    // 258 to 4095 run out many times. In the long run of 3s the codes are 3, 6, 7 and so on: each
    // is the very entry the decoder is about to define, a special case of LZW.
    const std::vector<DecodeCase> cases = {
        {"code size 2", 7, 5, 2, false, false, 0},
        {"code size 3, interlaced", 9, 8, 3, true, false, 0},
        {"code size 5, local colour table", 16, 12, 5, false, true, 0},
        {"code size 8 with index 255", 31, 17, 8, false, false, 0},
        {"full dictionary and clear codes", 300, 200, 8, false, false, 0},
        {"long runs", 500, 100, 2, false, false, 1},
        {"stripes, code size 1", 64, 64, 1, true, true, 2},
    };
    // A fixed seed gives the same pixels on every run, so a failure can be repeated.
    std::mt19937 random(11);
    for (const DecodeCase& c : cases) {
        ImageLayout layout{c.width, c.height, c.minimumCodeSize, c.interlaced, c.localTable, {}};
        const int colours = 1 << std::max(c.minimumCodeSize, 1);
        for (int i = 0; i < c.width * c.height; ++i) {
            // Stripes count through row ends: with two colours the indexes run 0, 0, 0, 1, 1, 1,
            // 0. The uniform pattern takes the highest index, 3 for code size 2.
            const int v = c.pattern == 0
                              ? static_cast<int>(random() % static_cast<unsigned>(colours))
                          : c.pattern == 1 ? colours - 1
                                           : (i / 3) % colours;
            layout.pixels.push_back(v);
        }
        Matrix image = nullptr;
        ASSERT_EQ(decode(store(gifOf(layout)), &image), "") << c.what;
        // Pixels in their rows (interlaced ones too); palette index 255 means missing data.
        for (int i = 0; i < c.width * c.height; ++i) {
            const int p = layout.pixels[static_cast<std::size_t>(i)];
            ASSERT_EQ(image[1 + i / c.width][1 + i % c.width], p == 255 ? -9999.0 : p)
                << c.what << " pixel " << i;
        }
    }
}

TEST_F(GifTest, ExtensionsAreSkippedAndTheLastImageWins) {
    ImageLayout first{4, 2, 2, false, false, {1, 1, 1, 1, 1, 1, 1, 1}};
    ImageLayout second{4, 1, 2, false, false, {2, 3, 2, 3}};
    Bytes b = screen(4, 2, true);
    b.insert(b.end(), {0x21, 0xFE});  // comment
    putSubBlocks(b, {'h', 'i'});
    // An 11-byte block, a 3-byte block and the closing zero. The reader has to follow the length
    // bytes, as the data between them may hold any value.
    b.insert(b.end(), {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1,
                       0, 0, 0});
    b.insert(b.end(),
             {0x21, 0x01, 12, 0, 0, 0, 0, 4, 0, 2, 0, 8, 8, 0, 1, 2, 'a', 'b', 0});  // plain text
    b.insert(b.end(), {0x21, 0xF9, 4, 0, 0, 0, 0, 0});
    putImage(b, first);
    putImage(b, second);
    b.push_back(0x3B);
    Matrix image = nullptr;
    ASSERT_EQ(decode(store(b), &image), "");
    // The second image is one row high, so row 1 shows its pixels and row 2 keeps those of the
    // first. Row 0 and column 0 are padding for the 1-based matrix.
    const double expected[3][5] = {{}, {0, 2, 3, 2, 3}, {0, 1, 1, 1, 1}};
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) EXPECT_EQ(image[r][c], expected[r][c]) << r << "/" << c;
}

TEST_F(GifTest, InterlacedRowsAndImagesInsideTheScreen) {
    // The row order of the passes, written out by hand for 11 rows.
    EXPECT_EQ(interlacedRowOrder(11), (std::vector<int>{0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9}));
    struct Case {
        const char* what;
        int screenWidth, screenHeight;
        ImageLayout image;
    };
    // Values run from 1 to 250, so a 0 in the result can only be an untouched cell and no pixel is
    // the missing-data index 255.
    auto numbered = [](int count) {
        std::vector<int> pixels;
        for (int i = 0; i < count; ++i) pixels.push_back(1 + i % 250);
        return pixels;
    };
    const std::vector<Case> cases = {
        {"interlaced, 16 rows", 5, 16, {5, 16, 8, true, false, numbered(80)}},
        {"interlaced, 3 rows", 4, 3, {4, 3, 8, true, false, numbered(12)}},
        {"4 x 3 at left 2, top 3 on 10 x 8", 10, 8, {4, 3, 8, false, false, numbered(12), 2, 3}},
        {"interlaced 3 x 9 at left 7, top 0", 10, 9, {3, 9, 8, true, false, numbered(27), 7, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = screen(c.screenWidth, c.screenHeight, true);
        putImage(b, c.image);
        b.push_back(0x3B);
        Matrix image = nullptr;
        ASSERT_EQ(decode(store(b), &image), "");
        for (int r = 1; r <= c.screenHeight; ++r)
            for (int col = 1; col <= c.screenWidth; ++col) {
                // Turns a matrix cell into a zero-based image position. With left 2 and top 3,
                // matrix row 4, column 3 gives 0/0, the first pixel.
                const int ir = r - 1 - c.image.top, ic = col - 1 - c.image.left;
                const bool inside = ir >= 0 && ir < c.image.height && ic >= 0 && ic < c.image.width;
                // Outside the image the zeroed matrix stays as it was.
                const double expected =
                    inside ? c.image.pixels[static_cast<std::size_t>(ir * c.image.width + ic)] : 0;
                EXPECT_EQ(image[r][col], expected) << r << "/" << col;
            }
    }
    // An image reaching beyond the screen's right edge.
    Bytes beyond = screen(4, 2, true);
    // Left 3 plus width 2 is 5, one more than the screen's 4 columns.
    putImage(beyond, ImageLayout{2, 2, 2, false, false, {1, 2, 3, 0}, 3, 0});
    beyond.push_back(0x3B);
    EXPECT_EQ(decode(store(beyond)), "image data exceed the logical screen");
}

TEST_F(GifTest, FormatErrorsGiveTheirTexts) {
    ImageLayout layout{2, 2, 2, false, false, {0, 1, 2, 3}};
    // The block goes in front of a valid image, so it alone can cause the error.
    auto withBlock = [&](const Bytes& block) {
        Bytes b = screen(2, 2, false);
        b.insert(b.end(), block.begin(), block.end());
        putImage(b, layout);
        b.push_back(0x3B);
        return b;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        std::string text;
    };
    Bytes tooLarge = screen(2, 2, false);
    putImage(tooLarge, ImageLayout{3, 3, 2, false, false, {0, 1, 2, 3, 0, 1, 2, 3, 0}});
    tooLarge.push_back(0x3B);
    Bytes codeSize = screen(2, 2, false);
    codeSize.insert(codeSize.end(), {0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 12, 2, 0xFF, 0xFF, 0, 0x3B});
    // Code size 2: clear (4), then code 7 although the next free code is 6.
    Bytes beyond = screen(2, 2, false);
    // 0x3C is 00111100 in bits. Read from the low end in groups of three it gives 100, the clear
    // code 4, and then 111, code 7.
    beyond.insert(beyond.end(), {0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 1, 0x3C, 0, 0x3B});
    Bytes truncated = gifOf(layout);
    // All pixels are present here, yet a file without its closing 0x3B byte still counts as cut
    // short.
    truncated.pop_back();
    const std::vector<Case> cases = {
        {"graphic control without terminator", withBlock({0x21, 0xF9, 4, 0, 0, 0, 0, 7}),
         "Graphics COntrol extension found, but block end not found as 0x00 after 4 bytes\n"},
        {"extension label 0xF8", withBlock({0x21, 0xF8, 0}),
         "invalid extension type ID \"0xF8\" found"},
        {"unknown block 0x05", withBlock({0x05}), "invalid extension type ID \"0x5\" found"},
        {"more pixels than the screen", tooLarge, "image data exceed the logical screen"},
        {"minimum code size 12", codeSize, "invalid LZW minimum code size 12"},
        {"code beyond the next free code", beyond, "invalid LZW code 7"},
        {"no trailer", truncated, "unexpected end of file"},
    };
    // Texts are compared whole, so letter case and a closing line feed are part of what is
    // expected.
    for (const Case& c : cases) EXPECT_EQ(decode(store(c.bytes)), c.text) << c.what;
}

TEST_F(GifTest, TruncatedAndCorruptFilesOnlyThrowTexts) {
    ImageLayout layout{40, 30, 4, false, false, {}};
    std::mt19937 random(5);
    for (int i = 0; i < 40 * 30; ++i) layout.pixels.push_back(static_cast<int>(random() % 16));
    const Bytes good = gifOf(layout);
    // The undamaged file has to decode first, or the errors below would prove nothing.
    ASSERT_EQ(decode(store(good)), "");
    // Every truncation is an error, never a read beyond the data.
    for (std::size_t n = 0; n < good.size(); ++n) {
        const Bytes cut(good.begin(), good.begin() + static_cast<long>(n));
        EXPECT_NE(decode(store(cut)), "") << n;
    }
    // Random damage behind the screen size: the decoder returns or throws a text; it
    // never reads or writes outside its buffers.
    for (int trial = 0; trial < 3000; ++trial) {
        Bytes bad = good;
        // One to four bytes are overwritten from offset 13 on. The signature and the 40 x 30
        // screen size survive, so the matrix stays small in every trial.
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int f = 0; f < flips; ++f)
            bad[13 + random() % (bad.size() - 13)] = static_cast<unsigned char>(random());
        // The result is ignored because some damage, for example to a colour, leaves the file
        // readable. An exception other than a text would pass through decode() and fail the test.
        decode(store(bad));
    }
}

TEST_F(GifTest, ResamplingIsBilinearAtTheCellCorner) {
    // Image of 3 columns and 2 rows, cell size 2, lower-left corner (10, 20): pixel
    // centres x = 11, 13, 15 and y = 23 (row 1), 21 (row 2).
    Matrix image = newMatrix(2, 3);
    const double pixels[3][4] = {{}, {0, 10, 20, 30}, {0, 40, 50, 60}};
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) image[r][c] = pixels[r][c];
    Matrix target = newMatrix(2, 3);
    // Model cells of size 1 from (10, 21): lower-left corners x = 10, 11, 12 and
    // y = 22 (row 1), 21 (row 2).
    gifreader::resampleToGrid(image, 1, 3, 1, 2, 10, 20, 2, 10, 21, 1, target, 1, 3, 1, 2, nullptr);
    // Row 2 (y = 21) lies on the lower pixel row; x = 10 lies left of the first
    // centre and takes the first column only; x = 12 lies halfway between 11 and 13.
    EXPECT_DOUBLE_EQ(target[2][1], 40);
    EXPECT_DOUBLE_EQ(target[2][2], 40);
    // The weight is (12 - 11) / 2 = 0.5, so the cell gets half of 40 plus half of 50.
    EXPECT_DOUBLE_EQ(target[2][3], 45);
    // Row 1 (y = 22) lies halfway between the pixel rows.
    EXPECT_DOUBLE_EQ(target[1][2], 25);
    // All four pixels weigh a quarter: (10 + 20 + 40 + 50) / 4 = 30.
    EXPECT_DOUBLE_EQ(target[1][3], 30);
    // A missing pixel among the four neighbours, and a masked cell.
    image[1][2] = -9999;
    Matrix mask = newMatrix(2, 3);
    // The mask value differs from the -9999 of a missing pixel, so the two causes can be told
    // apart in the result.
    mask[2][1] = -9999.5;
    gifreader::resampleToGrid(image, 1, 3, 1, 2, 10, 20, 2, 10, 21, 1, target, 1, 3, 1, 2, mask);
    EXPECT_EQ(target[1][3], -9999);
    EXPECT_EQ(target[2][1], -9999.5);
    // (1,2) is one of the four neighbours of x = 11 even though its weight is 0.
    EXPECT_EQ(target[2][2], -9999);
    // Left of the first centre only column 1 takes part, so the missing pixel in column 2 does not
    // reach this cell: (10 + 40) / 2 = 25.
    EXPECT_DOUBLE_EQ(target[1][1], 25);
}

TEST_F(GifTest, PixelMappingByClass) {
    struct Case {
        double v, expected;
    };
    const double f1 = 0.5, x1 = 0.02, f2 = 2.0, x2 = 0.01;
    // The threshold itself still belongs to the first class, and 250 is still mapped while 251 is
    // missing data. A pixel of 0 stays 0, where the formula would give f1 = 0.5. Negative values
    // pass through unchanged.
    const std::vector<Case> cases = {{127, f1 * std::exp(x1 * 127)},
                                     {127.5, f2 * std::exp(x2 * 127.5)},
                                     {250, f2 * std::exp(x2 * 250)},
                                     {251, -9999},
                                     {0, 0},
                                     {-9999, -9999},
                                     {-12000, -12000},
                                     {1, f1 * std::exp(x1)}};
    Matrix m = newMatrix(1, static_cast<int>(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i) m[1][i + 1] = cases[i].v;
    gifreader::mapPixelValues(m, 1, static_cast<int>(cases.size()), 1, 1, f1, x1, f2, x2, 127);
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_DOUBLE_EQ(m[1][i + 1], cases[i].expected) << cases[i].v;
}

TEST_F(GifTest, ReadGridDecodesResamplesAndMaps) {
    owner.name = "radar";
    owner.ncols = 3;
    owner.nrows = 2;
    owner.lastRow = 2;
    owner.xll = 10;
    owner.yll = 21;
    owner.cellsize = 1;
    owner.nodata = -9999;
    Matrix mask = newMatrix(2, 3);
    // The image's lower-left corner and its cell size, which readGrid needs because a GIF carries
    // no coordinates.
    owner.setFirstStation(mask, 10, 20, 2);
    owner.gifMapping.f1 = 1;
    owner.gifMapping.x1 = 0.1;
    owner.gifMapping.threshold = 100;
    owner.gifMapping.f2 = 3;
    owner.gifMapping.x2 = 0;
    const std::string path =
        store(gifOf(ImageLayout{3, 2, 8, false, false, {10, 255, 30, 40, 50, 60}}));
    Matrix grid = nullptr;
    owner.readGrid(path, &grid, 0, true, false, 0, false, 0, 0, false);
    owned.push_back({grid, 2, 3});
    // Cell corners x = 10, 11, 12 and y = 22, 21 against pixel centres x = 11, 13, 15
    // and y = 23, 21: the first column alone, or pixel (1,2), index 255, among the four.
    EXPECT_DOUBLE_EQ(grid[2][1], std::exp(0.1 * 40));
    // Interpolation comes before the mapping: the mean of 10 and 40 is 25, which gives exp(2.5),
    // about 12.2. Mapping first would give the mean of exp(1) and exp(4), about 28.7.
    EXPECT_DOUBLE_EQ(grid[1][1], std::exp(0.1 * 25));
    EXPECT_EQ(grid[2][3], -9999);
    EXPECT_EQ(grid[1][2], -9999);
    // A corrupt image: the decoder's text in the fatal entry, code 22.
    Bytes bad = gifOf(ImageLayout{3, 2, 8, false, false, {10, 20, 30, 40, 50, 255}});
    // Removes the trailer, the closing zero and two bytes of codes, so the data end inside a block
    // that promised more.
    bad.resize(bad.size() - 4);
    const std::string badPath = store(bad, "bad.gif");
    // The fourth argument is false here, so the matrix of the first call is used again and the
    // owned list stays right.
    const int code =
        codeOf([&] { owner.readGrid(badPath, &grid, 0, false, false, 0, false, 0, 0, false); });
    EXPECT_EQ(code, 22);
    EXPECT_NE(console.str().find("error reading GIF " + badPath + " (unexpected end of file)"),
              std::string::npos);
}

TEST_F(GifTest, ScreenLargerThanItsImageDataCanFillIs22BeforeMemoryIsTaken) {
    owner.ncols = 3;
    owner.nrows = 2;
    owner.lastRow = 2;
    owner.cellsize = 1;
    owner.setFirstStation(newMatrix(2, 3), 0, 0, 1);
    struct Case {
        int width, height;  // of the logical screen, over a 2 x 2 image of a few bytes
    };
    // 65535 x 30000 is 1966050000 and still fits a signed 32-bit number; 65535 x 65535 is
    // 4294836225 and does not. 4096 x 4096 is modest, yet far beyond what so few bytes can encode.
    for (const Case& c : {Case{65535, 30000}, Case{65535, 65535}, Case{4096, 4096}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        Bytes bytes = screen(c.width, c.height, false);
        putImage(bytes, ImageLayout{2, 2, 2, false, false, {0, 1, 2, 3}});
        bytes.push_back(0x3B);
        const std::string path = store(bytes);
        const std::string text = "logical screen of " + std::to_string(c.width) + " x " +
                                 std::to_string(c.height) + " pixels exceeds what " +
                                 std::to_string(bytes.size()) + " bytes of image data can hold";
        testsupport::expectCodeInChild(
            [&] {
                Matrix grid = nullptr;
                const int code = codeOf(
                    [&] { owner.readGrid(path, &grid, 0, true, false, 0, false, 0, 0, false); });
                // 254 stands for a missing message, so the right code with the wrong text fails as
                // well.
                return console.str().find(text) != std::string::npos ? code : 254;
            },
            22);
    }
}

}  // namespace
