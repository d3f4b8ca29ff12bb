# Runs a compiled objective behind an external pointer: no R code runs
# during the minimization.
trelmo_compiled <- function(par, xptr, control, hessian, limit_name = "maxeval", lower = -Inf,
                            upper = Inf) {
  nms <- names(par)
  x0 <- as_start(par)
  bounds <- check_bounds(lower, upper, length(x0))
  # The defaults are built once per session: rebuilding them costs more than
  # a whole run of a small compiled problem.
  ctrl <- control_for(control, length(x0))
  # With control$trace the module prints a progress line every REPORT
  # iterations; no evaluation is recorded, since that would take a call
  # into R per evaluation, which compiled objectives exist to avoid.
  # The settings were checked above, so the only message of the module's
  # own that can reach the user is about a given inverse Hessian; the
  # handler that rewords it is set up only then, as it would cost more than
  # a small compiled run. The objective's own errors pass as they are.
  module <- with_bounds(ctrl$module, bounds)
  res <- if (is.null(module$invhessian_lt)) {
    .Call(`_trelmor_trelmo_xptr_cpp`, x0, xptr, module)
  } else {
    with_user_messages(.Call(`_trelmor_trelmo_xptr_cpp`, x0, xptr, module))
  }
  check_start_value(res, "the compiled objective")
  out <- new_result(res, nms, limit_name, bounds)
  if (isTRUE(hessian)) {
    out$hessian <- result_hessian(out$par, compiled_value(xptr, ctrl$module), NULL, bounds)
  }
  out
}

# The value of a compiled objective at one point, from a run that stops at
# its first evaluation (an infinite gradient tolerance is met at once). The
# Hessian is then formed from values only.
compiled_value <- function(xptr, module_control) {
  module_control$grtol <- Inf
  module_control$restarts <- 0L
  module_control["invhessian_lt"] <- list(NULL)
  module_control$report <- NULL
  function(x) .Call(`_trelmor_trelmo_xptr_cpp`, as.double(x), xptr, module_control)$value
}
