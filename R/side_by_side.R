# control$parallel: the difference points of each gradient trelmo forms from
# values of fn, evaluated on the user's future plan. The routine asks for a
# gradient's points all at once; here they are cut into as many contiguous
# chunks as the plan has workers, one future per chunk, and the results come
# back in the order of the points. A worker evaluates its chunk's points one
# after the other and stops at the first error, which it returns with the
# values before it, or at the first value that is not one number; the
# routine checks the values in order and raises that error after them, so
# the first failure is the one a run calling fn point by point would meet,
# and no chunk after it is read. The values do not depend on where they
# were computed, so every plan gives the run the same bits as a sequential
# run.
#
# The objective travels once per run and worker, not with every chunk: the
# first gradient's futures carry it, and each worker keeps it in
# `chunk_store`, under a token of the run, until a later run's replaces it.
# Later futures carry the token and their points only; a worker that does
# not hold the run's objective (one the first gradient's futures missed, or
# a new one) answers so, and its chunk is sent again with the objective.
# Forked workers (multicore) find it in the memory they share with this
# session. The globals and packages fn needs are those future finds for it;
# they travel with it as one serialized object, which crosses a socket in
# one piece (sent object by object, an lme4 deviance function's 5 MB took
# about 2 s there, serialized first 0.1 s), and a worker puts the globals
# where future would have, into its global environment, before each chunk.

chunk_store <- new.env(parent = emptyenv())
run_counter <- new.env(parent = emptyenv())
run_counter$n <- 0L

# The evaluator of one run, or NULL where the plan has one worker in this
# session (sequential): there the run calls fn point by point as without
# the setting. `close()` drops this session's copy of the objective.
side_by_side_evaluator <- function(f, names) {
  if (!plan_has_workers()) return(NULL)
  run_counter$n <- run_counter$n + 1L
  token <- sprintf("%d-%d-%.0f", Sys.getpid(), run_counter$n, as.numeric(Sys.time()) * 1e6)
  keep_objective(token, f, names)
  shipped <- FALSE
  payload <- NULL
  launch <- function(task, ship) {
    if (!ship) {
      # The task written into the call, not sent as a global: each global is
      # one more exchange with the worker before the future starts, and an
      # R time limit can fire while one waits for its answer (R checks
      # those limits inside socket waits even with interrupts suspended),
      # leaving the answer unread and the worker's next one out of step.
      return(future::future(bquote(asNamespace("trelmor")$evaluate_chunk(.(task))),
                            substitute = FALSE, globals = FALSE, seed = FALSE))
    }
    if (is.null(payload)) payload <<- objective_payload(f, names)
    future::future(quote(asNamespace("trelmor")$evaluate_chunk(trelmor_task, trelmor_objective)),
                   substitute = FALSE,
                   globals = list(trelmor_task = task, trelmor_objective = payload$raw),
                   packages = payload$packages, seed = FALSE)
  }
  evaluate <- function(base, coordinate, value) {
    parts <- chunk_ranges(length(coordinate), future::nbrOfWorkers())
    tasks <- lapply(parts, function(r) {
      list(token = token, base = base, coordinate = coordinate[r], value = value[r])
    })
    # Forked workers share this session's memory: nothing to send there.
    ship <- !shipped && !inherits(future::plan("next"), "multicore")
    # Launching a future is a conversation with its worker; an interrupt or
    # a time limit in the middle of one would leave the next message to the
    # worker out of step. They wait for the futures' results instead, where
    # the run ends with them.
    futures <- suspendInterrupts(lapply(tasks, launch, ship = ship))
    shipped <<- TRUE
    # A run that ends here (an interrupt, a time limit, an error, a bad
    # value) leaves no future behind: the results still coming are
    # collected and dropped, so the workers are free and in step for the
    # next run.
    pending <- futures
    on.exit(drop_futures(pending))
    values <- list()
    for (j in seq_along(futures)) {
      res <- result_of(futures[[j]])
      if (isTRUE(res$missing)) {
        pending[[j]] <- suspendInterrupts(launch(tasks[[j]], ship = TRUE))
        res <- result_of(pending[[j]])
      }
      pending[j] <- list(NULL)
      values <- c(values, res$values)
      if (isTRUE(res$stopped)) return(list(values = values, error = res$error))
    }
    list(values = values, error = NULL)
  }
  list(evaluate = evaluate, close = function() forget_objective(token))
}

# A future's value, waited for where an interrupt or a time limit may end
# the wait, and read where neither can: future's bookkeeping of a result
# it is reading, cut short, would leave the worker's next message out of
# step with the future it is read for.
result_of <- function(f) {
  while (!suspendInterrupts(future::resolved(f))) Sys.sleep(0.001)
  suspendInterrupts(future::value(f))
}

# Waits for futures whose results are no longer wanted, without signalling
# anything of theirs; within a chunk's time, since a chunk is a gradient's
# share of one worker.
drop_futures <- function(futures) {
  suspendInterrupts(for (f in futures) {
    if (is.null(f)) next
    try(suppressWarnings(future::value(f, stdout = FALSE, signal = FALSE)), silent = TRUE)
  })
}

# Whether the current plan has more than one worker: with one (the
# sequential plan, or multisession with one worker, whose futures run in
# this session) chunks would run one after the other anyway. Inside a
# worker, the plan is the next level of the user's (sequential unless the
# user's plan nests).
plan_has_workers <- function() future::nbrOfWorkers() > 1

