# The module reports failures in its own words (those of Rcpp's conversions
# and of the optimizer). On the way out of the R functions they are said
# again in the user's terms: which function returned what. Only the error
# path pays for this.
with_user_messages <- function(expr, objective = "fn") {
  tryCatch(expr, "C++Error" = function(e) {
    stop(user_message(conditionMessage(e), objective), call. = FALSE)
  })
}

user_message <- function(msg, objective) {
  # "objective": the same functions under nlminb's argument names.
  rules <- if (objective %in% c("fn", "objective")) {
    words <- if (objective == "fn") c("fn", "gr", "par") else c("objective", "gradient", "start")
    list(
      c("^Expecting a single value: \\[extent=([0-9]+)\\]\\.$",
        paste(words[1L], "must return one number, not %s")),
      c("^Not compatible with requested type: \\[type=([^;]+); target=double\\]\\.$",
        sprintf("%s must return one number and %s a numeric vector, not a value of type %%s",
                words[1L], words[2L])),
      c("^gradient function must return a numeric vector of length ([0-9]+)$",
        sprintf("%s must return a numeric vector of length %%s, one number per element of %s",
                words[2L], words[3L])))
  } else {
    list(
      c("^Expecting a single value: \\[extent=([0-9]+)\\]\\.$",
        "fdf must return f as one number, not %s"),
      c("^Not compatible with requested type: \\[type=([^;]+); target=[a-z]+\\]\\.$",
        "fdf must return list(f = <number>, g = <numeric vector>), not a value of type %s"),
      c("^fdfun must return g of length ([0-9]+)$",
        "fdf must return g of length %s, one number per element of par"),
      c("^Index out of bounds: \\[index='([a-z]+)'\\]\\.$",
        "fdf must return a list with elements f and g; %s is missing"),
      c("^Object was created without names\\.$",
        "fdf must return a list with elements named f and g"))
  }
  for (r in rules) {
    if (grepl(r[1L], msg)) {
      # The module's value (an extent, a type, a length, a name) fills the %s.
      if (!grepl("%s", r[2L], fixed = TRUE)) return(r[2L])
      return(sprintf(r[2L], sub(r[1L], "\\1", msg)))
    }
  }
  if (grepl("^trelmo::minimize: given inv_hessian_lt is not positive definite$", msg)) {
    return("control$invhessian_lt is not positive definite")
  }
  msg <- sub("^trelmo::minimize[a-z_]*: ", "", msg)
  gsub("inv_hessian_lt", "invhessian_lt", msg, fixed = TRUE)
}
