// Regional superposition: new grids formed cell by cell as region-weighted sums of input
// grids, with the transition weights of cells near region borders (up to three region
// layers). RegionalSuperposition reads the section and owns one cSuperposition per entity.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/teilmod.h"
#include "core/zonalstatistic.h"
#include "core/zonerecord.h"

class RegionalSuperposition;

class cSuperposition {
  public:
    // text: the entity block, "name { ... }"; errors are thrown as codes (12, 17, 33,
    // 134, 135).
    cSuperposition(RegionalSuperposition& owner, const std::string& text);
    virtual ~cSuperposition();
    cSuperposition(const cSuperposition&) = delete;
    cSuperposition& operator=(const cSuperposition&) = delete;

    // Writes the output grid by its write code and stores one statistics line.
    virtual void writeOutput();
    virtual void flushStatistics();
    // Stores the date, resets the statistics sums and computes the output grid.
    virtual void compute(long hour, long day, long month, long year);
    // Releases the output grid with its grid-table entry and the statistics.
    virtual void release();

    struct InputTriple {
        std::string gridName;
        int index = 0;
        Matrix data = nullptr;
        std::vector<int> regions;
        std::vector<double> weights;  // 1..R by rank; entry 0 unused
    };

    std::string name;
    std::string body;
    std::string outputFileName;
    std::string statisticsFileName;
    int writeCode = 0;
    int statCode = 0;
    std::vector<InputTriple> inputs;
    Matrix output = nullptr;
    int outputIndex = 0;
    ModelDate date;

  private:
    // Text of the value of key found at or after from: between the first "=" (searched
    // from skip characters behind the key) and the next ";"; npos when the key is absent.
    size_t findValue(const std::string& key, size_t from, size_t skip, std::string& value,
                     size_t& end) const;
    // Reads the input triples; returns the position behind the last weights value.
    size_t readTriples();
    void checkWeightSums();
    void readOutputKeys(size_t from);
    void createOutputGrid();
    void createStatistics();
    void findRegionLayers();
    [[noreturn]] void regionsError(const std::string& grid, const std::string& text, int code);

    RegionalSuperposition& owner_;
    int regionCount_ = 0;
    const int* rankOfCode_ = nullptr;
    int maxRegionCode_ = 0;
    std::vector<int> codeOfRank_;  // 1..R
    Matrix mpiRegions_ = nullptr, mpiHelper_ = nullptr;
    int processNumber_ = 0;
    Matrix regions_[4] = {nullptr, nullptr, nullptr, nullptr};  // layers 1..3
    Matrix layerWeights_[4] = {nullptr, nullptr, nullptr, nullptr};
    std::vector<zonerecord> zoneCopy_;
    zonerecord* zoneCopyTable_ = nullptr;
    std::unique_ptr<zonalstatistic> statistics_;

    int rankOf(double code) const {
        const int c = static_cast<int>(code);
        if (c < 1 || c > maxRegionCode_ || rankOfCode_ == nullptr) return 0;
        return rankOfCode_[c];
    }
};

class RegionalSuperposition : public teilmodellklasse {
  public:
    // Section "[sectionName]" (the application passes "RegionalSuperposition"), which
    // must exist. Errors of the module header are thrown as their codes too, with status
    // set; status 0 on success.
    RegionalSuperposition(const ModelSetup& setup, const std::string& sectionName, int& status);
    ~RegionalSuperposition() override;

    void deleteModule() override;
    void runTimeStep(long hour, long day, long month, long year) override;
    virtual void writeOutputs();
    virtual void flushStatistics();

    std::vector<std::unique_ptr<cSuperposition>> entities;

  private:
    bool readLine(std::string& line);
};
