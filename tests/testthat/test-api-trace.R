# Progress lines of control$trace: printed by the native routines every
# REPORT iterations for every kind of objective, with the run's own numbers,
# and without changing a bit of the result.

# A compiled Rosenbrock made by make_objective(), with the products and sums
# of mod_rosen_fn and mod_rosen_gr, so that it runs the same bits.
trace_compiled_rosen <- function() {
  skip_on_cran()
  mod_callbacks()$rosen_made()
}

# The printed lines as a table; every line must have the progress format.
progress_table <- function(lines) {
  pattern <- paste0("^iter +([0-9]+) value (\\S+) max\\|g\\| (\\S+) evals ([0-9]+)",
                    "( restarts ([0-9]+))?$")
  ok <- grepl(pattern, lines)
  expect_true(all(ok), info = paste(lines[!ok], collapse = "\n"))
  m <- regmatches(lines, regexec(pattern, lines))
  field <- function(k) vapply(m, function(x) x[k], character(1))
  restarts <- field(7)
  data.frame(iter = as.integer(field(2)), value = field(3), maxg = field(4),
             evals = as.integer(field(5)),
             restarts = ifelse(nzchar(restarts), as.integer(restarts), 0L),
             stringsAsFactors = FALSE)
}

# Checks the lines of one traced run against the run itself: a line every
# `every` iterations, evaluations going up and never past the run's count,
# values that never rise, each one that of an evaluation made by then
# (`recorded`, when the values were recorded), and with every = 1 a last
# line at the final point of a run that stopped after an iteration.
expect_progress_of_run <- function(lines, r, every, recorded = NULL) {
  p <- progress_table(lines)
  expect_gt(nrow(p), 0L)
  expect_identical(p$iter, every * seq_len(nrow(p)))
  expect_true(all(diff(p$evals) > 0))
  expect_lte(max(p$evals), r$info$neval)
  expect_true(all(diff(as.numeric(p$value)) <= 0))
  expect_lte(max(p$restarts), r$restarts)
  if (!is.null(recorded)) {
    for (k in seq_len(nrow(p))) {
      expect_true(p$value[k] %in% sprintf("%.6e", recorded[seq_len(p$evals[k])]),
                  info = lines[k])
    }
  }
  if (every == 1L && r$code %in% 1:3) {
    last <- p[nrow(p), ]
    expect_identical(last$evals, r$info$neval)
    expect_identical(last$value, sprintf("%.6e", r$value))
    expect_identical(last$maxg, sprintf("%.1e", r$info$maxgradient))
  }
  p
}

without_trace <- function(r) {
  r$trace <- NULL
  r
}

test_that("every kind of objective prints every REPORT iterations, with the same result", {
  start <- c(-1.2, 1)
  kinds <- list(
    fn_gr = function(ctrl) trelmo(start, mod_rosen_fn, mod_rosen_gr, control = ctrl),
    forward = function(ctrl) trelmo(start, mod_rosen_fn, control = ctrl),
    central = function(ctrl) trelmo(start, mod_rosen_fn, control = c(ctrl, grad = "central")),
    fdf = function(ctrl) trelmo_fdf(start, mod_rosen_fdf, control = ctrl),
    compiled = function(ctrl) trelmo(start, trace_compiled_rosen(), control = ctrl)
  )
  # NULL: the default of 10.
  reports <- list(NULL, 1L, 3)
  printed <- list()
  for (kind in names(kinds)) {
    run <- kinds[[kind]]
    plain <- run(list())
    for (report in reports) {
      every <- if (is.null(report)) 10L else as.integer(report)
      ctrl <- c(list(trace = TRUE), if (!is.null(report)) list(REPORT = report))
      lines <- capture.output(traced <- run(ctrl))
      label <- sprintf("%s, REPORT %d", kind, every)
      expect_identical(without_trace(traced), plain, label = label)
      recorded <- traced$trace$value
      expect_length(recorded, traced$info$neval)
      expect_progress_of_run(lines, traced, every, recorded)
      printed[[label]] <- lines
    }
  }
  # The three kinds that run the same arithmetic print the same lines.
  for (every in c(10L, 1L, 3L)) {
    fn_gr <- printed[[sprintf("fn_gr, REPORT %d", every)]]
    expect_identical(printed[[sprintf("fdf, REPORT %d", every)]], fn_gr)
    expect_identical(printed[[sprintf("compiled, REPORT %d", every)]], fn_gr)
  }
})

test_that("iterations and evaluations count on across restarts", {
  # Huge early gradients from (3, 4): the first run gets stuck and the
  # restarts go on from its point.
  js <- function(x) {
    i <- 1:10
    r <- 2 + 2 * i - (exp(i * x[1]) + exp(i * x[2]))
    sum(r * r)
  }
  js_gr <- function(x) {
    i <- 1:10
    e1 <- exp(i * x[1])
    e2 <- exp(i * x[2])
    r <- 2 + 2 * i - (e1 + e2)
    c(sum(-2 * r * i * e1), sum(-2 * r * i * e2))
  }
  lines <- capture.output(r <- trelmo(c(3, 4), js, js_gr, control = list(trace = TRUE, REPORT = 1)))
  expect_gt(r$restarts, 0L)
  p <- expect_progress_of_run(lines, r, 1L, r$trace$value)
  expect_true(all(diff(p$restarts) >= 0))
  expect_gt(max(p$restarts), 0L)
  expect_identical(without_trace(r), trelmo(c(3, 4), js, js_gr))
})

