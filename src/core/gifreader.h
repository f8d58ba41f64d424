// gifreader: decodes a GIF87a/GIF89a image into a matrix of palette indices, and
// turns such a matrix into model values (resampling onto the model grid, mapping of
// pixel classes to physical values). Format errors are thrown as std::string.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "core/memoryhandling.h"

class gifreader {
  public:
    explicit gifreader(const std::string& fileName);
    ~gifreader();
    gifreader(const gifreader&) = delete;
    gifreader& operator=(const gifreader&) = delete;

    // Logical screen size of the file.
    void readHeader(int& width, int& height);
    // Decodes the file into image (rows 1..screenHeight, columns 1..screenWidth):
    // palette index k is stored as k, index 255 as -9999. Each image is placed at its
    // left and top offsets, an interlaced one row by row in its true order; cells no
    // image covers keep what the matrix held.
    void decode(Matrix image);

    // Bilinear interpolation of image at the lower-left corner of every target cell;
    // ranges are first and last indices. A mask value at most -9999 is copied.
    static void resampleToGrid(Matrix image, int firstImageColumn, int lastImageColumn,
                               int firstImageRow, int lastImageRow, double x0, double y0,
                               double imageCellsize, double xll, double yll, double cellsize,
                               Matrix target, int firstTargetColumn, int lastTargetColumn,
                               int firstTargetRow, int lastTargetRow, Matrix mask);
    // Pixel classes to values: 0 stays 0, up to threshold f1*exp(x1*v), up to 250
    // f2*exp(x2*v), above 250 -9999; values at most -9999 stay.
    static void mapPixelValues(Matrix target, int firstColumn, int lastColumn, int firstRow,
                               int lastRow, double f1, double x1, double f2, double x2,
                               int threshold);

    // The suffix byte at the root of code's prefix chain.
    unsigned char rootSuffix(int code) const;
    // Appends an entry; the code width grows when the next free code reaches 2^width.
    void addEntry(int prefix, unsigned char suffix);
    // The root entries only, code width back to its initial value.
    void resetDictionary();

  private:
    struct Entry {
        int prefix;  // -1 for a root
        unsigned char suffix;
    };

    void openStream();
    int readByte();
    void readBytes(unsigned char* target, std::size_t count);
    void skipSubBlocks();
    void readColourTable(unsigned char packed);
    void decodeImage();
    void handleCode();
    void outputCode(int value);
    void storePixel(unsigned char value);
    void growCodeWidth();

    std::string fileName;
    std::ifstream stream;
    std::vector<unsigned char> byteBuffer;
    unsigned char signature[6] = {};
    unsigned char screenDescriptor[7] = {};
    int screenWidth = 0, screenHeight = 0;
    int colourCount = 0;
    std::vector<unsigned char> colourTable;
    unsigned char imageDescriptor[9] = {};
    std::vector<Entry> dictionary;
    std::vector<unsigned char> stringBuffer;
    int initialWidth = 0, codeWidth = 0;
    int codeLimit = 0;
    std::uint64_t codeMask = 0;
    std::uint64_t bitBuffer = 0;
    int bitCount = 0;
    int clearCode = 0, endCode = 0;
    int code = 0, previousCode = -1;
    bool endSeen = false;
    Matrix image = nullptr;
    int row = 1, column = 1;
    // The current image's place on the screen and the next pixel inside it: image row
    // (0-based, in the order an interlaced image's passes give) and column.
    int imageLeft = 0, imageTop = 0, imageWidth = 0, imageHeight = 0;
    bool interlaced = false;
    int interlacePass = 0;
    int imageRow = 0, imageColumn = 0;
    void nextImageRow();
};
