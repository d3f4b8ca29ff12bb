# R packages that hand their optimizer lower and upper limits (stats::StructTS,
# fitdistrplus::fitdist, bbmle::mle2, lme4), trelmo's route beside each
# package's default one. Usage: Rscript bench/clients_bounded.R [OUTPUT_DIR]
# Writes clients_bounded.csv, clients_bounded.md and
# headline_clients_bounded.txt to OUTPUT_DIR (default build-bench/r-results).
self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(if (length(self)) dirname(self) else "bench", "prologue.R"))
source(file.path(here, "clients.R"))

cat("== R packages with limits: trelmo beside each package's default route\n")
bc <- run_bounded_clients()
write.csv(bc, file.path(out, "clients_bounded.csv"), row.names = FALSE)
write_table(bounded_client_table(bc), "clients_bounded.md")

# The target: a log-likelihood at least the default's (to a relative 1e-6)
# and no warning about convergence on the trelmo route.
d <- bc[seq(1L, nrow(bc), 2L), ]
t <- bc[seq(2L, nrow(bc), 2L), ]
ok <- is.finite(t$loglik) & t$loglik >= d$loglik - 1e-6 * abs(d$loglik)
warned <- grepl("conver|error", t$warning, ignore.case = TRUE)
headline <- sprintf(paste0("headline: bounded clients: trelmo's log-likelihood at least the default ",
                           "route's on %d of %d fits, convergence warnings or errors on %d (target: ",
                           "all, none)"), sum(ok), length(ok), sum(warned))
write_headline(headline, "headline_clients_bounded.txt")
