# Test objectives written with explicit products, so that their C++ twins
# compute the same bits.
rosen_fn <- function(x) {
  a <- x[2] - x[1] * x[1]
  b <- 1 - x[1]
  100 * a * a + b * b
}
rosen_gr <- function(x) {
  a <- x[2] - x[1] * x[1]
  b <- 1 - x[1]
  c(-400 * x[1] * a - 2 * b, 200 * a)
}
rosen_fdf <- function(x) list(f = rosen_fn(x), g = rosen_gr(x))
