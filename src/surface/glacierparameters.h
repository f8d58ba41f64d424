// GlacierParameters and PermafrostParameters: the settings of "[ice_firn]" and
// "[permafrost]" of the snow module.
#pragma once

struct GlacierParameters {
    int method = 0;  // 1, 2 static; 11, 12, 13 dynamic
    double DDFice = 0, DDFfirn = 0, DDFsnow = 0, MF = 0;
    double Aice_min = 0, Aice_max = 0, Asnow_min = 0, Asnow_max = 0;
    double kice_els = 1, kfirn_els = 1, ksnow_els = 1;
    double Qice_start = 0, Qfirn_start = 0, Qsnow_start = 0;
    double globalDebrisFactor = 1;
    double iceDensity = 0.85;  // not read
    int readGlacierGrids = 0;
    int firn_levels = 0;
    double firn_base = 0, deltafirnper100m = 0;
    int GMBEvalDay = 0, GMBEvalMonth = 0;
    double VAscaling = 28.5, VAexponent = 1.36;
    int numElevBands = 1, extraWeightFactorBand0 = 0;
    double asnowAmplitude = 0, asnowMean = 0, aiceAmplitude = 0, aiceMean = 0;

    bool dynamic() const { return method > 10; }
};

struct PermafrostParameters {
    int permafrostMethod = 1;
    double Min_Snow_Age_Refreeze = 0;
    double Max_SWE_SnowFree = 0;
    double reducedKsat = 0;  // read, used by no operation of the module
};
