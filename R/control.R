# Restarts from the identity after a run that could not go on; see
# bench/README.md for the measurements behind the number.
default_restarts <- 50L

# The stop tests that scale with the problem; the measurements behind the
# values (bench/stop_rules.R, bench/real_fits.R) are in README.md, "Stop
# tests that scale with the problem".
default_grtol_rel <- 1e-5
default_ftol_rel <- 0

# The evaluation budget when none is given: larger problems need more
# iterations (bench/README.md).
default_maxeval <- function(n) as.integer(max(1000, 50 * n))

# A setting the user may give in `control`: its default, the check that
# turns a given value into the one used (with a message that names the
# setting and its value), and the key or keys under which the native
# routine reads it. The check is called as check(value, name, n, earlier),
# earlier holding the values of the settings checked before it, by name; a
# setting with several keys gives a list with one element per key.
setting <- function(default, check, key = NULL) list(default = default, check = check, key = key)
# The checks most settings share: a whole number >= lower, a tolerance.
count_check <- function(lower) function(v, name, n, earlier) check_count(v, name, lower = lower)
tolerance_check <- function(zero_ok = FALSE) {
  function(v, name, n, earlier) check_tolerance(v, name, zero_ok = zero_ok)
}

# Every setting, in the order in which they are checked. A new setting is
# one entry here (and its documentation), plus, when the optimizer reads
# it, the core's field (trelmo::Settings) and its check (check_settings)
# and one line of the native reader (read_control() in
# shared/control_list.cpp).
control_settings <- list(
  grad = setting("forward", function(v, name, n, earlier) {
    if (!is.character(v) || length(v) != 1L || !(v %in% c("auto", "forward", "central"))) {
      abort("control$grad must be \"auto\", \"forward\" or \"central\", not ", format_value(v))
    }
    v
  }, "grad"),
  # A grtol the user gives asks for the absolute test: the relative one is
  # then off unless given too. The default value says it is the default.
  grtol = setting(NULL, function(v, name, n, earlier) {
    if (is.null(v)) structure(1e-6, default = TRUE) else check_tolerance(v, name)
  }, "grtol"),
  grtol_rel = setting(NULL, function(v, name, n, earlier) {
    if (!is.null(v)) return(check_tolerance(v, name, zero_ok = TRUE))
    if (isTRUE(attr(earlier$grtol, "default"))) default_grtol_rel else 0
  }, "grtol_rel"),
  ftol_rel = setting(default_ftol_rel, tolerance_check(zero_ok = TRUE), "ftol_rel"),
  xtol = setting(1e-12, tolerance_check(), "xtol"),
  stepmax = setting(1, tolerance_check(), "stepmax"),
  gradstep = setting(c(1e-6, 1e-8), function(v, name, n, earlier) check_gradstep(v), "gradstep"),
  parallel = setting(FALSE, function(v, name, n, earlier) {
    check_flag(v, name)
    if (v && !requireNamespace("future", quietly = TRUE)) {
      abort("control$parallel = TRUE evaluates on the future plan and needs the future ",
            "package: install it, or leave parallel FALSE")
    }
    v
  }, "parallel"),
  restarts = setting(default_restarts, count_check(0), "restarts"),
  reltol = setting(sqrt(.Machine$double.eps), tolerance_check(zero_ok = TRUE), "reltol"),
  check_minimum = setting(TRUE, function(v, name, n, earlier) check_flag(v, name),
                          "check_minimum"),
  maxeval = setting(NULL, function(v, name, n, earlier) {
    if (is.null(v)) default_maxeval(n) else check_count(v, name, lower = 1)
  }, "maxeval"),
  invhessian_lt = setting(NULL, function(v, name, n, earlier) pack_invhessian(v, n),
                          "invhessian_lt"),
  pairs = setting(NULL, function(v, name, n, earlier) check_pairs(v, n, earlier),
                  c("pairs_s", "pairs_y")),
  memory = setting(NULL, function(v, name, n, earlier) check_memory(v, n, earlier),
                   "memory"),
  scale_initial = setting(NULL, function(v, name, n, earlier) {
    if (is.null(v)) default_scale_initial(n, earlier$memory) else check_flag(v, name)
  }, "scale_initial"),
  # A second start from par in the limited form when the dense form's runs
  # end at a point shown not to be a minimum: the key holds the pairs it
  # keeps, 0 for none.
  second_start = setting(TRUE, function(v, name, n, earlier) {
    check_flag(v, name)
    if (v && earlier$memory == 0L) default_memory_pairs else 0L
  }, "second_start_memory"),
  # What is recorded of an R objective's evaluations: 0 nothing, 1 the
  # values, 2 the points too.
  trace = setting(FALSE, function(v, name, n, earlier) {
    if (!(identical(v, TRUE) || identical(v, FALSE) || identical(v, "par"))) {
      abort("control$trace must be TRUE, FALSE or \"par\", not ", format_value(v))
    }
    if (isFALSE(v)) 0L else if (identical(v, "par")) 2L else 1L
  }, "trace"),
  # Iterations between two progress lines, 0 (none) without trace.
  REPORT = setting(10L, function(v, name, n, earlier) {
    every <- check_count(v, name, lower = 1)
    if (earlier$trace == 0L) 0L else every
  }, "report")
)

