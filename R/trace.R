# Records the value (and optionally the point) of every evaluation of an R
# objective. Storage grows by doubling so that a long run stays linear.
new_recorder <- function(keep_par) {
  env <- new.env(parent = emptyenv())
  env$n <- 0L
  env$values <- numeric(64L)
  env$points <- if (keep_par) vector("list", 64L) else NULL
  env$record <- function(x, value) {
    i <- env$n + 1L
    if (i > length(env$values)) {
      length(env$values) <- 2L * length(env$values)
      if (keep_par) length(env$points) <- length(env$values)
    }
    env$values[i] <- value
    if (keep_par) env$points[[i]] <- x
    env$n <- i
  }
  env$result <- function() {
    k <- seq_len(env$n)
    out <- list(value = env$values[k])
    if (keep_par) out$par <- do.call(rbind, env$points[k])
    out
  }
  env
}
