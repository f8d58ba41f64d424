// GIF decoding (block structure and LZW image data), resampling and pixel mapping.
#include "core/gifreader.h"

#include <cmath>
#include <cstdio>

#include "core/constants.h"

namespace {

// A 12-bit code can name 2^12 = 4096 entries, so this width and kMaxDictionary belong together and
// must change together.
constexpr int kMaxCodeWidth = 12;
constexpr std::size_t kMaxDictionary = 4096;

std::string invalidId(int value) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(value));
    return std::string("invalid extension type ID \"0x") + hex + "\" found";
}

}  // namespace

gifreader::gifreader(const std::string& name) : fileName(name), byteBuffer(3000) {}

gifreader::~gifreader() {
    if (stream.is_open()) stream.close();
}

void gifreader::openStream() {
    if (stream.is_open()) stream.close();
    stream.clear();
    stream.open(fileName, std::ios::binary);
    if (!stream) throw std::string("cannot open file");
}

// get() yields an int, so a data byte 0xFF arrives as 255 and stays distinct from the end-of-file
// value, which is thrown.
int gifreader::readByte() {
    const int value = stream.get();
    if (value == std::char_traits<char>::eof()) throw std::string("unexpected end of file");
    return value;
}

void gifreader::readBytes(unsigned char* target, std::size_t count) {
    if (count == 0) return;
    stream.read(reinterpret_cast<char*>(target), static_cast<std::streamsize>(count));
    if (static_cast<std::size_t>(stream.gcount()) != count)
        throw std::string("unexpected end of file");
}

void gifreader::readHeader(int& width, int& height) {
    openStream();
    readBytes(signature, sizeof signature);
    readBytes(screenDescriptor, sizeof screenDescriptor);
    // GIF stores 16-bit numbers low byte first: the bytes 0x40 0x01 give 64 + 256 = 320.
    screenWidth = screenDescriptor[0] | (screenDescriptor[1] << 8);
    screenHeight = screenDescriptor[2] | (screenDescriptor[3] << 8);
    // Every LZW code takes at least two bits and yields at most 4096 pixels: a screen larger
    // than the file's bytes can fill is refused before memory is taken for it.
    stream.seekg(0, std::ios::end);
    const long fileBytes = static_cast<long>(stream.tellg());
    const long pixels = static_cast<long>(screenWidth) * screenHeight;
    // One byte holds at most four 2-bit codes, hence the factor 4. A file of 1000 bytes may claim
    // up to 16384000 pixels: 4000 x 4000 passes, 5000 x 5000 is refused. A failed tellg gives -1
    // and is refused as well.
    if (fileBytes < 0 || pixels > fileBytes * 4 * static_cast<long>(kMaxDictionary))
        throw "logical screen of " + std::to_string(screenWidth) + " x " +
            std::to_string(screenHeight) + " pixels exceeds what " + std::to_string(fileBytes) +
            " bytes of image data can hold";
    width = screenWidth;
    height = screenHeight;
    stream.close();
}

void gifreader::skipSubBlocks() {
    unsigned char skipped[255];
    for (int size = readByte(); size != 0; size = readByte())
        readBytes(skipped, static_cast<std::size_t>(size));
}

void gifreader::readColourTable(unsigned char packed) {
    // The low three bits hold the size: 7 gives 1 << 8 = 256 colours, thus 768 bytes. The table
    // must be read to move the stream past it, although pixels are stored as indices and not as
    // colours.
    colourCount = 1 << (1 + (packed & 0x07));
    colourTable.assign(static_cast<std::size_t>(3 * colourCount), 0);
    readBytes(colourTable.data(), colourTable.size());
}

