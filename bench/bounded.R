# Bound-constrained minimization: trelmo() with lower and upper bounds beside
# optim()'s L-BFGS-B, nlminb(), nloptr's LBFGS and dlib's projected BFGS on
# the problems of bounded_problems.R. Usage: Rscript bench/bounded.R [OUTPUT_DIR]
# Writes bounded.csv (one row per problem and method) and bounded.md to
# OUTPUT_DIR (default build-bench/r-results), prints one table per method and
# ends with one summary line per method.
#
# Solved: the final point is inside the box (every coordinate within
# [lower, upper], no tolerance), the value there is finite and
#   f - fmin <= 1e-6 * max(1, |fmin|),
# 1e-6 relative to a large minimum and absolute near zero. The rule is one-sided:
# a value below fmin by more than the margin also counts as solved, and is
# reported, since it means fmin is wrong (for a reference minimum: the
# reference search missed a lower point). The value is recomputed at the
# returned point, not taken from the method, and a method's own stop code does
# not count; a run that ends in an error fails.
#
# Evaluations: calls of fn plus calls of gr, counted by wrappers around the
# problem's functions, the same for every method. Outside: the calls (fn or
# gr) at a point with any coordinate outside [lower, upper], no tolerance.
# Every start is inside the box. Each method runs with its default settings,
# except nloptr (xtol_rel = 1e-8, maxeval = 2000: it has no default stop) and
# dlib (objective_delta_stop_strategy(1e-12)). A run that reaches 20000
# evaluations is stopped as an error, a guard for dlib, whose stop rule has no
# iteration cap; the others stop long before under their defaults.
self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(self)) dirname(self) else "bench", "prologue.R"))
source(file.path(here, "problems.R"))
source(file.path(here, "bounded_problems.R"))

solved_margin <- function(fmin) 1e-6 * max(1, abs(fmin))
eval_cap <- 20000L

versions <- versions_of("nloptr")
cat("== bound-constrained benchmark (", stamp, ")\n", versions, "\n", sep = "")

# --- methods ---------------------------------------------------------------
# Each takes the problem and the counting fn and gr, returns list(par, status).
methods <- list()

methods$trelmo <- function(p, fn, gr) {
  r <- trelmo(p$start, fn, gr, lower = p$lower, upper = p$upper)
  list(par = r$par, status = as.character(r$convergence))
}

methods$`L-BFGS-B` <- function(p, fn, gr) {
  r <- optim(p$start, fn, gr, method = "L-BFGS-B", lower = p$lower, upper = p$upper)
  list(par = r$par, status = as.character(r$convergence))
}

methods$nlminb <- function(p, fn, gr) {
  r <- nlminb(p$start, fn, gr, lower = p$lower, upper = p$upper)
  list(par = r$par, status = as.character(r$convergence))
}

if (requireNamespace("nloptr", quietly = TRUE)) {
  methods$nloptr <- function(p, fn, gr) {
    r <- nloptr::nloptr(p$start, eval_f = fn, eval_grad_f = gr, lb = p$lower, ub = p$upper,
                        opts = list(algorithm = "NLOPT_LD_LBFGS", xtol_rel = 1e-8,
                                    maxeval = 2000))
    list(par = r$solution, status = as.character(r$status))
  }
} else {
  cat("skipping nloptr: the package is not installed\n")
}

# dlib: compiled once (some 20 s); the shared library is kept in the output
# directory, so later runs reuse it while dlib_box.cpp is unchanged.
dlib_env <- new.env()
dlib_built <- local({
  if (!file.exists("/usr/include/dlib/optimization.h")) {
    cat("skipping dlib: libdlib-dev is not installed\n")
    return(FALSE)
  }
  # Debian's dlib is built with BLAS and LAPACK; without pkg-config, link those.
  libs <- if (nzchar(Sys.which("pkg-config"))) {
    suppressWarnings(system2("pkg-config", c("--libs", "dlib-1"), stdout = TRUE, stderr = FALSE))
  }
  if (length(libs) == 0L) libs <- "-ldlib -llapack -lblas"
  old <- Sys.getenv("PKG_LIBS")
  Sys.setenv(PKG_LIBS = paste(libs, collapse = " "))
  on.exit(Sys.setenv(PKG_LIBS = old))
  cat("compiling bench/dlib_box.cpp (Rcpp::sourceCpp; kept in ", out, "/sourceCpp)\n", sep = "")
  ok <- tryCatch({
    Rcpp::sourceCpp(file.path(here, "dlib_box.cpp"), env = dlib_env,
                    cacheDir = file.path(out, "sourceCpp"))
    TRUE
  }, error = function(e) {
    cat("skipping dlib: dlib_box.cpp did not build:", conditionMessage(e), "\n")
    FALSE
  })
  ok
})
if (dlib_built) {
  methods$dlib <- function(p, fn, gr) {
    r <- dlib_env$dlib_box_bfgs(p$start, fn, gr, p$lower, p$upper, 1e-12)
    if (nzchar(r$error)) stop("dlib: ", r$error)
    list(par = r$par, status = "")
  }
}

