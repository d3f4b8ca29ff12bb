// Calls of the user's R functions for the package's R functions: each
// result is checked where it comes back, and a bad one is reported in the
// user's words, naming the function that returned it (R's bad_result()
// words and raises the classed condition). The calls are counted here and
// the trace recorded here, so that the R layer never infers any of it from
// the order in which the core calls the functions.
#ifndef TRELMOR_CHECKED_CALLS_H
#define TRELMOR_CHECKED_CALLS_H

#include <Rcpp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../shared/difference_points.h"
#include "../shared/point_call.h"
#include "settings.h"

// Raises R's condition for a function that returned `value` where
// `expected` ("value", "gradient", "fdf", "f" or "g") was due; never
// returns.
[[noreturn]] void raise_bad_result(const std::string& fun, SEXP value, const char* expected,
                                   std::int32_t n);

// Raises a trelmo_error condition of the given class with the message.
[[noreturn]] void raise_trelmo_error(const char* condition_class, const std::string& message);

// Counts and trace of one run.
class EvaluationRecord {
public:
    EvaluationRecord(std::int32_t n, const RecordSettings& settings, bool print_initial,
                     double print_scale);

    // The value at an evaluation's own point (not a difference point).
    void evaluated(const std::vector<double>& x, double value);
    void value_call() { ++value_calls_; }
    void gradient_call() { ++gradient_calls_; }

    std::int32_t value_calls() const { return value_calls_; }
    std::int32_t gradient_calls() const { return gradient_calls_; }
    // NULL when nothing was recorded; the points as an evaluations x n matrix.
    SEXP trace_values() const;
    SEXP trace_points() const;

private:
    std::int32_t n_;
    RecordSettings settings_;
    bool print_initial_;
    double print_scale_;
    std::int32_t evaluations_ = 0;
    std::int32_t value_calls_ = 0;
    std::int32_t gradient_calls_ = 0;
    std::vector<double> values_;
    std::vector<double> points_;
};

// The user's names of the functions, for the messages: nlminb's drop-in
// calls them objective and gradient.
struct FunctionLabels {
    std::string value = "fn";
    std::string gradient = "gr";
};

// fn and gr, checked and counted, and the record of the run's evaluations,
// for the layer that calls them on the user's scale
// (../shared/scaled_calls.h) and records each evaluation with the run's value.
// `side_by_side`, when not NULL, is the R function that evaluates a
// gradient's difference points on the user's future plan:
// side_by_side(base, coordinate, value) gives list(values, error), the
// results of fn at the points in order, up to the first that raised an
// error, and that error's condition (NULL for none).
class CheckedCalls {
public:
    CheckedCalls(SEXP fn, SEXP gr, std::int32_t n, FunctionLabels labels,
                 EvaluationRecord& record, SEXP side_by_side = R_NilValue)
        : fn_(fn), gr_(gr), n_(n), labels_(std::move(labels)), record_(&record),
          side_by_side_(side_by_side) {}

    double value(PointArgument& x);
    bool side_by_side() const { return side_by_side_ != R_NilValue; }
    // fn at base with one coordinate moved, at each point: the values are
    // checked and counted in order, and the first bad one, or the error
    // that ended a worker's points, is raised as in calls one by one.
    void values_side_by_side(const std::vector<double>& base,
                             const std::vector<DifferencePoint>& points, std::vector<double>& out);
    void gradient(PointArgument& x, std::vector<double>& g);
    void evaluated(const std::vector<double>& z, double f) { record_->evaluated(z, f); }

private:
    PointCall fn_;
    PointCall gr_;
    std::int32_t n_;
    FunctionLabels labels_;
    EvaluationRecord* record_;
    Rcpp::RObject side_by_side_;
};

// One R function returning list(f = value, g = gradient), checked, counted
// and recorded.
class CheckedFdfObjective {
public:
    CheckedFdfObjective(SEXP fdf, std::int32_t n, SEXP names, EvaluationRecord& record)
        : fdf_(fdf), point_(n, names), n_(n), record_(&record) {}

    void operator()(const std::vector<double>& x, std::vector<double>& g, double& f);

private:
    PointCall fdf_;
    PointArgument point_;
    std::int32_t n_;
    EvaluationRecord* record_;
};

#endif
