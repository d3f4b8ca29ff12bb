// What the runner (runner.h) reads of a routine's settings.
#ifndef TRELMOR_RUN_SETTINGS_H
#define TRELMOR_RUN_SETTINGS_H

#include "progress.h"
#include "trelmo/types.hpp"

struct RunSettings {
    trelmo::Control core;
    bool restarts_requested = false;  // else the single run of trelmo::minimize
    trelmo::RestartControl restarts;
    ProgressSettings progress;
};

#endif
