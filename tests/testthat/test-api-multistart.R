# Multistart fits run the routine every other test covers; under valgrind
# they only cost time.
skip_if(identical(Sys.getenv("TRELMOR_VALGRIND"), "true"), "skipped under valgrind")

# A function with four local minima, so that the fits differ by start.
ms_f <- function(x) sum((x^2 - 1)^2) + 0.1 * x[1]
ms_g <- function(x) 4 * x * (x^2 - 1) + c(0.1, 0)
ms_starts <- function() {
  set.seed(42)
  t(replicate(12, runif(2, -2, 2)))
}

# Everything but the times, which differ from run to run.
ms_bits <- function(ms) {
  ms$table$seconds <- NULL
  ms
}

test_that("every start is an ordinary trelmo() run, best first", {
  starts <- ms_starts()
  ms <- trelmo_multistart(starts, ms_f, ms_g)
  expect_s3_class(ms, "trelmo_multistart")
  expect_identical(nrow(ms$table), 12L)
  expect_identical(sort(ms$table$start), 1:12)
  expect_false(is.unsorted(ms$table$value))
  expect_identical(names(ms$table), c("start", "value", "convergence", "code", "restarts",
                                      "evaluations", "seconds", "par1", "par2"))
  for (i in c(1L, 7L, 12L)) {
    row <- ms$table[ms$table$start == i, ]
    single <- trelmo(starts[i, ], ms_f, ms_g)
    expect_identical(row$value, single$value)
    expect_identical(c(row$par1, row$par2), single$par)
    expect_identical(row$evaluations, single$info$neval)
  }
  expect_s3_class(ms$best, "trelmo")
  expect_identical(ms$best, trelmo(starts[ms$table$start[1], ], ms_f, ms_g))
  # The global minimum is near (-1, +-1); several starts find it.
  expect_lt(ms$best$par[1], 0)
  expect_output(print(ms), "best value .* reached by [0-9]+ of 12 starts")
  pdf(NULL)
  on.exit(dev.off())
  expect_null(plot(ms))
})

test_that("starts drawn by a function follow the seed; extras, names and finite differences", {
  draw <- function() c(a = runif(1, -2, 2), b = runif(1, -2, 2))
  set.seed(7)
  one <- trelmo_multistart(draw, ms_f, ms_g, nstarts = 5)
  set.seed(7)
  two <- trelmo_multistart(draw, ms_f, ms_g, nstarts = 5)
  expect_identical(ms_bits(one), ms_bits(two))
  expect_identical(colnames(one$starts), c("a", "b"))
  expect_identical(names(one$best$par), c("a", "b"))

  # `...` reaches fn and gr under any name; without gr, differences are used.
  fs <- function(x, p) sum((x - p)^2)
  ms <- trelmo_multistart(rbind(c(0, 0), c(3, 3)), fs, p = c(1, 2))
  expect_equal(ms$best$par, c(1, 2), tolerance = 1e-6)
  expect_identical(ms$table$convergence, c(0L, 0L))
})