# Keys of the native routine that no `control` name sets: the limits (from
# `lower` and `upper`, on the user's scale) and what the drop-ins ask for:
# progress lines in optim()'s style, a stop at the first value evaluated
# below value_target (|value| with value_target_absolute), a limit on calls
# of fn (call_limit, 0 for none) that the routine turns into the evaluation
# limit, and a run on a scale of its own. With par_scale (n numbers) the run
# works on z, the user's point being z * par_scale (optim's parscale) or,
# with par_scale_divides, z / par_scale (nlminb's scale); the run's value is
# fn's divided by value_scale (optim's fnscale); difference_steps are
# optim's ndeps, central differences with fixed steps on z. The routine
# takes the start and returns par and value on the user's scale.
run_defaults <- list(lower = NULL, upper = NULL, report_style = "trelmo",
                     value_target = -Inf, value_target_absolute = FALSE, call_limit = 0L,
                     par_scale = NULL, par_scale_divides = FALSE, value_scale = 1,
                     difference_steps = NULL)

# The settings list the native routine reads: every key, checked, from the
# user's control list and the defaults. Range checks are made here, before
# any evaluation; only the positive definiteness of a given inverse Hessian
# (and the curvature of given pairs) is left to the optimizer.
build_control <- function(control, n) {
  control <- check_control_list(control)
  given <- names(control)
  dup <- unique(given[duplicated(given)])
  if (length(dup) > 0L) abort("duplicated names in control: ", paste(dup, collapse = ", "))
  unknown <- setdiff(given, names(control_settings))
  if (length(unknown) > 0L) abort("unknown names in control: ", paste(unknown, collapse = ", "))
  values <- check_settings(control_settings, control, n)
  settings <- run_defaults
  for (name in names(control_settings)) {
    key <- control_settings[[name]]$key
    value <- values[[name]]
    settings[key] <- if (length(key) > 1L) {
      if (is.null(value)) list(NULL) else value[key]
    } else {
      list(value)
    }
  }
  settings
}

# Each setting of a table, given or by default, through its check, in the
# table's order; the checked values by name. The drop-ins' vocabularies,
# which map their clients' names onto these settings, are read the same
# way by read_vocabulary().
check_settings <- function(table, given, n) {
  values <- list()
  for (name in names(table)) {
    s <- table[[name]]
    value <- if (name %in% names(given)) given[[name]] else s$default
    values[name] <- list(s$check(value, name, n, values))
  }
  values
}

# The one check of a function's `control` argument: NULL for none, otherwise
# a list whose every element has a name (with `unnamed_ok`, a list with
# names, some of which may be empty, as optim() takes it).
check_control_list <- function(control, unnamed_ok = FALSE) {
  if (is.null(control)) return(list())
  if (!is.list(control)) abort("'control' must be a named list, not ", describe_value(control))
  given <- names(control)
  if (length(control) > 0L && (is.null(given) || (!unnamed_ok && !all(nzchar(given))))) {
    abort("'control' must be a named list; element ",
          if (is.null(given)) 1L else which(!nzchar(given))[1L], " has no name")
  }
  control
}

