// Thiessen polygons and the nearest station with an elevation gradient.
#include "meteo/thiessen.h"

// Both searches scan the stations once, skip values below -nodataN, compare squared distances and
// keep the best match so far; missing survives when no station qualifies. The first returns the
// value as it stands. The second shifts it along the elevation difference during the scan, so a
// nearer station found later overwrites the earlier correction.
double nearestStation(const double* xs, const double* ys, const double* vs, int count, double x,
                      double y, double nodataN, double missing) {
    double bound = 1e20;
    double result = missing;
    for (int k = 0; k < count; ++k) {
        if (vs[k] < -nodataN) continue;
        const double dx = xs[k] - x, dy = ys[k] - y;
        const double d2 = dx * dx + dy * dy;
        if (d2 <= bound) {
            bound = d2;
            result = vs[k];
        }
    }
    return result;
}

double nearestStationLapse(const double* xs, const double* ys, const double* zs, const double* vs,
                           int count, double x, double y, double z, const LapseSettings& lapse,
                           double nodataN, double missing) {
    double bound = 1e20;
    double result = missing;
    const double g = lapse.lapseRate, gu = lapse.upperLapseRate, h = lapse.inversionHeight;
    for (int k = 0; k < count; ++k) {
        if (vs[k] < -nodataN) continue;
        const double dx = xs[k] - x, dy = ys[k] - y;
        const double d2 = dx * dx + dy * dy;
        if (!(d2 < bound)) continue;
        bound = d2;
        const double v = vs[k], zk = zs[k];
        // The way from zk to z is split at h: v = 10, zk = 800, z = 1200, h = 1000, g = -0.006 and
        // gu = -0.003 give 10 - 1.2 - 0.6 = 8.2.
        if (h <= -9998)
            result = v + (z - zk) * g;
        else if (zk <= h && z <= h)
            result = v + (z - zk) * g;
        else if (zk <= h)
            result = v + (h - zk) * g + (z - h) * gu;
        else if (z > h)
            result = v + (z - zk) * gu;
        else
            result = v + (h - zk) * gu + (z - h) * g;
        if (lapse.pType && v == 0.0) result = 0.0;
    }
    return result;
}
