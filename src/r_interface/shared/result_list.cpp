/*
 * Sizes and fills the part of the result list that comes from the run itself. The caller allocates
 * the NamedList from run_elements before put_run_elements fills it in order, so both functions
 * must branch on the same conditions: an element added to one needs the other's count changed too.
 */
#include "result_list.h"

int run_elements(bool restarted, const SettingsEcho& echo) {
    // The plain list keeps its eight elements; the iteration count rides
    // with the other extensions of a run with restarts, and a limited run
    // adds its form and its pairs at the end.
    const int run = restarted ? 18 : 7;
    // Seven elements go into any list, and restarts add eleven. Unechoed lists then take both pair
    // vectors: 9 elements, or 20 with restarts.
    if (!echo.echoed) return run + 2;
    // The one is stepmax; the three are memory, pairs_s and pairs_y. A single run thus gives 8
    // dense or 11 limited, a restarted one 19 or 22.
    return run + 1 + (echo.memory > 0 ? 3 : 0);
}

void put_run_elements(NamedList& out, const trelmo::Result& result,
                      const trelmo::RestartedResult* restarted, const SettingsEcho& echo,
                      std::int32_t iterations) {
    out.put("par", Rcpp::NumericVector(result.par.begin(), result.par.end()));
    out.put("value", Rcpp::wrap(result.value));
    out.put("convergence", Rcpp::wrap(static_cast<int>(result.convergence)));
    out.put("neval", Rcpp::wrap(static_cast<int>(result.neval)));
    out.put("maxgradient", Rcpp::wrap(result.maxgradient));
    out.put("laststep", Rcpp::wrap(result.laststep));
    // Placed before invhessian_lt, so echoing shifts the position of everything after it by one.
    if (echo.echoed) out.put("stepmax", Rcpp::wrap(echo.stepmax));
    out.put("invhessian_lt",
            Rcpp::NumericVector(result.inv_hessian_lt.begin(), result.inv_hessian_lt.end()));
    if (restarted) {
        out.put("iterations", Rcpp::wrap(static_cast<int>(iterations)));
        out.put("restarts", Rcpp::wrap(static_cast<int>(restarted->restarts)));
        out.put("converged", Rcpp::wrap(restarted->converged));
        out.put("finite", Rcpp::wrap(restarted->finite));
        out.put("evaluation_limit", Rcpp::wrap(restarted->evaluation_limit));
        out.put("domain_edge", Rcpp::wrap(restarted->domain_edge));
        out.put("polled", Rcpp::wrap(static_cast<int>(restarted->polled)));
        out.put("rough", Rcpp::wrap(restarted->rough));
        out.put("poll_complete", Rcpp::wrap(restarted->poll_complete));
        out.put("second_start", Rcpp::wrap(static_cast<int>(restarted->second_start)));
        out.put("start_value", Rcpp::wrap(restarted->start_value));
    }
    if (echo.echoed && echo.memory > 0) out.put("memory", Rcpp::wrap(static_cast<int>(echo.memory)));
    // Must match the + 2 and the + 3 in run_elements.
    if (!echo.echoed || echo.memory > 0) {
        out.put("pairs_s", Rcpp::NumericVector(result.pairs_s.begin(), result.pairs_s.end()));
        out.put("pairs_y", Rcpp::NumericVector(result.pairs_y.begin(), result.pairs_y.end()));
    }
}
