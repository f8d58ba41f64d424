// LakeTable: the water-level/volume relation of a lake, built from the ground elevations
// of its cells and the lake's spill level, with its lookups and its table file
// "W_V_Table_%02d.dat". Entries run from the spill level (largest volume) down to the
// lake bottom (volume 0).
#pragma once

#include <string>
#include <vector>

class LakeTable {
  public:
    // Levels in steps of 0.01 m (4 m), then 0.02 m (10 m), then 0.05 m below the top;
    // volumes of the cells lying below each level, cellArea [m2] per cell.
    void build(double top, double bottom, std::vector<double> grounds, double cellArea);
    // Entries of the three zones for a depth D, the bottom entry included.
    static int entryCount(double depth);

    double levelFromVolume(double volume) const { return interpolate(volume, volumes, levels); }
    double volumeFromLevel(double level) const { return interpolate(level, levels, volumes); }
    // Writes the table file; false when it cannot be written.
    bool write(const std::string& fileName, int lakeNumber) const;
    int count() const { return static_cast<int>(levels.size()); }

    std::vector<double> levels, volumes;

  private:
    // Linear interpolation in two descending columns, extrapolated beyond both ends; two
    // equal entries give the lower entry's value.
    static double interpolate(double x, const std::vector<double>& from,
                              const std::vector<double>& to);
};