// Walks the blocks of the file until the trailer 0x3B. Image blocks go through decodeImage,
// handleCode, outputCode and storePixel into target, a later image overwriting an earlier one
// where they overlap; known extensions are skipped and any other byte is thrown. It reopens the
// file, so it does not depend on an earlier readHeader.
void gifreader::decode(Matrix target) {
    image = target;
    openStream();
    readBytes(signature, sizeof signature);
    readBytes(screenDescriptor, sizeof screenDescriptor);
    screenWidth = screenDescriptor[0] | (screenDescriptor[1] << 8);
    screenHeight = screenDescriptor[2] | (screenDescriptor[3] << 8);
    if (screenDescriptor[4] & 0x80) readColourTable(screenDescriptor[4]);
    for (;;) {
        const int block = readByte();
        if (block == 0x3B) break;
        if (block == 0x2C) {
            decodeImage();
        } else if (block == 0x21) {
            const int label = readByte();
            if (label == 0xF9) {
                // The size is a single byte, so it cannot exceed the 255 bytes of body. This
                // extension is taken as one sub-block followed directly by the 0x00 terminator.
                const int size = readByte();
                unsigned char body[255];
                readBytes(body, static_cast<std::size_t>(size));
                if (readByte() != 0)
                    throw "Graphics COntrol extension found, but block end not found as 0x00 after " +
                        std::to_string(size) + " bytes\n";
            } else if (label == 0x01 || label == 0xFE || label == 0xFF) {
                skipSubBlocks();
            } else {
                throw invalidId(label);
            }
        } else {
            throw invalidId(block);
        }
    }
    stream.close();
}

unsigned char gifreader::rootSuffix(int value) const {
    while (dictionary[static_cast<std::size_t>(value)].prefix >= 0)
        value = dictionary[static_cast<std::size_t>(value)].prefix;
    return dictionary[static_cast<std::size_t>(value)].suffix;
}

void gifreader::addEntry(int prefix, unsigned char suffix) {
    // A full dictionary is no error: new strings are dropped and decoding goes on with the
    // existing entries until a clear code arrives.
    if (dictionary.size() >= kMaxDictionary) return;
    dictionary.push_back({prefix, suffix});
    growCodeWidth();
}

void gifreader::growCodeWidth() {
    // With 9-bit codes the 512th entry (number 511) raises the width to 10, as the next free code
    // 512 no longer fits into 9 bits. At 12 bits the width stays.
    if (dictionary.size() >= (std::size_t{1} << codeWidth) && codeWidth < kMaxCodeWidth) {
        ++codeWidth;
        codeLimit = (1 << codeWidth) - 1;
        codeMask = static_cast<std::uint64_t>(codeLimit);
    }
}

void gifreader::resetDictionary() {
    dictionary.clear();
    // The two entries beyond the roots keep the places of the clear and end codes, so that new
    // strings get the right numbers: with clearCode 256 the entries 0..257 exist and the first new
    // string is 258.
    for (int i = 0; i < clearCode + 2; ++i)
        dictionary.push_back({-1, static_cast<unsigned char>(i & 0xFF)});
    codeWidth = initialWidth;
    codeLimit = (1 << codeWidth) - 1;
    codeMask = static_cast<std::uint64_t>(codeLimit);
    // Marks that no code has been read since the reset; handleCode then expects a root and adds no
    // entry.
    previousCode = -1;
}

namespace {

// Interlaced rows come in four passes: every 8th row from 0, every 8th from 4, every
// 4th from 2, every 2nd from 1.
constexpr int kPassStart[4] = {0, 4, 2, 1};
constexpr int kPassStep[4] = {8, 8, 4, 2};

}  // namespace

void gifreader::nextImageRow() {
    imageColumn = 0;
    if (!interlaced) {
        ++imageRow;
        return;
    }
    // For a height of 10 the rows come as 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9. The loop
    // below can pass over a whole pass: with height 3, pass 1 would start at row 4 and is left
    // out.
    imageRow += kPassStep[interlacePass];
    while (imageRow >= imageHeight && interlacePass < 3) imageRow = kPassStart[++interlacePass];
}

void gifreader::storePixel(unsigned char value) {
    // The matrix counts from 1, the offsets and image positions from 0. After the last pixel
    // imageRow lies past the image, so a surplus pixel is caught by the check below before
    // anything is written.
    row = imageTop + imageRow + 1;
    column = imageLeft + imageColumn + 1;
    if (imageRow >= imageHeight || imageColumn >= imageWidth || row > screenHeight ||
        column > screenWidth || image == nullptr || image[row] == nullptr)
        throw std::string("image data exceed the logical screen");
    image[row][column] = value == 255 ? constants::kNodata : static_cast<double>(value);
    if (++imageColumn >= imageWidth) nextImageRow();
}