test_that("bad input is refused before any fit, and failed fits are reported", {
  expect_error(trelmo_multistart("a", ms_f), "'starts' must be a numeric matrix")
  expect_error(trelmo_multistart(function() runif(sample(1:3, 1)), ms_f, nstarts = 20),
               "one length")
  expect_error(trelmo_multistart(ms_starts(), ms_f, nstarts = 0), NA)
  # Each refused the way the argument was given.
  refused <- list(
    list(starts = function() 1, nstarts = 0, msg = "'nstarts' must be a whole number >= 1, not 0"),
    list(starts = function() 1, nstarts = 2.5, msg = "'nstarts' must be a whole number >= 1"),
    list(starts = function() numeric(0), nstarts = 3,
         msg = "'starts' returned an empty start; a start needs at least one parameter"),
    list(starts = matrix(numeric(0), 2, 0), nstarts = 20,
         msg = "'starts' has no columns; a start needs at least one parameter"))
  for (cs in refused) {
    expect_error(trelmo_multistart(cs$starts, ms_f, nstarts = cs$nstarts), cs$msg, fixed = TRUE)
  }
  expect_error(trelmo_multistart(ms_starts(), "f"), "'fn' must be a function")
  expect_error(trelmo_multistart(ms_starts(), ms_f, control = list(grtol = -1)),
               "control\\$grtol must be one finite number > 0, not -1")
  # A start where fn is not finite fails alone; the others go on.
  f_inf <- function(x) if (x[1] > 5) Inf else sum(x^2)
  ms <- trelmo_multistart(rbind(c(1, 1), c(9, 9), c(2, 2)), f_inf)
  expect_identical(ms$table$start[3], 2L)
  expect_true(is.na(ms$table$value[3]))
  expect_identical(sum(is.na(ms$table$value)), 1L)
  expect_match(ms$errors[["2"]], "fn is not finite at par")
  expect_output(print(ms), "1 failed")
  pdf(NULL)
  on.exit(dev.off())
  expect_null(plot(ms))
  all_failed <- trelmo_multistart(rbind(c(9, 9), c(8, 8)), f_inf)
  expect_error(plot(all_failed), "every fit failed")

  # Fits that end at -Inf (unconverged) are the best ones, and only they.
  f_minf <- function(x) if (x > 2) -Inf else (x - 3)^2
  g_minf <- function(x) 2 * (x - 3)
  ms <- trelmo_multistart(rbind(0.4, 0.5, 1), f_minf, g_minf)
  expect_identical(ms$table$value, rep(-Inf, 3))
  expect_output(print(ms), "best value -Inf, reached by 3 of 3 starts")
  mixed <- ms
  mixed$table$value[3] <- 1
  expect_output(print(mixed), "best value -Inf, reached by 2 of 3 starts")
  expect_null(plot(ms))
  expect_null(plot(mixed))
})

test_that("a failed fit keeps its error's class and data, its own or trelmo's", {
  # Start i is (i, 0); each failing start fails in its own way.
  own_error <- structure(class = c("my_fit_error", "error", "condition"),
                         list(message = "my model broke", call = NULL, where = 4))
  f <- function(x) {
    if (x[2] != 0 || !(x[1] %in% 2:5)) return(sum((x - 1)^2))
    switch(x[1] - 1, Inf, c(1, 2), stop(own_error), stop("plain failure"))
  }
  ms <- trelmo_multistart(cbind(1:5, 0), f)
  expect_identical(names(ms$conditions), c("2", "3", "4", "5"))
  expect_identical(vapply(ms$conditions, conditionMessage, character(1)), ms$errors)
  expected <- list(c("2", "trelmo_error_start"), c("3", "trelmo_error_result"),
                   c("4", "my_fit_error"), c("5", "simpleError"))
  for (cs in expected) {
    cond <- ms$conditions[[cs[1]]]
    expect_s3_class(cond, cs[2])
    expect_s3_class(cond, "error")
    expect_identical(tryCatch(stop(cond), error = function(e) class(e)), class(cond), info = cs[1])
  }
  expect_identical(ms$conditions[["3"]]$value, c(1, 2))
  expect_identical(ms$conditions[["4"]]$where, 4)
  expect_false(inherits(ms$conditions[["5"]], "trelmo_error"))
  expect_identical(ms$table$start[1], 1L)
  expect_length(trelmo_multistart(cbind(1, 0), f)$conditions, 0L)
})

test_that("a time limit or an interrupt ends the whole call; other errors end one fit", {
  # Start i is (i, 0), so the first call of each fit tells which fits began.
  starts <- cbind(1:8, 0)
  begun <- integer(0)
  slow <- function(x) {
    if (x[2] == 0 && x[1] %in% 1:8) begun <<- union(begun, x[1])
    Sys.sleep(0.01)
    sum((x - c(4.5, 1))^2)
  }
  limited <- function(seconds) {
    setTimeLimit(elapsed = seconds, transient = TRUE)
    on.exit(setTimeLimit())
    trelmo_multistart(starts, slow)
  }
  # R's message is in the session's language; the limit is told by it in
  # each language that has a translation here.
  languages <- "en"
  if (exists("Sys.setLanguage") &&
      !identical(local({
        old <- Sys.setLanguage("de")
        on.exit(Sys.setLanguage(old))
        gettext("reached elapsed time limit", domain = "R")
      }), "reached elapsed time limit")) languages <- c(languages, "de")
  for (lang in languages) {
    old <- if (lang != "en") Sys.setLanguage(lang)
    begun <- integer(0)
    expect_error(limited(0.3), gettext("reached elapsed time limit", domain = "R"),
                 fixed = TRUE, info = lang)
    if (!is.null(old)) Sys.setLanguage(old)
    expect_lt(length(begun), nrow(starts))
  }
  # An interrupt during the third fit ends the call there.
  begun <- integer(0)
  interrupting <- function(x) {
    if (length(begun) == 3L) {
      signalCondition(structure(class = c("interrupt", "condition"),
                                list(message = "interrupt", call = NULL)))
    }
    slow(x)
  }
  expect_identical(tryCatch(trelmo_multistart(starts, interrupting), interrupt = function(c) "ended"),
                   "ended")
  expect_identical(begun, c(1, 2, 3))
  # Any other error is one fit's, also when it says "time limit".
  failing <- function(x) if (x[1] == 2) stop("my own time limit was reached") else slow(x)
  ms <- trelmo_multistart(starts[1:3, ], failing)
  expect_identical(ms$errors, c("2" = "my own time limit was reached"))
  expect_identical(sum(!is.na(ms$table$value)), 2L)
})

