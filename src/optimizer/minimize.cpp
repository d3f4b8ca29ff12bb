#include "trelmo/minimize.hpp"

#include <utility>

namespace trelmo {

Result minimize(std::vector<double> x0, Objective objective, const Control& control) {
    return detail::minimize_impl<Objective>(std::move(x0), std::move(objective), control);
}

}  // namespace trelmo