# --- problems --------------------------------------------------------------
cat("\n== problems (reference minima by tight-tolerance multi-start runs)\n")
t_ref <- system.time(problems <- bounded_problems())[["elapsed"]]
for (p in problems) {
  worst <- check_bounded_problem(p)
  if (worst > 1e-4)
    stop(sprintf("gradient of %s disagrees with central differences (%.1e)", p$name, worst))
}
groups <- vapply(problems, `[[`, "", "group")
cat(sprintf("%d problems (%s), reference minima in %.1f s\n", length(problems),
            paste(sprintf("%d %s", table(groups)[unique(groups)], unique(groups)), collapse = ", "),
            t_ref))
multi <- Filter(function(p) !is.null(p$fmin_from_start) &&
                  p$fmin_from_start - p$fmin > solved_margin(p$fmin), problems)
for (p in multi) {
  cat(sprintf("  note: %s: the reference runs from the start end at %.6g, above fmin %.6g (another local minimum or stationary point)\n",
              p$name, p$fmin_from_start, p$fmin))
}

# --- runs ------------------------------------------------------------------
counting <- function(p) {
  count <- new.env()
  count$fn <- 0L
  count$gr <- 0L
  count$outside <- 0L
  tally <- function(x, which) {
    assign(which, get(which, count) + 1L, envir = count)
    if (any(x < p$lower | x > p$upper)) count$outside <- count$outside + 1L
    if (count$fn + count$gr > eval_cap) stop("stopped at ", eval_cap, " evaluations")
  }
  list(count = count,
       fn = function(x) {
         tally(x, "fn")
         p$fn(x)
       },
       gr = function(x) {
         tally(x, "gr")
         p$gr(x)
       })
}

run_one <- function(p, method) {
  w <- counting(p)
  err <- NA_character_
  t <- system.time(r <- tryCatch(suppressWarnings(method(p, w$fn, w$gr)),
                                 error = function(e) {
                                   err <<- conditionMessage(e)
                                   NULL
                                 }))[["elapsed"]]
  value <- NA_real_
  inside <- NA
  if (!is.null(r)) {
    inside <- length(r$par) == p$n && all(r$par >= p$lower & r$par <= p$upper)
    value <- p$fn(r$par)
  }
  solved <- is.null(err) || is.na(err)
  solved <- solved && isTRUE(inside) && is.finite(value) &&
    value - p$fmin <= solved_margin(p$fmin)
  data.frame(problem = p$name, group = p$group, n = p$n, fmin = p$fmin,
             fmin_source = p$fmin_source, value = value, excess = value - p$fmin,
             solved = solved, inside = inside, evals = w$count$fn + w$count$gr,
             fn_calls = w$count$fn, gr_calls = w$count$gr, outside = w$count$outside,
             status = if (is.null(r)) "" else r$status,
             error = if (is.na(err)) "" else gsub("[\r\n]+", " ", err),
             seconds = t, stringsAsFactors = FALSE)
}

res <- do.call(rbind, lapply(names(methods), function(m) {
  cbind(method = m, do.call(rbind, lapply(problems, run_one, method = methods[[m]])),
        stringsAsFactors = FALSE)
}))
write.csv(res, file.path(out, "bounded.csv"), row.names = FALSE)

# --- tables ----------------------------------------------------------------
short <- function(s, w = 58L) ifelse(nchar(s) > w, paste0(substr(s, 1L, w - 1L), "~"), s)

for (m in names(methods)) {
  r <- res[res$method == m, ]
  cat(sprintf("\n== %s: %d of %d solved\n", m, sum(r$solved), nrow(r)))
  cat(sprintf("%-58s %3s %14s %10s %6s %7s  %s\n", "problem", "n", "value", "f - fmin",
              "evals", "outside", "solved"))
  for (i in seq_len(nrow(r))) {
    cat(sprintf("%-58s %3d %14.7g %10.2e %6d %7d  %s\n", short(r$problem[i]), r$n[i], r$value[i],
                r$excess[i], r$evals[i], r$outside[i],
                if (r$solved[i]) "yes"
                else if (nzchar(r$error[i])) paste("error:", substr(r$error[i], 1, 40))
                else if (isFALSE(r$inside[i])) "no (outside)" else "no"))
  }
}

below <- res[is.finite(res$excess) & res$inside %in% TRUE &
               res$excess < -vapply(res$fmin, solved_margin, numeric(1)), ]
if (nrow(below) > 0L) {
  cat("\nValues below fmin by more than the margin (fmin is not the minimum):\n")
  for (i in seq_len(nrow(below)))
    cat(sprintf("  %s, %s: %.10g < %.10g (%s)\n", below$method[i], below$problem[i],
                below$value[i], below$fmin[i], below$fmin_source[i]))
}

