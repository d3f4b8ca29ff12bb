# Settings that the user may give in `control`, with their defaults.
control_defaults <- function() {
  list(
    grtol = 1e-6,
    xtol = 1e-12,
    stepmax = 1,
    maxeval = NULL,
    grad = "forward",
    gradstep = c(1e-6, 1e-8),
    invhessian_lt = NULL,
    trace = FALSE,
    restarts = default_restarts,
    reltol = sqrt(.Machine$double.eps)
  )
}

# Restarts from the identity after a run that could not go on; see
# bench/README.md for the measurements behind the number.
default_restarts <- 50L

# The evaluation budget when none is given: larger problems need more
# iterations (bench/README.md).
default_maxeval <- function(n) as.integer(max(1000, 50 * n))

# Merges the user's control list into the defaults and turns it into the
# list the native routines read: every key present, `grad` mapped to
# `grad_type`, and `invhessian_lt` packed when given as a full matrix. Range
# checks are made here, before any evaluation, with messages that name the
# setting and its value; only the positive definiteness of a given inverse
# Hessian is left to the optimizer.
build_control <- function(control, n) {
  if (is.null(control)) control <- list()
  if (!is.list(control)) stop("'control' must be a list", call. = FALSE)
  given <- names(control)
  if (length(control) > 0L && (is.null(given) || any(!nzchar(given)))) {
    stop("all elements of 'control' must be named", call. = FALSE)
  }
  dup <- unique(given[duplicated(given)])
  if (length(dup) > 0L) {
    stop("duplicated names in control: ", paste(dup, collapse = ", "), call. = FALSE)
  }
  defaults <- control_defaults()
  unknown <- setdiff(given, names(defaults))
  if (length(unknown) > 0L) {
    stop("unknown names in control: ", paste(unknown, collapse = ", "), call. = FALSE)
  }
  ctrl <- defaults
  ctrl[given] <- control
  # `ctrl[given] <- list(NULL)` would drop the element; keep the key.
  if ("invhessian_lt" %in% given && is.null(control$invhessian_lt)) {
    ctrl["invhessian_lt"] <- list(NULL)
  }

  grad <- ctrl$grad
  if (!is.character(grad) || length(grad) != 1L || !(grad %in% c("forward", "central"))) {
    stop("control$grad must be \"forward\" or \"central\"", call. = FALSE)
  }
  ctrl$grtol <- check_tolerance(ctrl$grtol, "grtol")
  ctrl$xtol <- check_tolerance(ctrl$xtol, "xtol")
  ctrl$stepmax <- check_tolerance(ctrl$stepmax, "stepmax")
  ctrl$gradstep <- check_gradstep(ctrl$gradstep)
  ctrl$restarts <- check_count(ctrl$restarts, "restarts", lower = 0)
  ctrl$reltol <- check_tolerance(ctrl$reltol, "reltol", zero_ok = TRUE)
  if (!is.null(ctrl$maxeval)) ctrl$maxeval <- check_count(ctrl$maxeval, "maxeval", lower = 1)
  ctrl$invhessian_lt <- pack_invhessian(ctrl$invhessian_lt, n)
  trace <- ctrl$trace
  if (!(identical(trace, TRUE) || identical(trace, FALSE) || identical(trace, "par"))) {
    stop("control$trace must be TRUE, FALSE or \"par\"", call. = FALSE)
  }

  list(
    module = list(
      grtol = ctrl$grtol,
      xtol = ctrl$xtol,
      stepmax = ctrl$stepmax,
      maxeval = if (is.null(ctrl$maxeval)) default_maxeval(n) else ctrl$maxeval,
      invhessian_lt = ctrl$invhessian_lt,
      gradstep = ctrl$gradstep,
      grad_type = if (grad == "forward") 1L else 0L,
      restarts = ctrl$restarts,
      reltol = ctrl$reltol
    ),
    trace = trace
  )
}

# The finite-difference step of coordinate x is |x| * relative + absolute;
# it must never be zero, also at x = 0, so the absolute part must be > 0.
check_gradstep <- function(gradstep) {
  ok <- is.numeric(gradstep) && length(gradstep) == 2L && all(is.finite(gradstep)) &&
    gradstep[1L] >= 0 && gradstep[2L] > 0
  if (!ok) {
    stop("control$gradstep must be two finite numbers c(relative, absolute) with ",
         "relative >= 0 and absolute > 0 (the step |x| * relative + absolute must never be zero)",
         call. = FALSE)
  }
  as.double(gradstep)
}

# Accepts NULL, a packed lower triangle (column by column), or a full
# symmetric n x n matrix, which is packed.
pack_invhessian <- function(h, n) {
  if (is.null(h)) return(NULL)
  if (is.matrix(h)) {
    if (!is.numeric(h) || nrow(h) != n || ncol(h) != n) {
      stop(sprintf("control$invhessian_lt given as a matrix must be numeric and %d x %d", n, n),
           call. = FALSE)
    }
    finite_invhessian(as.double(h))
    if (!isSymmetric(unname(h))) {
      stop("control$invhessian_lt given as a matrix must be symmetric", call. = FALSE)
    }
    return(finite_invhessian(as.double(h[lower.tri(h, diag = TRUE)])))
  }
  if (!is.numeric(h)) {
    stop("control$invhessian_lt must be NULL, a numeric vector or a symmetric matrix",
         call. = FALSE)
  }
  m <- n * (n + 1) / 2
  if (length(h) != m) {
    stop(sprintf(paste0("control$invhessian_lt must have n(n+1)/2 = %.0f elements for %d ",
                        "parameters (or be a %d x %d matrix), not %d"), m, n, n, n, length(h)),
         call. = FALSE)
  }
  finite_invhessian(as.double(h))
}

# Without a logical vector as long as h: a warm start at large n must not
# hold another matrix-sized object while the optimizer runs.
finite_invhessian <- function(h) {
  if (!anyNA(h) && is.finite(min(h)) && is.finite(max(h))) return(h)
  bad <- which(!is.finite(h))
  if (length(bad) > 0L) {
    stop(sprintf("control$invhessian_lt must be finite; element %d is %s", bad[1L],
                 format(h[bad[1L]])), call. = FALSE)
  }
  h
}

# A whole number >= lower, as an integer.
check_count <- function(value, name, lower) {
  ok <- is.numeric(value) && length(value) == 1L && !is.na(value) && value >= lower &&
    value <= .Machine$integer.max && value == round(value)
  if (!ok) {
    stop(sprintf("control$%s must be a whole number >= %d, not %s", name, lower,
                 format_value(value)), call. = FALSE)
  }
  as.integer(value)
}

check_tolerance <- function(value, name, zero_ok = FALSE) {
  ok <- is.numeric(value) && length(value) == 1L && is.finite(value) &&
    (value > 0 || (zero_ok && value == 0))
  if (!ok) {
    stop(sprintf("control$%s must be one finite number %s 0, not %s", name,
                 if (zero_ok) ">=" else ">", format_value(value)), call. = FALSE)
  }
  as.double(value)
}

format_value <- function(value) {
  if (is.null(value)) return("NULL")
  text <- paste(format(value), collapse = ", ")
  if (length(value) != 1L) text <- paste0("c(", text, ")")
  text
}