test_that("each fit gives the same bits on the sequential, multicore and multisession plans", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  starts <- ms_starts()
  old <- future::plan("sequential")
  on.exit(future::plan(old), add = TRUE)
  reference <- ms_bits(trelmo_multistart(starts, ms_f, ms_g))
  plans <- list(multisession = function() future::plan("multisession", workers = 2))
  if (future::supportsMulticore()) {
    plans$multicore <- function() future::plan("multicore", workers = 2)
  }
  for (name in names(plans)) {
    plans[[name]]()
    expect_identical(ms_bits(trelmo_multistart(starts, ms_f, ms_g)), reference, label = name)
    # Finite differences and extra arguments travel too.
    fs <- function(x, p) sum((x - p)^4) + sum(x^2)
    expect_identical(
      ms_bits(trelmo_multistart(starts[1:4, ], fs, p = c(1, -1))),
      { future::plan("sequential"); ms_bits(trelmo_multistart(starts[1:4, ], fs, p = c(1, -1))) },
      label = name)
  }
})

test_that("progress is signalled per fit when asked for, and silent otherwise", {
  skip_if_not_installed("progressr")
  # progressr reports nothing in batch sessions unless enabled.
  op <- options(progressr.enable = TRUE)
  on.exit(options(op))
  steps <- 0L
  handler <- progressr::make_progression_handler("count", reporter = list(
    update = function(config, state, progression, ...) steps <<- state$step))
  progressr::with_progress(trelmo_multistart(ms_starts()[1:5, ], ms_f, ms_g),
                           handlers = handler)
  expect_equal(steps, 5)
  expect_silent(trelmo_multistart(ms_starts()[1:3, ], ms_f, ms_g))
})

test_that("compiled objectives: a pointer where memory is shared, a maker anywhere", {
  skip_on_cran()
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  rosen <- mod_callbacks()$rosen_made
  starts <- rbind(c(-1.2, 1), c(2, 2), c(0, 0))
  old <- future::plan("sequential")
  on.exit(future::plan(old), add = TRUE)
  ptr <- trelmo_multistart(starts, rosen())
  expect_identical(ptr$table$value,
                   vapply(1:3, function(i) trelmo(starts[i, ], rosen())$value,
                          numeric(1))[ptr$table$start])
  made <- 0L
  maker <- compiled_objective(function() {
    made <<- made + 1L
    rosen()
  })
  expect_identical(ms_bits(trelmo_multistart(starts, maker)), ms_bits(ptr))
  expect_identical(made, 3L)
  expect_error(trelmo_multistart(starts, maker, function(x) x), "'gr' and '...' must not")
  # A maker that fails is that fit's error; the other fits are kept.
  made <- 0L
  flaky <- compiled_objective(function() {
    made <<- made + 1L
    if (made == 2L) stop("the compiler is not there")
    rosen()
  })
  ms <- trelmo_multistart(starts, flaky)
  expect_identical(ms$errors, c("2" = "the compiler is not there"))
  kept <- ptr$table[ptr$table$start != 2L, names(ptr$table) != "seconds"]
  rownames(kept) <- NULL
  expect_identical(ms$table[1:2, names(ms$table) != "seconds"], kept)
  expect_true(is.na(ms$table$value[3]))

  # In another process the pointer is empty: each fit says what to do.
  future::plan("multisession", workers = 2)
  lost <- trelmo_multistart(starts, rosen())
  expect_true(all(is.na(lost$table$value)))
  expect_match(lost$errors[[1]], "compiled_objective\\(make\\)")
})