test_that("trace = FALSE prints nothing, and trace = \"par\" prints as TRUE does", {
  quiet <- capture.output(r <- trelmo(c(-1.2, 1), mod_rosen_fn, mod_rosen_gr,
                                      control = list(REPORT = 1)))
  expect_identical(quiet, character(0))
  expect_null(r$trace)
  lines_true <- capture.output(t <- trelmo(c(-1.2, 1), mod_rosen_fn, mod_rosen_gr,
                                           control = list(trace = TRUE, REPORT = 2)))
  expect_gt(length(lines_true), 0L)
  lines_par <- capture.output(p <- trelmo(c(-1.2, 1), mod_rosen_fn, mod_rosen_gr,
                                          control = list(trace = "par", REPORT = 2)))
  expect_identical(lines_par, lines_true)
  expect_identical(nrow(p$trace$par), p$info$neval)
})

test_that("a bad REPORT is refused with a message naming it, traced or not", {
  bad <- list(0, -3, 2.5, "10", NA, NA_integer_, c(5, 10), Inf, NULL)
  for (value in bad) {
    for (trace in list(TRUE, FALSE)) {
      ctrl <- list(trace = trace, REPORT = value)
      label <- paste(deparse(value), trace)
      expect_error(trelmo(c(-1.2, 1), mod_rosen_fn, mod_rosen_gr, control = ctrl),
                   "control$REPORT must be a whole number >= 1", fixed = TRUE, label = label)
      expect_error(trelmo_fdf(c(-1.2, 1), mod_rosen_fdf, control = ctrl),
                   "control$REPORT must be a whole number >= 1", fixed = TRUE, label = label)
    }
  }
})

test_that("the routines print only when the control list has \"report\"", {
  cb <- mod_callbacks()
  routines <- list(
    fngr = function(ctrl) .Call(mod_fngr, c(-1.2, 1), mod_rosen_fn, mod_rosen_gr, TRUE, ctrl),
    fdf = function(ctrl) .Call(mod_fdf, c(-1.2, 1), mod_rosen_fdf, ctrl),
    xptr = function(ctrl) .Call(mod_xptr, c(-1.2, 1), cb$rosen_objective(), ctrl)
  )
  printed <- list()
  for (name in names(routines)) {
    run <- routines[[name]]
    quiet <- capture.output(plain <- run(mod_control()))
    expect_identical(quiet, character(0), label = name)
    for (restarts in list(NULL, 50L)) {
      ctrl <- mod_control(report = 4L)
      if (!is.null(restarts)) ctrl <- c(ctrl, list(restarts = restarts, reltol = 1e-8))
      lines <- capture.output(r <- run(ctrl))
      if (is.null(restarts)) {
        expect_identical(r, plain, label = name)
      } else {
        expect_identical(r[names(plain)], plain, label = name)
      }
      p <- progress_table(lines)
      expect_gt(nrow(p), 0L)
      expect_identical(p$iter, 4L * seq_len(nrow(p)))
      expect_lte(max(p$evals), r$neval)
    }
    printed[[name]] <- lines
    for (report in list(0L, -2L, NA_integer_)) {
      expect_error(run(mod_control(report = report)),
                   "report must be a whole number of iterations > 0", fixed = TRUE)
    }
  }
  expect_identical(printed$fdf, printed$fngr)
  expect_identical(printed$xptr, printed$fngr)
})

# Evaluates expr with the output going to a connection whose every complete
# line raises an R error (a text connection whose variable is gone from a
# locked environment), and returns that error.
with_failing_sink <- function(expr) {
  home <- new.env()
  con <- local(textConnection("out", "w", local = TRUE), home)
  rm("out", envir = home)
  lockEnvironment(home)
  sink(con)
  on.exit({
    sink()
    close(con)
  })
  tryCatch({
    expr
    NULL
  }, error = function(e) e)
}

test_that("an R error while a progress line prints unwinds the run and arrives as it was", {
  cb <- mod_callbacks()
  tracked <- cb$tracked_objective()
  ctrl <- mod_control(report = 1L)
  routines <- list(
    fngr = function() .Call(mod_fngr, c(-1.2, 1), mod_rosen_fn, mod_rosen_gr, TRUE, ctrl),
    fdf = function() .Call(mod_fdf, c(-1.2, 1), mod_rosen_fdf, ctrl),
    xptr = function() .Call(mod_xptr, c(1, -2, 3), tracked, ctrl),
    restarts = function() .Call(mod_xptr, c(1, -2, 3), tracked,
                                c(ctrl, list(restarts = 5L, reltol = 1e-8))),
    trelmo = function() trelmo(c(-1.2, 1), mod_rosen_fn, control = list(trace = TRUE, REPORT = 1))
  )
  for (name in names(routines)) {
    alive <- cb$tracked_copies()
    err <- with_failing_sink(routines[[name]]())
    expect_s3_class(err, "simpleError")
    expect_false(inherits(err, "C++Error"), label = name)
    expect_identical(conditionMessage(err), "cannot add bindings to a locked environment",
                     label = name)
    # The run's own copy of the compiled objective was destroyed on the way
    # out: the frames were unwound, not jumped over.
    expect_identical(cb$tracked_copies(), alive, label = name)
    expect_normal_run()
  }
})