void gifreader::outputCode(int value) {
    // The chain runs from the code back to its root: collect, then emit reversed.
    std::size_t length = 0;
    // If entry 258 has prefix 65 and suffix 66, the buffer receives 66, then 65, and the pixels
    // come out as 65, 66.
    for (int c = value; c >= 0; c = dictionary[static_cast<std::size_t>(c)].prefix) {
        if (length == stringBuffer.size()) throw std::string("invalid LZW string");
        stringBuffer[length++] = dictionary[static_cast<std::size_t>(c)].suffix;
    }
    while (length > 0) storePixel(stringBuffer[--length]);
}

// One step of the LZW decoder. The dictionary is rebuilt from the codes themselves: each code
// after the first one following a reset adds the previous string plus the first byte of the
// current string, as long as there is room.
void gifreader::handleCode() {
    if (code == clearCode) {
        resetDictionary();
        return;
    }
    if (code == endCode) {
        endSeen = true;
        return;
    }
    // The number the next new entry will get; a code equal to it names a string that is only about
    // to be built.
    const int next = static_cast<int>(dictionary.size());
    if (previousCode < 0) {
        // Clear and end code are handled above, so this refuses numbers beyond them, for which no
        // string exists yet right after a reset.
        if (code >= clearCode) throw "invalid LZW code " + std::to_string(code);
        outputCode(code);
        // With a minimum code size of 1 the root entries already fill the code width.
        growCodeWidth();
    } else if (code < next) {
        outputCode(code);
        addEntry(previousCode, rootSuffix(code));
    } else if (code == next && next < static_cast<int>(kMaxDictionary)) {
        // Here the entry must be added before it is output, since the code refers to it. Its first
        // byte equals that of the previous string: code 65 followed by 258 right after a reset
        // yields 65 and then 65, 65.
        addEntry(previousCode, rootSuffix(previousCode));
        outputCode(code);
    } else {
        throw "invalid LZW code " + std::to_string(code);
    }
    previousCode = code;
}

// Sets up all state for one image, then feeds its sub-blocks to handleCode. The order of reads
// follows the stream: descriptor, optional local colour table, minimum code size, data.
void gifreader::decodeImage() {
    readBytes(imageDescriptor, sizeof imageDescriptor);
    if (imageDescriptor[8] & 0x80) readColourTable(imageDescriptor[8]);
    imageLeft = imageDescriptor[0] | (imageDescriptor[1] << 8);
    imageTop = imageDescriptor[2] | (imageDescriptor[3] << 8);
    imageWidth = imageDescriptor[4] | (imageDescriptor[5] << 8);
    imageHeight = imageDescriptor[6] | (imageDescriptor[7] << 8);
    interlaced = (imageDescriptor[8] & 0x40) != 0;
    interlacePass = 0;
    imageRow = 0;
    imageColumn = 0;
    row = imageTop + 1;
    column = imageLeft + 1;
    byteBuffer[0] = static_cast<unsigned char>(readByte());
    const int minimumCodeSize = byteBuffer[0];
    // The upper bound keeps the initial width at 12 bits or less, and the starting entries (at
    // most 2048 + 2) within the dictionary's 4096.
    if (minimumCodeSize < 1 || minimumCodeSize > 11)
        throw "invalid LZW minimum code size " + std::to_string(minimumCodeSize);
    clearCode = 1 << minimumCodeSize;
    endCode = clearCode + 1;
    initialWidth = minimumCodeSize + 1;
    stringBuffer.assign(kMaxDictionary + 1, 0);
    resetDictionary();
    bitBuffer = 0;
    bitCount = 0;
    endSeen = false;
    unsigned char block[255];
    // Sub-blocks are read up to the empty one even after the end code, so that decode finds the
    // stream at the start of the next block.
    for (int size = readByte(); size != 0; size = readByte()) {
        readBytes(block, static_cast<std::size_t>(size));
        for (int i = 0; i < size && !endSeen; ++i) {
            // Bits are taken from the low end. With 9-bit codes the bytes 0x00 0x03 form 768: the
            // code is 768 & 511 = 256, and the value 1 remains in 7 bits. The buffer outlives a
            // sub-block, so a code may span two of them.
            bitBuffer |= static_cast<std::uint64_t>(block[i]) << bitCount;
            bitCount += 8;
            while (!endSeen && bitCount >= codeWidth) {
                code = static_cast<int>(bitBuffer & codeMask);
                bitBuffer >>= codeWidth;
                // The width must be subtracted before handleCode, which may change codeWidth for
                // the next code.
                bitCount -= codeWidth;
                handleCode();
            }
        }
    }
}

