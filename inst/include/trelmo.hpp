// Everything a C++ caller of the trelmo minimizer needs.
#ifndef TRELMO_HPP
#define TRELMO_HPP

#include "trelmo/cancel.hpp"
#include "trelmo/minimize.hpp"
#include "trelmo/progress.hpp"
#include "trelmo/restart.hpp"
#include "trelmo/settings_check.hpp"
#include "trelmo/types.hpp"

#endif
