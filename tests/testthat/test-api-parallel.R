# control$parallel: a gradient's difference points evaluated on the future
# plan. Workers are other R processes, which valgrind and gctorture do not
# follow; there the tests only cost time.
skip_if(identical(Sys.getenv("TRELMOR_VALGRIND"), "true"), "skipped under valgrind")
skip_if_not_installed("future")

# The plans with workers this machine offers, two workers each.
par_plans <- function() {
  plans <- list(multisession = function() future::plan("multisession", workers = 2))
  if (future::supportsMulticore()) {
    plans$multicore <- function() future::plan("multicore", workers = 2)
  }
  plans
}

# A run asked for on the sequential plan, then on each plan with workers:
# `run` is called with the control list's parallel element.
par_on_plans <- function(run) {
  old <- future::plan("sequential")
  on.exit(future::plan(old), add = TRUE)
  out <- list(sequential = run(FALSE))
  for (name in names(par_plans())) {
    par_plans()[[name]]()
    out[[name]] <- run(TRUE)
  }
  out
}

# A smooth function of 5 parameters whose optimum is inside the box below
# for some coordinates and on a limit for others.
par_f <- function(x, shift = 0.3) sum((x - shift * seq_along(x))^2) + 0.1 * sum(x^4)

test_that("every plan gives the bits of a sequential run, on every route", {
  # A function defined at top level finds its globals on the workers in
  # every gradient of the run, not only the first.
  assign("par_global_shift", 0.25, envir = globalenv())
  on.exit(rm("par_global_shift", envir = globalenv()), add = TRUE)
  global_f <- function(x) sum((x - par_global_shift * seq_along(x))^2) + sum(x^4)
  environment(global_f) <- globalenv()
  # So does one made by a function called at top level, with variables of
  # its own beside the global ones.
  made_f <- function(x) sum((x - par_global_shift * own)^2) + sum(x^4)
  environment(made_f) <- list2env(list(own = c(1, -1, 2, 0, 1)), parent = globalenv())
  # An argument of the function that made fn, never evaluated, stays so.
  make_lazy <- function(centre, unused) function(x) sum((x - centre)^2) + sum(x^4)
  lazy_f <- make_lazy(c(1, 2, 0, -1, 0.5), stop("an argument fn never needs was evaluated"))
  # fn reads its parameter by name; one parameter gives one chunk per
  # forward gradient, which reaches one worker, and two once grad = "auto"
  # turns central: the other worker may then be sent the objective late.
  one_f <- function(x) (x[["a"]] - 1)^4 + 0.01 * (x[["a"]] - 1)^2
  x0 <- c(a = 1, b = -1, c = 0.5, d = 2, e = 0)
  cases <- list(
    forward = function(p) trelmo(x0, par_f, control = list(parallel = p, trace = "par", REPORT = 1000)),
    central_box = function(p) {
      trelmo(x0, par_f, lower = -0.5, upper = c(2, 0.4, 2, 2, 0.05),
             control = list(parallel = p, grad = "central"))
    },
    forward_box = function(p) {
      trelmo(x0, par_f, lower = c(0.5, -0.5, -1, -1, 0), upper = 1.2,
             control = list(parallel = p))
    },
    sharpened = function(p) trelmo(x0, par_f, control = list(parallel = p, grad = "auto")),
    extras = function(p) trelmo(x0, par_f, shift = -0.2, control = list(parallel = p)),
    global = function(p) trelmo(x0, global_f, control = list(parallel = p, memory = 3)),
    made = function(p) trelmo(x0, made_f, control = list(parallel = p)),
    lazy = function(p) trelmo(x0, lazy_f, control = list(parallel = p)),
    named_one = function(p) trelmo(c(a = 3), one_f, control = list(parallel = p, grad = "auto")),
    optim_scaled = function(p) {
      trelmo_optim(x0, par_f, method = "L-BFGS-B", lower = -1, upper = 1.5,
                   control = list(parallel = p, parscale = c(1, 2, 4, 1, 0.5), fnscale = 2,
                                  ndeps = rep(1e-4, 5)))
    },
    nlminb = function(p) {
      trelmo_nlminb(x0, par_f, scale = c(1, 2, 1, 4, 1), lower = -2, upper = 2,
                    control = list(parallel = p))
    },
    multistart = function(p) {
      ms <- trelmo_multistart(rbind(x0, -x0), par_f, control = list(parallel = p))
      ms$table$seconds <- NULL
      ms
    }
  )
  for (name in names(cases)) {
    runs <- par_on_plans(cases[[name]])
    for (plan in names(runs)[-1]) {
      expect_identical(runs[[plan]], runs$sequential, label = paste(name, plan))
    }
  }
})

test_that("an lme4 fit gives the same deviance bits on workers", {
  skip_if_not_installed("lme4")
  runs <- par_on_plans(function(p) {
    fm <- lme4::lmer(Reaction ~ Days + (Days | Subject), lme4::sleepstudy,
                     control = lme4::lmerControl(optimizer = trelmo_lme4,
                                                 optCtrl = list(parallel = p)))
    list(theta = lme4::getME(fm, "theta"), feval = fm@optinfo$feval, reml = lme4::REMLcrit(fm))
  })
  for (plan in names(runs)[-1]) expect_identical(runs[[plan]], runs$sequential, label = plan)
})