solved_by_all <- Reduce(intersect, lapply(names(methods), function(m) {
  res$problem[res$method == m & res$solved]
}))
summary_rows <- lapply(names(methods), function(m) {
  r <- res[res$method == m, ]
  by_group <- vapply(unique(groups), function(g) {
    sprintf("%d/%d", sum(r$solved[r$group == g]), sum(r$group == g))
  }, "")
  data.frame(method = m, solved = sum(r$solved), of = nrow(r),
             groups = paste(by_group, collapse = " "),
             median_evals = median(r$evals[r$problem %in% solved_by_all]),
             total_evals = sum(r$evals), outside = sum(r$outside),
             runs_outside = sum(r$outside > 0L), errors = sum(nzchar(r$error)),
             seconds = sum(r$seconds), stringsAsFactors = FALSE)
})
summ <- do.call(rbind, summary_rows)

cat(sprintf("\n== summary (%d problems; median evaluations over the %d problems every method solves)\n",
            length(problems), length(solved_by_all)))
cat(sprintf("solved by group: %s\n", paste(unique(groups), collapse = " / ")))
cat(sprintf("%-10s %7s %17s %13s %11s %9s %13s %7s %8s\n", "method", "solved", "by group",
            "median evals", "total evals", "outside", "runs outside", "errors", "seconds"))
for (i in seq_len(nrow(summ))) {
  s <- summ[i, ]
  cat(sprintf("%-10s %4d/%-2d %17s %13g %11d %9d %13d %7d %8.2f\n", s$method, s$solved, s$of,
              s$groups, s$median_evals, s$total_evals, s$outside, s$runs_outside, s$errors,
              s$seconds))
}

# bounded.md: the summary, then calls per problem and method (struck out
# where the run failed, "+k out" where k calls were outside the box).
cell <- function(r) {
  txt <- if (nzchar(r$error)) "error" else sprintf("%d", r$evals)
  if (r$outside > 0L) txt <- sprintf("%s (+%d out)", txt, r$outside)
  if (r$solved) txt else sprintf("~~%s~~", txt)
}
md <- c("## Bound-constrained problems", "",
        sprintf("%s. %s. %d problems; reference minima found in %.1f s.", stamp, versions,
                length(problems), t_ref), "",
        "| method | solved | by group (classical / HS / quadratic) | median evals (all solve) | total evals | evals outside | runs outside | errors |",
        "|---|---:|---|---:|---:|---:|---:|---:|",
        sprintf("| %s | %d/%d | %s | %g | %d | %d | %d | %d |", summ$method, summ$solved, summ$of,
                summ$groups, summ$median_evals, summ$total_evals, summ$outside,
                summ$runs_outside, summ$errors),
        "", sprintf("Median over the %d problems every method solves.", length(solved_by_all)),
        "", "### Calls of fn and gr per problem", "",
        paste0("| problem | n | fmin (source) | ", paste(names(methods), collapse = " | "), " |"),
        paste0("|---|---:|---|", strrep("---:|", length(methods))))
for (p in problems) {
  cells <- vapply(names(methods), function(m) {
    cell(res[res$method == m & res$problem == p$name, ])
  }, "")
  md <- c(md, sprintf("| %s | %d | %.8g (%s) | %s |", p$name, p$n, p$fmin, p$fmin_source,
                      paste(cells, collapse = " | ")))
}
writeLines(md, file.path(out, "bounded.md"))
cat(sprintf("\nwrote %s and %s\n", file.path(out, "bounded.csv"), file.path(out, "bounded.md")))

cat("\n")
for (i in seq_len(nrow(summ))) {
  s <- summ[i, ]
  cat(sprintf("bounded: %s solved %d/%d (%s), median %g evaluations on the %d problems all solve, %d evaluations outside the box in %d runs\n",
              s$method, s$solved, s$of, s$groups, s$median_evals, length(solved_by_all),
              s$outside, s$runs_outside))
}
if (!dlib_built) cat("bounded: dlib skipped (not built)\n")

# One headline line for the end of `make bench`: trelmo beside the best peer.
tr <- summ[summ$method == "trelmo", ]
peers <- summ[summ$method != "trelmo", ]
nl <- summ[summ$method == "nlminb", ]
headline <- sprintf(paste0(
  "headline: bounded set: trelmo solves %d/%d (peers: %s; target: more than every peer, %s); ",
  "median evaluations %g vs nlminb's %g (target: no higher, %s); %d evaluations outside the box ",
  "(target 0, %s)"),
  tr$solved, tr$of, paste(sprintf("%s %d", peers$method, peers$solved), collapse = ", "),
  if (all(tr$solved > peers$solved)) "met" else "missed",
  tr$median_evals, nl$median_evals, if (tr$median_evals <= nl$median_evals) "met" else "missed",
  tr$outside, if (tr$outside == 0) "met" else "missed")
write_headline(headline, "headline_bounded.txt")