# The drop-ins read their clients' control lists through a vocabulary: one
# word per name the client's users give, each saying how its value is
# checked and which of trelmo's settings it becomes, read by
# control_names() and read_vocabulary() alone.
#
# A word: `check` as a setting's, check(value, name, n, earlier), called on
# the value given or else on `default` (a function of n gives it), if any;
# `to`, the setting or settings the checked value becomes when it is not
# NULL (several take the elements of a list by name, or the one value each;
# NULL: none, the drop-in reads the value itself). A word gives way to
# trelmo's own name for the same setting when both are given, unless
# `yields` is FALSE. `excludes`: a name of the same setting that must not be
# given beside it, `clash` the message when it is.
pass_value <- function(v, name, n, earlier) v
word <- function(check = pass_value, to = NULL, default = NULL, yields = TRUE, excludes = NULL,
                 clash = NULL) {
  list(check = check, to = to, default = default, yields = yields, excludes = excludes,
       clash = clash)
}
# trelmo's own names, passed as given for build_control() to check; a
# drop-in may give its own default (such as `grad`).
own_words <- function(names, ...) {
  defaults <- list(...)
  stats::setNames(lapply(names, function(name) list(own = TRUE, default = defaults[[name]])),
                  names)
}
# Names taken and not used: in silence, or named in the vocabulary's
# `ignored` warning.
unused_words <- function(names, warn = FALSE) {
  stats::setNames(rep(list(list(unused = if (warn) "warn" else "quiet")), length(names)), names)
}

# A drop-in's vocabulary: its words; `unknown` and `ignored`, the opening
# words of the warnings that name the names it does not know and the words
# it ignores with a warning; `keep`, the value that counts of a name given
# twice, "last" or "first".
vocabulary <- function(words, unknown, ignored = NULL, keep = "last", unnamed_unknown = FALSE) {
  list(words = words, unknown = unknown, ignored = ignored, keep = keep,
       unnamed_unknown = unnamed_unknown)
}

# A drop-in's control list, its names read as its client reads them: checked
# as a list, a name given twice counted once, the ignored words and the
# unknown names named in a warning each, two names of one setting refused,
# and a name given as NULL taken as one not given. A client that takes
# elements without a name (optim) has them named among the unknown ones, as
# an empty name, and left out.
control_names <- function(control, vocab) {
  control <- check_control_list(control, unnamed_ok = vocab$unnamed_unknown)
  control <- control[!duplicated(names(control), fromLast = vocab$keep == "last")]
  given <- names(control)
  words <- vocab$words
  ignored <- intersect(given, names(Filter(function(w) identical(w$unused, "warn"), words)))
  if (length(ignored) > 0L) {
    warning(vocab$ignored, paste(ignored, collapse = ", "), call. = FALSE)
  }
  unknown <- setdiff(given, names(words))
  if (length(unknown) > 0L) {
    warning(vocab$unknown, paste(unknown, collapse = ", "), call. = FALSE)
  }
  control <- control[nzchar(names(control))]
  for (name in names(words)) {
    other <- words[[name]]$excludes
    if (!is.null(other) && name %in% given && other %in% given) {
      clash <- words[[name]]$clash
      if (is.null(clash)) {
        clash <- sprintf("control gives both %s and %s, two names of one setting: give one",
                         name, other)
      }
      abort(clash)
    }
  }
  control[!vapply(control, is.null, logical(1))]
}

