# How the R functions match their arguments and pass the extra ones on.

# R matches named arguments before positions and abbreviations to the leading
# formals, so an extra argument for fn called `p` or `par` would take the
# place of trelmo_optim's own `par`. The call is matched again here: full
# names only, and when that reading leaves no function in fn, the leading
# formals are taken by position first, which is what such a call means.
# `trailing` holds the formals after the dots with their defaults.
match_objective_call <- function(call, env, trailing) {
  # An empty argument, as in trelmo_optim(par, fn, , method = "BFGS"), is a
  # missing one: list() would refuse it, so it goes in as a marker that
  # holds its place and is then left out.
  empty <- vapply(as.list(call)[-1L], identical, logical(1), quote(expr = ))
  if (any(empty)) call[which(empty) + 1L] <- list(empty_argument)
  call[[1L]] <- base::list
  values <- eval(call, env)
  tags <- names(values)
  if (is.null(tags)) tags <- rep("", length(values))
  named_first <- assign_objective_args(values, tags, trailing, positions_first = FALSE)
  if (is_objective(named_first$fn)) return(named_first)
  positions_first <- assign_objective_args(values, tags, trailing, positions_first = TRUE)
  if (is_objective(positions_first$fn)) positions_first else named_first
}

optim_trailing <- list(method = "trelmo", lower = -Inf, upper = Inf, control = list(),
                       hessian = FALSE)

# A call whose tags could have been matched to the leading formals by
# abbreviation, or that names one of them beside positional arguments, or
# whose arguments come partly through a caller's dots (as from lapply()),
# where the tags cannot be seen.
needs_rematch <- function(call) {
  # Dots anywhere in the call (also inside an argument, where they do no
  # harm) send it to the careful path; the check is one pass in C.
  if (!("..." %in% all.names(call))) {
    tags <- names(call)
    if (is.null(tags)) return(FALSE)
    tags <- tags[-1L]
    return(any(tags %in% c("p", "pa", "f", "g")) ||
             (any(tags %in% c("par", "fn", "gr")) && any(!nzchar(tags))))
  }
  TRUE
}

is_objective <- function(f) is.function(f) || typeof(f) == "externalptr"

empty_argument <- structure(list(), class = "trelmo_empty_argument")

assign_objective_args <- function(values, tags, trailing, positions_first) {
  out <- c(list(gr = NULL), trailing)
  used <- logical(length(values))
  claim <- function(name, i) {
    # An empty argument takes its place but leaves the default.
    if (!inherits(values[[i]], "trelmo_empty_argument")) out[name] <<- values[i]
    used[i] <<- TRUE
  }
  for (name in names(trailing)) {
    i <- match(name, tags)
    if (!is.na(i)) claim(name, i)
  }
  leading <- c("par", "fn", "gr")
  positional <- which(tags == "")
  by_name <- function(names) {
    for (name in names) {
      i <- match(name, tags)
      if (!is.na(i)) claim(name, i)
    }
  }
  if (positions_first) {
    taken <- leading[seq_len(min(length(positional), 3L))]
    for (j in seq_along(taken)) claim(taken[j], positional[j])
    by_name(setdiff(leading, taken))
  } else {
    by_name(leading)
    named <- leading[!is.na(match(leading, tags))]
    free <- setdiff(leading, named)
    for (j in seq_len(min(length(positional), length(free)))) claim(free[j], positional[j])
  }
  empty <- vapply(values, inherits, logical(1), "trelmo_empty_argument")
  out$extras <- values[!used & !empty]
  out
}

# fn with the extra arguments bound: f(x, <extras>), the extras reaching f
# under their own names and as the values they are. quote = TRUE: without
# it do.call() would evaluate an extra that is a symbol or a call (a model
# formula's right side, a match.call()) instead of passing it.
bind_extras <- function(f, extras) {
  if (length(extras) == 0L) return(f)
  do.call(function(...) function(x) f(x, ...), extras, quote = TRUE)
}
