# Runs the package's testthat suite against the installed package and ends
# with one plain summary line; the exit status is non-zero on any failure.
# Arguments: an optional filter on test file names.
args <- commandArgs(trailingOnly = TRUE)
filter <- if (length(args) > 0L && nzchar(args[1])) args[1] else NULL
results <- testthat::test_dir(
  "tests/testthat", package = "trelmor", load_package = "installed", filter = filter,
  reporter = testthat::SummaryReporter$new(show_praise = FALSE),
  stop_on_failure = FALSE, stop_on_warning = FALSE)
df <- as.data.frame(results)
passed <- sum(df$passed)
failed <- sum(df$failed) + sum(df$error)
skipped <- sum(df$skipped)
if (skipped > 0L) cat(sprintf("%d skipped\n", skipped))
cat(sprintf("%d passed, %d failed\n", passed, failed))
if (failed > 0L || nrow(df) == 0L) quit(status = 1L)
