# The start every benchmark script shares. A script is run from the
# repository root as `Rscript bench/X.R [OUTPUT_DIR] [ARGS ...]` and begins
# with
#   self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
#   source(file.path(if (length(self)) dirname(self) else "bench", "prologue.R"))
# which finds this folder from the script's own path (Rscript's --file=), or
# takes bench/ when the script is sourced in an R session at the root.
#
# What the scripts then have: `here`, this folder, for the files they source;
# `args`, the arguments after the script's name; `out`, the first of them or
# build-bench/r-results, created; trelmor, loaded; the time the run started
# and the machine's load then (`started`, `stamp`); and the helpers below.

here <- if (length(self)) dirname(normalizePath(self)) else "bench"
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) >= 1L) args[1L] else file.path("build-bench", "r-results")
dir.create(out, recursive = TRUE, showWarnings = FALSE)
suppressPackageStartupMessages(library(trelmor))

started <- Sys.time()
stamp <- sprintf("%s, load average %s", format(started, "%Y-%m-%d %H:%M UTC", tz = "UTC"),
                 paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " "))

# The k-th argument after OUTPUT_DIR, as a number, or `default` when not given.
number_arg <- function(k, default) if (length(args) > k) as.numeric(args[k + 1L]) else default

# R's version and those of trelmor and of the packages named, for the head of
# a table.
versions_of <- function(...) {
  p <- c("trelmor", ...)
  v <- vapply(p, function(q) {
    if (requireNamespace(q, quietly = TRUE)) format(packageVersion(q)) else "not installed"
  }, "")
  paste(c(R.version.string, sprintf("%s %s", p, v)), collapse = "; ")
}

# trelmo() settings to measure beside the defaults, each given as
# "name=control" with control an R expression for a control list, e.g.
# "m10=list(memory = 10)": a list of the control lists by name. `source`
# names where the settings came from, for the errors.
parse_variants <- function(specs, source) {
  variants <- list()
  for (s in trimws(specs[nzchar(trimws(specs))])) {
    eq <- regexpr("=", s, fixed = TRUE)
    if (eq < 2L) stop(source, ": expected name=control, got '", s, "'")
    name <- trimws(substr(s, 1L, eq - 1L))
    control <- eval(parse(text = substr(s, eq + 1L, nchar(s))), envir = baseenv())
    if (!is.list(control)) stop(source, ": ", name, " is not a list")
    variants[[name]] <- control
  }
  variants
}

# Lines of markdown, written to `file` in OUTPUT_DIR and printed.
write_table <- function(lines, file) {
  writeLines(lines, file.path(out, file))
  writeLines(lines)
}

# Headline lines ("headline: ..."), written to `file` in OUTPUT_DIR, from
# where make bench repeats them at its end, and printed without the prefix.
write_headline <- function(lines, file) {
  writeLines(lines, file.path(out, file))
  writeLines(sub("^headline: ", "", lines))
}