test_that("a failure at a difference point is the sequential run's, and the next run is sound", {
  x0 <- c(1, 2, 3, 4)
  # Fine at the start, then an error of the user's own or a bad value at
  # the difference points of the first gradient (the third point and on).
  own_error <- function(x) {
    if (x[3] != 3) stop(structure(class = c("my_error", "error", "condition"),
                                  list(message = "my own failure", call = NULL)))
    sum(x^2)
  }
  bad_value <- function(x) if (x[2] != 2) "text" else sum(x^2)
  error_then_bad <- function(x) {
    if (x[1] != 1) return(NA_character_)
    if (x[4] != 4) stop("not reached: the bad value comes first")
    sum(x^2)
  }
  for (fn in list(own_error, bad_value, error_then_bad)) {
    runs <- par_on_plans(function(p) {
      tryCatch(trelmo(x0, fn, control = list(parallel = p)), error = function(e) e)
    })
    for (plan in names(runs)[-1]) {
      expect_identical(class(runs[[plan]]), class(runs$sequential), label = plan)
      expect_identical(conditionMessage(runs[[plan]]), conditionMessage(runs$sequential),
                       label = plan)
    }
  }
  expect_match(conditionMessage(runs$sequential), "fn must return one number")
  # The plan serves the next run as usual.
  runs <- par_on_plans(function(p) trelmo(x0, par_f, control = list(parallel = p)))
  for (plan in names(runs)[-1]) expect_identical(runs[[plan]], runs$sequential)
})

test_that("an interrupt or a time limit ends a run on workers, and the next run is sound", {
  skip_on_os("windows")
  x0 <- seq(0.1, 1, length.out = 6)
  reference <- trelmo(x0, par_f)
  main <- Sys.getpid()
  slow <- function(x) {
    t0 <- proc.time()[["elapsed"]]
    while (proc.time()[["elapsed"]] - t0 < 0.02) NULL
    par_f(x)
  }
  # The worker of the first difference point interrupts this session there,
  # once the session waits for the results, where it spends its time and a
  # user's interrupt lands.
  interrupting <- function(x) {
    if (Sys.getpid() != main && x[1] != x0[1]) {
      Sys.sleep(0.3)
      tools::pskill(main, tools::SIGINT)
      Sys.sleep(1)
    }
    par_f(x)
  }
  old <- future::plan("sequential")
  on.exit(future::plan(old), add = TRUE)
  for (name in names(par_plans())) {
    par_plans()[[name]]()
    cond <- tryCatch(trelmo(x0, interrupting, control = list(parallel = TRUE)),
                     interrupt = function(c) c)
    expect_s3_class(cond, "interrupt")
    expect_identical(trelmo(x0, par_f, control = list(parallel = TRUE)), reference, label = name)

    err <- local({
      on.exit(setTimeLimit())
      setTimeLimit(elapsed = 0.5, transient = TRUE)
      tryCatch(trelmo(x0, slow, control = list(parallel = TRUE, maxeval = 10000L, grtol = 1e-300,
                                               grtol_rel = 0, xtol = 1e-300)),
               error = function(e) e)
    })
    expect_match(conditionMessage(err), gettext("reached elapsed time limit", domain = "R"),
                 fixed = TRUE, label = name)
    expect_identical(trelmo(x0, par_f, control = list(parallel = TRUE)), reference, label = name)
  }
})

test_that("the setting is checked, and a plan with one worker runs as without it", {
  expect_error(trelmo(1, par_f, control = list(parallel = "yes")),
               "control$parallel must be TRUE or FALSE, not yes", fixed = TRUE)
  old <- future::plan("sequential")
  on.exit(future::plan(old), add = TRUE)
  reference <- trelmo(c(1, 2), par_f)
  for (one in list(function() future::plan("sequential"),
                   function() future::plan("multisession", workers = 1))) {
    one()
    calls <- 0
    counted <- function(x) {
      calls <<- calls + 1
      par_f(x)
    }
    expect_identical(trelmo(c(1, 2), counted, control = list(parallel = TRUE)), reference)
    # Every call ran in this session, as fn itself.
    expect_identical(calls, reference$info$fn_calls * 1)
  }
})

test_that("difference points are cut into contiguous chunks, one per worker at most", {
  for (case in list(c(k = 20, w = 2), c(k = 7, w = 3), c(k = 2, w = 5), c(k = 1, w = 1),
                    c(k = 41, w = 4))) {
    chunks <- chunk_ranges(case[["k"]], case[["w"]])
    expect_identical(unlist(chunks), seq_len(case[["k"]]))
    expect_length(chunks, min(case[["k"]], case[["w"]]))
    expect_lte(diff(range(lengths(chunks))), 1L)
  }
  # A worker that does not hold the run's objective says so.
  expect_identical(evaluate_chunk(list(token = "no such run", base = 1, coordinate = 1L,
                                       value = 2)),
                   list(missing = TRUE))
})