# A drop-in's control list (from control_names()) through its vocabulary:
# every word through its check in the vocabulary's order, so that the first
# failing check is the one reported; `values`, the checked values by word,
# and `settings`, the control list for build_control(): trelmo's own names
# as given (or by the drop-in's default), with the settings the client's
# words become.
read_vocabulary <- function(vocab, control, n) {
  values <- list()
  defaults <- list()
  yielding <- list()
  own <- list()
  over <- list()
  for (name in names(vocab$words)) {
    w <- vocab$words[[name]]
    if (!is.null(w$unused)) next
    if (isTRUE(w$own)) {
      if (name %in% names(control)) {
        own[[name]] <- control[[name]]
      } else {
        defaults[[name]] <- w$default
      }
      next
    }
    value <- control[[name]]
    if (is.null(value)) value <- if (is.function(w$default)) w$default(n) else w$default
    if (!is.null(value)) value <- w$check(value, name, n, values)
    values[name] <- list(value)
    if (is.null(value) || is.null(w$to)) next
    becomes <- if (length(w$to) > 1L && is.list(value)) value[w$to] else
      stats::setNames(rep(list(value), length(w$to)), w$to)
    if (w$yields) yielding[w$to] <- becomes else over[w$to] <- becomes
  }
  settings <- defaults
  settings[names(yielding)] <- yielding
  settings[names(own)] <- own
  settings[names(over)] <- over
  list(values = values, settings = settings)
}

# The finite-difference step of coordinate x is |x| * relative + absolute;
# it must never be zero, also at x = 0, so the absolute part must be > 0.
check_gradstep <- function(gradstep) {
  ok <- is.numeric(gradstep) && length(gradstep) == 2L && all(is.finite(gradstep)) &&
    gradstep[1L] >= 0 && gradstep[2L] > 0
  if (!ok) {
    abort("control$gradstep must be two finite numbers c(relative, absolute) with ",
         "relative >= 0 and absolute > 0 (the step |x| * relative + absolute must never be zero)")
  }
  as.double(gradstep)
}

# Accepts NULL, a packed lower triangle (column by column), or a full
# symmetric n x n matrix, which is packed.
pack_invhessian <- function(h, n) {
  if (is.null(h)) return(NULL)
  if (is.matrix(h)) {
    if (!is.numeric(h) || nrow(h) != n || ncol(h) != n) {
      abort(sprintf("control$invhessian_lt given as a matrix must be numeric and %d x %d", n, n))
    }
    finite_invhessian(as.double(h))
    if (!isSymmetric(unname(h))) {
      abort("control$invhessian_lt given as a matrix must be symmetric")
    }
    return(finite_invhessian(as.double(h[lower.tri(h, diag = TRUE)])))
  }
  if (!is.numeric(h)) {
    abort("control$invhessian_lt must be NULL, a numeric vector or a symmetric matrix")
  }
  m <- n * (n + 1) / 2
  if (length(h) != m) {
    abort(sprintf(paste0("control$invhessian_lt must have n(n+1)/2 = %.0f elements for %d ",
                        "parameters (or be a %d x %d matrix), not %d"), m, n, n, n, length(h)))
  }
  finite_invhessian(as.double(h))
}

# Without a logical vector as long as h: a warm start at large n must not
# hold another matrix-sized object while the optimizer runs.
finite_invhessian <- function(h) {
  if (!anyNA(h) && is.finite(min(h)) && is.finite(max(h))) return(h)
  bad <- which(!is.finite(h))
  if (length(bad) > 0L) {
    abort(sprintf("control$invhessian_lt must be finite; element %d is %s", bad[1L],
                 format(h[bad[1L]])))
  }
  h
}

# A whole number >= lower, as an integer. `label` names it in the message:
# a setting of control by default, or a function's own argument.
check_count <- function(value, name, lower, label = paste0("control$", name)) {
  ok <- is.numeric(value) && length(value) == 1L && !is.na(value) && value >= lower &&
    value <= .Machine$integer.max && value == round(value)
  if (!ok) {
    abort(sprintf("%s must be a whole number >= %d, not %s", label, lower,
                 format_value(value)))
  }
  as.integer(value)
}

# One TRUE or FALSE.
check_flag <- function(value, name) {
  if (!(identical(value, TRUE) || identical(value, FALSE))) {
    abort("control$", name, " must be TRUE or FALSE, not ", format_value(value))
  }
  value
}

