#' @keywords internal
#' @useDynLib trelmor, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
