library(testthat)
library(trelmor)

test_check("trelmor")