check_tolerance <- function(value, name, zero_ok = FALSE) {
  ok <- is.numeric(value) && length(value) == 1L && is.finite(value) &&
    (value > 0 || (zero_ok && value == 0))
  if (!ok) {
    abort(sprintf("control$%s must be one finite number %s 0, not %s", name,
                 if (zero_ok) ">=" else ">", format_value(value)))
  }
  as.double(value)
}

format_value <- function(value) {
  if (is.null(value)) return("NULL")
  text <- paste(format(value), collapse = ", ")
  if (length(value) != 1L) text <- paste0("c(", text, ")")
  text
}

# The inverse Hessian's form when control$memory is not given: the dense
# matrix below 10 parameters, 20 pairs from 10 on. Measured on the classical
# set (bench/README.md, "Large problems"): below 10 the dense form needs the
# fewest evaluations; from 10 on the limited form with 20 pairs solved as
# many problems with a seventh of the dense form's evaluations (681 against
# 5293 on the 18 problems with n >= 10), and more starts from 10 x0 and
# 100 x0; 20 pairs needed fewer evaluations than 5 or 10 and as few as 40. A
# given dense matrix keeps the dense form, given pairs the limited one.
dense_below <- 10L
default_memory_pairs <- 20L
default_memory <- function(n, earlier) {
  if (!is.null(earlier$invhessian_lt)) return(0L)
  if (!is.null(earlier$pairs)) return(max(default_memory_pairs, earlier$pairs$count))
  if (n < dense_below) 0L else default_memory_pairs
}
# The dense form's scaled identity is an option, off by default: below 10
# parameters, where the dense form is the default, it cost evaluations on
# most problems of the classical set.
default_scale_initial <- function(n, memory) FALSE

check_memory <- function(v, n, earlier) {
  if (is.null(v)) return(default_memory(n, earlier))
  m <- check_count(v, "memory", lower = 0)
  if (m > 0L && !is.null(earlier$invhessian_lt)) {
    abort("control$invhessian_lt is the dense form's (memory = 0); a run with memory > 0 ",
         "starts from control$pairs")
  }
  if (m == 0L && !is.null(earlier$pairs)) {
    abort("control$pairs need a run with memory > 0, not memory = 0")
  }
  if (m == 0L && n > 46340L) {
    abort(sprintf("control$memory = 0 (the dense form) takes at most 46340 parameters, not %d; ",
                 n), "use memory > 0")
  }
  m
}

# control$pairs as a result's `pairs` gives them: list(s, y), two n x k
# matrices (or vectors of k * n numbers), column j the j-th oldest pair. A
# matrix of another shape (k x n, the pairs as rows) would be read column by
# column into pairs that were never made, so a dim must be n x k. Pairs
# start the limited form and a given matrix the dense one: not both.
check_pairs <- function(v, n, earlier) {
  if (is.null(v)) return(NULL)
  if (!is.null(earlier$invhessian_lt)) {
    abort("control$pairs and control$invhessian_lt exclude each other: pairs start the ",
         "limited form (memory > 0), invhessian_lt the dense one (memory = 0)")
  }
  n_by_k <- function(m) is.null(dim(m)) || (length(dim(m)) == 2L && dim(m)[1L] == n)
  ok <- is.list(v) && all(c("s", "y") %in% names(v)) && is.numeric(v$s) && is.numeric(v$y) &&
    length(v$s) == length(v$y) && length(v$s) %% n == 0L && length(v$s) > 0L &&
    n_by_k(v$s) && n_by_k(v$y)
  if (!ok) {
    shape <- ""
    for (m in if (is.list(v)) list(v$s, v$y)) {
      if (!n_by_k(m)) {
        shape <- paste0(", not ", paste(dim(m), collapse = " x "))
        break
      }
    }
    abort(sprintf(paste0("control$pairs must be a list(s, y) of two numeric %d x k matrices ",
                        "(as a result's `pairs`)%s"), n, shape))
  }
  s <- as.double(v$s)
  y <- as.double(v$y)
  if (!all(is.finite(s)) || !all(is.finite(y))) {
    abort("control$pairs must be finite")
  }
  list(pairs_s = s, pairs_y = y, count = length(s) %/% n)
}