namespace {

// Index clamped to lo..hi, computed in double so that no value overflows an int.
int clampIndex(double value, int lo, int hi) {
    // Written as a negation so that NaN also ends at lo and never reaches the conversion to int.
    if (!(value >= lo)) return lo;
    if (value > hi) return hi;
    return static_cast<int>(value);
}

}  // namespace

void gifreader::resampleToGrid(Matrix image, int firstImageColumn, int lastImageColumn,
                               int firstImageRow, int lastImageRow, double x0, double y0,
                               double imageCellsize, double xll, double yll, double cellsize,
                               Matrix target, int firstTargetColumn, int lastTargetColumn,
                               int firstTargetRow, int lastTargetRow, Matrix mask) {
    // Row 1 is the top row and y grows upwards, so rows are counted down from the last one. The
    // formulas below rely on image rows and columns being numbered from 1.
    const int height = lastImageRow;
    for (int r = lastTargetRow; r >= firstTargetRow; --r) {
        const double y = yll + (lastTargetRow - r) * cellsize;
        for (int c = firstTargetColumn; c <= lastTargetColumn; ++c) {
            if (mask != nullptr && mask[r] != nullptr && mask[r][c] <= constants::kNodata) {
                target[r][c] = mask[r][c];
                continue;
            }
            const double x = xll + (c - 1) * cellsize;
            // Neighbours first, then each clamped: outside the image they coincide.
            const double row1 = height - std::floor((y - (y0 + imageCellsize / 2)) / imageCellsize);
            // Gives the column whose centre lies at or left of x. With x0 = 0, cell size 1 and x =
            // 3.2, floor(2.7) = 2 leads to column 3 with its centre at 2.5, and d becomes 0.7.
            const double column0 = 1 + std::floor((x - (x0 + imageCellsize / 2)) / imageCellsize);
            const int r1 = clampIndex(row1, firstImageRow, lastImageRow);
            const int r0 = clampIndex(row1 - 1, firstImageRow, lastImageRow);
            const int c0 = clampIndex(column0, firstImageColumn, lastImageColumn);
            const int c1 = clampIndex(column0 + 1, firstImageColumn, lastImageColumn);
            const double p00 = image[r0][c0], p01 = image[r0][c1];
            const double p10 = image[r1][c0], p11 = image[r1][c1];
            // One missing corner makes the cell missing; otherwise -9999 would be blended into the
            // result as if it were a pixel value.
            if (p00 <= constants::kNodata || p01 <= constants::kNodata ||
                p10 <= constants::kNodata || p11 <= constants::kNodata) {
                target[r][c] = constants::kNodata;
                continue;
            }
            // Beyond the image edge d or e may leave 0..1, but there the two clamped neighbours
            // are the same pixel and their weights still add up to 1, so the edge value is
            // continued outwards.
            const double d = (x - (x0 + (c0 - 0.5) * imageCellsize)) / imageCellsize;
            const double e = (y - (y0 + (height - r1 + 0.5) * imageCellsize)) / imageCellsize;
            target[r][c] =
                (1 - d) * (1 - e) * p10 + d * (1 - e) * p11 + (1 - d) * e * p00 + d * e * p01;
        }
    }
}

void gifreader::mapPixelValues(Matrix target, int firstColumn, int lastColumn, int firstRow,
                               int lastRow, double f1, double x1, double f2, double x2,
                               int threshold) {
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = firstColumn; c <= lastColumn; ++c) {
            double& v = target[r][c];
            if (v <= constants::kNodata) continue;
            // Zero is kept apart because the exponential would turn it into f1. Interpolated
            // values need not be whole numbers: 250.5 already falls into the last class.
            if (v == 0)
                v = 0;
            else if (v <= threshold)
                v = f1 * std::exp(x1 * v);
            else if (v <= 250)
                v = f2 * std::exp(x2 * v);
            else
                v = constants::kNodata;
        }
    }
}
