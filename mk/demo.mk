# The main job: install the package and run its demo (a maximum-likelihood
# fit checked against glm(), and Rosenbrock through every kind of objective
# beside optim(), restarts, and trelmo_optim() inside stats::arima).
.PHONY: r-demo

r-demo: r-install
	$(R_ENV) Rscript demo/trelmor.R
