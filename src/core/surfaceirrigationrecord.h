// surfaceirrigationrecord: one subbasin's entry of the irrigation module's surface-water
// buffer as the discharge routing reads it: [1] the demand of the step in mm over the
// subbasin, [3] the subbasin's relative area, [4] the number of summed demand values.
#pragma once

struct surfaceirrigationrecord {
    double values[5] = {0, 0, 0, 0, 0};
    double& operator[](int i) { return values[i]; }
    const double& operator[](int i) const { return values[i]; }
};