# 1..k in `workers` contiguous ranges whose sizes differ by one at most.
chunk_ranges <- function(k, workers) {
  m <- as.integer(max(1, min(workers, k)))
  ends <- (seq_len(m) * k) %/% m
  starts <- c(1L, utils::head(ends, -1L) + 1L)
  Map(seq.int, starts, ends)
}

# The objectives of the runs under way in this session (a run may start
# another from inside fn), by token.
keep_objective <- function(token, f, names, globals = list()) {
  assign(token, list(f = f, names = names, globals = globals), envir = chunk_store)
}

forget_objective <- function(token) {
  if (exists(token, envir = chunk_store, inherits = FALSE)) rm(list = token, envir = chunk_store)
}

# fn with the globals and packages future finds for it, fn's names for the
# point, serialized.
objective_payload <- function(f, names) {
  env <- new.env(parent = baseenv())
  env$trelmor_objective <- f
  found <- future::getGlobalsAndPackages(quote(trelmor_objective), envir = env, globals = TRUE)
  # Those in fn's own environments travel inside fn; the others (those of
  # the global environment, which is not serialized with fn) beside it.
  globals <- as.list(found$globals)
  own <- vapply(names(globals), function(name) in_closure(name, f), TRUE)
  globals <- globals[!own & names(globals) != "trelmor_objective"]
  list(raw = serialize(list(f = f, names = names, globals = globals), NULL),
       packages = unique(c("trelmor", found$packages)))
}

# Whether an environment is serialized with a closure that encloses it:
# any but the global, base and empty environments and the namespaces, which
# a process has of its own.
travels_with_closure <- function(env) {
  !is.null(env) && !isNamespace(env) && !identical(env, globalenv()) &&
    !identical(env, baseenv()) && !identical(env, emptyenv())
}

# Whether `name` is bound in one of f's enclosing environments that travel
# with f.
in_closure <- function(name, f) {
  env <- environment(f)
  while (travels_with_closure(env)) {
    if (exists(name, envir = env, inherits = FALSE)) return(TRUE)
    env <- parent.env(env)
  }
  FALSE
}

# On a worker (or here): fn at each point of the task in turn, the
# evaluation's point `base` with one coordinate moved. The results as fn
# returned them, up to the first error, and that error. The objective's
# globals are where it found them when it arrived.
evaluate_chunk <- function(task, payload = NULL) {
  if (!is.null(payload)) {
    received <- unserialize(payload)
    reattach_native_symbols(received$f)
    # A worker keeps the objective of one run, the latest that reached it.
    rm(list = ls(chunk_store, all.names = TRUE), envir = chunk_store)
    keep_objective(task$token, received$f, received$names, received$globals)
  } else if (!exists(task$token, envir = chunk_store, inherits = FALSE)) {
    return(list(missing = TRUE))
  }
  objective <- get(task$token, envir = chunk_store, inherits = FALSE)
  globals <- objective$globals
  for (name in names(globals)) assign(name, globals[[name]], envir = globalenv())
  f <- objective$f
  x <- task$base
  names(x) <- objective$names
  values <- vector("list", length(task$coordinate))
  # Each call gets a vector of its own: one that fn changed in place (from
  # compiled code) never reaches the next call. The points stop at the
  # first error, and at the first value the run will refuse (not one
  # number), as calls one by one would.
  for (k in seq_along(task$coordinate)) {
    point <- x
    point[task$coordinate[k]] <- task$value[k]
    v <- tryCatch(f(point), error = function(e) e)
    if (inherits(v, "error")) {
      return(list(values = values[seq_len(k - 1L)], error = v, stopped = TRUE))
    }
    if (!is.null(v)) values[[k]] <- v
    if (!is_one_number(v)) return(list(values = values[seq_len(k)], stopped = TRUE))
  }
  list(values = values)
}

# What the run takes as a value: a double, integer or logical vector of
# length 1, not a factor (the routine's own check, which names the rest).
is_one_number <- function(v) {
  typeof(v) %in% c("double", "integer", "logical") && !is.factor(v) && length(v) == 1L
}

# The address of a compiled routine does not survive the trip to another
# process: a routine that a closure keeps in its environment (as lme4's
# deviance function keeps its own) arrives as an empty pointer, and a call
# through it fails. Each one is looked up again by name in its library,
# in the environments of the objective and of the closures it holds.
reattach_native_symbols <- function(f, seen = list()) {
  env <- environment(f)
  if (!travels_with_closure(env) || any(vapply(seen, identical, logical(1), env))) return(seen)
  seen <- c(seen, env)
  # Arguments not yet evaluated stay so: forcing one could fail or act.
  for (name in .Call(`_trelmor_evaluated_bindings`, env)) {
    value <- get(name, envir = env, inherits = FALSE)
    if (inherits(value, "NativeSymbolInfo") && is_empty_pointer(value$address)) {
      fresh <- tryCatch(getNativeSymbolInfo(value$name, value$dll[["name"]]),
                        error = function(e) NULL)
      if (!is.null(fresh)) assign(name, fresh, envir = env)
    } else if (is.function(value) && !is.primitive(value)) {
      seen <- reattach_native_symbols(value, seen)
    }
  }
  seen
}

# An external pointer to nothing, whatever its class: the same as its own
# copy through serialization, which keeps no address.
is_empty_pointer <- function(p) {
  typeof(p) == "externalptr" && identical(p, unserialize(serialize(p, NULL)))
}

# A condition that ended a worker's points, raised here as its own.
resignal <- function(cond) stop(cond)
