// Raises the core's argument errors as R errors with their exact text.
#ifndef TRELMOR_CORE_ERRORS_H
#define TRELMOR_CORE_ERRORS_H

#include <Rcpp.h>

#include <stdexcept>

// Runs run() and turns a std::invalid_argument into the Rcpp::exception that
// Rcpp::stop raises. The text is the exception's message as data, never a
// format string: a callable's own message may hold a '%'. Other exceptions
// pass unchanged.
template <class Run>
auto reraise_invalid_argument(Run&& run) -> decltype(run()) {
    try {
        return run();
    } catch (const std::invalid_argument& e) {
        throw Rcpp::exception(e.what());
    }
}

#endif
