# Classical smooth unconstrained test problems with analytic gradients,
# standard starting points and the minima reported in the literature.
#
# Most are sums of squares f(x) = sum(r(x)^2), written as the residuals r and
# their Jacobian J, so that the gradient is 2 J'r. The extended Rosenbrock and
# Powell functions, which also run at n = 1000, are written out directly so
# that no n x n Jacobian is formed.
#
# Each problem: name, n, x0, fstar (the known minimum), fn, gr and fdf
# (value and gradient in one call, list(f, g)), and `compiled`, the name of a
# compiled twin in compiled_objectives.cpp, or NA.

sum_of_squares <- function(name, x0, fstar, res, jac) {
  force(res)
  force(jac)
  list(
    name = name, n = length(x0), x0 = x0, fstar = fstar, compiled = NA_character_,
    fn = function(x) sum(res(x)^2),
    gr = function(x) 2 * drop(crossprod(jac(x), res(x))),
    fdf = function(x) {
      r <- res(x)
      list(f = sum(r^2), g = 2 * drop(crossprod(jac(x), r)))
    }
  )
}

ext_rosenbrock <- function(n) {
  odd <- seq(1L, n, by = 2L)
  even <- odd + 1L
  fn <- function(x) {
    a <- x[even] - x[odd]^2
    b <- 1 - x[odd]
    sum(100 * a^2 + b^2)
  }
  gr <- function(x) {
    a <- x[even] - x[odd]^2
    b <- 1 - x[odd]
    g <- numeric(n)
    g[odd] <- -400 * x[odd] * a - 2 * b
    g[even] <- 200 * a
    g
  }
  list(name = if (n == 2L) "Rosenbrock" else sprintf("extended Rosenbrock %d", n),
       n = n, x0 = rep(c(-1.2, 1), n / 2L), fstar = 0, compiled = "ext_rosenbrock",
       fn = fn, gr = gr, fdf = function(x) list(f = fn(x), g = gr(x)))
}

ext_powell <- function(n) {
  i1 <- seq(1L, n, by = 4L)
  i2 <- i1 + 1L
  i3 <- i1 + 2L
  i4 <- i1 + 3L
  fn <- function(x) {
    sum((x[i1] + 10 * x[i2])^2 + 5 * (x[i3] - x[i4])^2 +
          (x[i2] - 2 * x[i3])^4 + 10 * (x[i1] - x[i4])^4)
  }
  gr <- function(x) {
    a <- x[i1] + 10 * x[i2]
    b <- x[i3] - x[i4]
    c3 <- (x[i2] - 2 * x[i3])^3
    d3 <- (x[i1] - x[i4])^3
    g <- numeric(n)
    g[i1] <- 2 * a + 40 * d3
    g[i2] <- 20 * a + 4 * c3
    g[i3] <- 10 * b - 8 * c3
    g[i4] <- -10 * b - 40 * d3
    g
  }
  list(name = if (n == 4L) "Powell singular" else sprintf("extended Powell %d", n),
       n = n, x0 = rep(c(3, -1, 0, 1), n / 4L), fstar = 0, compiled = "ext_powell",
       fn = fn, gr = gr, fdf = function(x) list(f = fn(x), g = gr(x)))
}

freudenstein_roth <- function() sum_of_squares(
  "Freudenstein-Roth", c(0.5, -2), 0,
  function(x) c(-13 + x[1] + ((5 - x[2]) * x[2] - 2) * x[2],
                -29 + x[1] + ((x[2] + 1) * x[2] - 14) * x[2]),
  function(x) rbind(c(1, -3 * x[2]^2 + 10 * x[2] - 2),
                    c(1, 3 * x[2]^2 + 2 * x[2] - 14)))

powell_badly_scaled <- function() sum_of_squares(
  "Powell badly scaled", c(0, 1), 0,
  function(x) c(1e4 * x[1] * x[2] - 1, exp(-x[1]) + exp(-x[2]) - 1.0001),
  function(x) rbind(c(1e4 * x[2], 1e4 * x[1]), c(-exp(-x[1]), -exp(-x[2]))))

brown_badly_scaled <- function() sum_of_squares(
  "Brown badly scaled", c(1, 1), 0,
  function(x) c(x[1] - 1e6, x[2] - 2e-6, x[1] * x[2] - 2),
  function(x) rbind(c(1, 0), c(0, 1), c(x[2], x[1])))

beale <- function() {
  y <- c(1.5, 2.25, 2.625)
  i <- 1:3
  sum_of_squares("Beale", c(1, 1), 0,
                 function(x) y - x[1] * (1 - x[2]^i),
                 function(x) cbind(-(1 - x[2]^i), x[1] * i * x[2]^(i - 1)))
}

jennrich_sampson <- function() {
  i <- 1:10
  sum_of_squares("Jennrich-Sampson", c(0.3, 0.4), 124.362,
                 function(x) 2 + 2 * i - (exp(i * x[1]) + exp(i * x[2])),
                 function(x) cbind(-i * exp(i * x[1]), -i * exp(i * x[2])))
}

helical_valley <- function() {
  theta <- function(x) atan(x[2] / x[1]) / (2 * pi) + if (x[1] < 0) 0.5 else 0
  sum_of_squares("helical valley", c(-1, 0, 0), 0,
                 function(x) c(10 * (x[3] - 10 * theta(x)),
                               10 * (sqrt(x[1]^2 + x[2]^2) - 1), x[3]),
                 function(x) {
                   r2 <- x[1]^2 + x[2]^2
                   r <- sqrt(r2)
                   rbind(c(100 * x[2] / (2 * pi * r2), -100 * x[1] / (2 * pi * r2), 10),
                         c(10 * x[1] / r, 10 * x[2] / r, 0),
                         c(0, 0, 1))
                 })
}

bard <- function() {
  y <- c(0.14, 0.18, 0.22, 0.25, 0.29, 0.32, 0.35, 0.39, 0.37, 0.58, 0.73, 0.96, 1.34, 2.10, 4.39)
  u <- 1:15
  v <- 16 - u
  w <- pmin(u, v)
  sum_of_squares("Bard", c(1, 1, 1), 8.21487e-3,
                 function(x) y - (x[1] + u / (v * x[2] + w * x[3])),
                 function(x) {
                   d2 <- (v * x[2] + w * x[3])^2
                   cbind(-1, u * v / d2, u * w / d2)
                 })
}

gaussian <- function() {
  y <- c(0.0009, 0.0044, 0.0175, 0.0540, 0.1295, 0.2420, 0.3521, 0.3989,
         0.3521, 0.2420, 0.1295, 0.0540, 0.0175, 0.0044, 0.0009)
  t <- (8 - 1:15) / 2
  sum_of_squares("Gaussian", c(0.4, 1, 0), 1.12793e-8,
                 function(x) x[1] * exp(-x[2] * (t - x[3])^2 / 2) - y,
                 function(x) {
                   e <- exp(-x[2] * (t - x[3])^2 / 2)
                   cbind(e, -x[1] * e * (t - x[3])^2 / 2, x[1] * e * x[2] * (t - x[3]))
                 })
}

meyer <- function() {
  y <- c(34780, 28610, 23650, 19630, 16370, 13720, 11540, 9744,
         8261, 7030, 6005, 5147, 4427, 3820, 3307, 2872)
  t <- 45 + 5 * (1:16)
  sum_of_squares("Meyer", c(0.02, 4000, 250), 87.9458,
                 function(x) x[1] * exp(x[2] / (t + x[3])) - y,
                 function(x) {
                   d <- t + x[3]
                   e <- exp(x[2] / d)
                   cbind(e, x[1] * e / d, -x[1] * e * x[2] / d^2)
                 })
}

gulf <- function(m = 99L) {
  t <- (1:m) / 100
  y <- 25 + (-50 * log(t))^(2 / 3)
  sum_of_squares("Gulf research", c(5, 2.5, 0.15), 0,
                 function(x) exp(-abs(y - x[2])^x[3] / x[1]) - t,
                 function(x) {
                   a <- abs(y - x[2])
                   p <- a^x[3]
                   e <- exp(-p / x[1])
                   cbind(e * p / x[1]^2,
                         e * x[3] * a^(x[3] - 1) * sign(y - x[2]) / x[1],
                         -e * p * log(a) / x[1])
                 })
}

box3d <- function() {
  t <- 0.1 * (1:10)
  sum_of_squares("Box 3-D", c(0, 10, 20), 0,
                 function(x) exp(-t * x[1]) - exp(-t * x[2]) - x[3] * (exp(-t) - exp(-10 * t)),
                 function(x) cbind(-t * exp(-t * x[1]), t * exp(-t * x[2]),
                                   -(exp(-t) - exp(-10 * t))))
}

wood <- function() sum_of_squares(
  "Wood", c(-3, -1, -3, -1), 0,
  function(x) c(10 * (x[2] - x[1]^2), 1 - x[1], sqrt(90) * (x[4] - x[3]^2), 1 - x[3],
                sqrt(10) * (x[2] + x[4] - 2), (x[2] - x[4]) / sqrt(10)),
  function(x) rbind(c(-20 * x[1], 10, 0, 0),
                    c(-1, 0, 0, 0),
                    c(0, 0, -2 * sqrt(90) * x[3], sqrt(90)),
                    c(0, 0, -1, 0),
                    c(0, sqrt(10), 0, sqrt(10)),
                    c(0, 1 / sqrt(10), 0, -1 / sqrt(10))))

kowalik_osborne <- function() {
  y <- c(0.1957, 0.1947, 0.1735, 0.1600, 0.0844, 0.0627, 0.0456, 0.0342, 0.0323, 0.0235, 0.0246)
  u <- c(4, 2, 1, 0.5, 0.25, 0.167, 0.125, 0.1, 0.0833, 0.0714, 0.0625)
  sum_of_squares("Kowalik-Osborne", c(0.25, 0.39, 0.415, 0.39), 3.07505e-4,
                 function(x) y - x[1] * (u^2 + u * x[2]) / (u^2 + u * x[3] + x[4]),
                 function(x) {
                   num <- u^2 + u * x[2]
                   den <- u^2 + u * x[3] + x[4]
                   cbind(-num / den, -x[1] * u / den, x[1] * num * u / den^2, x[1] * num / den^2)
                 })
}

brown_dennis <- function() {
  t <- (1:20) / 5
  sum_of_squares("Brown-Dennis", c(25, 5, -5, -1), 85822.2,
                 function(x) (x[1] + t * x[2] - exp(t))^2 + (x[3] + x[4] * sin(t) - cos(t))^2,
                 function(x) {
                   a <- x[1] + t * x[2] - exp(t)
                   b <- x[3] + x[4] * sin(t) - cos(t)
                   cbind(2 * a, 2 * a * t, 2 * b, 2 * b * sin(t))
                 })
}

osborne1 <- function() {
  y <- c(0.844, 0.908, 0.932, 0.936, 0.925, 0.908, 0.881, 0.850, 0.818, 0.784, 0.751,
         0.718, 0.685, 0.658, 0.628, 0.603, 0.580, 0.558, 0.538, 0.522, 0.506, 0.490,
         0.478, 0.467, 0.457, 0.448, 0.438, 0.431, 0.424, 0.420, 0.414, 0.411, 0.406)
  t <- 10 * (0:32)
  sum_of_squares("Osborne 1", c(0.5, 1.5, -1, 0.01, 0.02), 5.46489e-5,
                 function(x) y - (x[1] + x[2] * exp(-t * x[4]) + x[3] * exp(-t * x[5])),
                 function(x) {
                   e4 <- exp(-t * x[4])
                   e5 <- exp(-t * x[5])
                   cbind(-1, -e4, -e5, x[2] * t * e4, x[3] * t * e5)
                 })
}

biggs_exp6 <- function() {
  t <- 0.1 * (1:13)
  y <- exp(-t) - 5 * exp(-10 * t) + 3 * exp(-4 * t)
  sum_of_squares("Biggs EXP6", c(1, 2, 1, 1, 1, 1), 0,
                 function(x) x[3] * exp(-t * x[1]) - x[4] * exp(-t * x[2]) +
                   x[6] * exp(-t * x[5]) - y,
                 function(x) {
                   e1 <- exp(-t * x[1])
                   e2 <- exp(-t * x[2])
                   e5 <- exp(-t * x[5])
                   cbind(-t * x[3] * e1, t * x[4] * e2, e1, -e2, -t * x[6] * e5, e5)
                 })
}

osborne2 <- function() {
  y <- c(1.366, 1.191, 1.112, 1.013, 0.991, 0.885, 0.831, 0.847, 0.786, 0.725, 0.746,
         0.679, 0.608, 0.655, 0.616, 0.606, 0.602, 0.626, 0.651, 0.724, 0.649, 0.649,
         0.694, 0.644, 0.624, 0.661, 0.612, 0.558, 0.533, 0.495, 0.500, 0.423, 0.395,
         0.375, 0.372, 0.391, 0.396, 0.405, 0.428, 0.429, 0.523, 0.562, 0.607, 0.653,
         0.672, 0.708, 0.633, 0.668, 0.645, 0.632, 0.591, 0.559, 0.597, 0.625, 0.739,
         0.710, 0.729, 0.720, 0.636, 0.581, 0.428, 0.292, 0.162, 0.098, 0.054)
  stopifnot(length(y) == 65L)
  t <- (0:64) / 10
  # Three Gaussian bumps: amplitude x[k], width x[k + 4], centre x[k + 7].
  bumps <- 2:4
  sum_of_squares("Osborne 2", c(1.3, 0.65, 0.65, 0.7, 0.6, 3, 5, 7, 2, 4.5, 5.5), 4.01377e-2,
                 function(x) {
                   model <- x[1] * exp(-t * x[5])
                   for (k in bumps) model <- model + x[k] * exp(-(t - x[k + 7])^2 * x[k + 4])
                   y - model
                 },
                 function(x) {
                   J <- matrix(0, length(t), 11)
                   e <- exp(-t * x[5])
                   J[, 1] <- -e
                   J[, 5] <- x[1] * t * e
                   for (k in bumps) {
                     d <- t - x[k + 7]
                     e <- exp(-d^2 * x[k + 4])
                     J[, k] <- -e
                     J[, k + 4] <- x[k] * d^2 * e
                     J[, k + 7] <- -2 * x[k] * x[k + 4] * d * e
                   }
                   J
                 })
}

watson <- function(n) {
  t <- (1:29) / 29
  j <- seq_len(n)
  # Powers t^(j - 1) and (j - 1) t^(j - 2), one row per t.
  p <- outer(t, j - 1, `^`)
  dp <- outer(t, j - 1, function(tt, k) ifelse(k == 0, 0, k * tt^pmax(k - 1, 0)))
  fstar <- c("6" = 2.28767e-3, "9" = 1.39976e-6, "12" = 4.72238e-10)[[as.character(n)]]
  sum_of_squares(sprintf("Watson %d", n), numeric(n), fstar,
                 function(x) {
                   s2 <- drop(p %*% x)
                   c(drop(dp %*% x) - s2^2 - 1, x[1], x[2] - x[1]^2 - 1)
                 },
                 function(x) {
                   s2 <- drop(p %*% x)
                   rbind(dp - 2 * s2 * p, c(1, numeric(n - 1)), c(-2 * x[1], 1, numeric(n - 2)))
                 })
}

penalty1 <- function(n) {
  a <- 1e-5
  fstar <- c("4" = 2.24997e-5, "10" = 7.08765e-5)[[as.character(n)]]
  sum_of_squares(sprintf("penalty I %d", n), as.double(seq_len(n)), fstar,
                 function(x) c(sqrt(a) * (x - 1), sum(x^2) - 0.25),
                 function(x) rbind(diag(sqrt(a), n), 2 * x))
}

penalty2 <- function(n) {
  a <- 1e-5
  i <- 2:n
  y <- exp(i / 10) + exp((i - 1) / 10)
  w <- n - seq_len(n) + 1
  fstar <- c("4" = 9.37629e-6, "10" = 2.93660e-4)[[as.character(n)]]
  sum_of_squares(sprintf("penalty II %d", n), rep(0.5, n), fstar,
                 function(x) {
                   e <- exp(x / 10)
                   c(x[1] - 0.2, sqrt(a) * (e[i] + e[i - 1] - y),
                     sqrt(a) * (e[2:n] - exp(-0.1)), sum(w * x^2) - 1)
                 },
                 function(x) {
                   e <- exp(x / 10)
                   J <- matrix(0, 2 * n, n)
                   J[1, 1] <- 1
                   for (k in i) {
                     J[k, k] <- sqrt(a) * e[k] / 10
                     J[k, k - 1] <- sqrt(a) * e[k - 1] / 10
                     J[n + k - 1, k] <- sqrt(a) * e[k] / 10
                   }
                   J[2 * n, ] <- 2 * w * x
                   J
                 })
}

variably_dimensioned <- function(n) {
  j <- seq_len(n)
  sum_of_squares(sprintf("variably dimensioned %d", n), 1 - j / n, 0,
                 function(x) {
                   s <- sum(j * (x - 1))
                   c(x - 1, s, s^2)
                 },
                 function(x) {
                   s <- sum(j * (x - 1))
                   rbind(diag(n), j, 2 * s * j)
                 })
}

trigonometric <- function(n) {
  i <- seq_len(n)
  sum_of_squares(sprintf("trigonometric %d", n), rep(1 / n, n), 0,
                 function(x) n - sum(cos(x)) + i * (1 - cos(x)) - sin(x),
                 function(x) {
                   J <- matrix(sin(x), n, n, byrow = TRUE)
                   diag(J) <- diag(J) + i * sin(x) - cos(x)
                   J
                 })
}

brown_almost_linear <- function(n) {
  sum_of_squares(sprintf("Brown almost-linear %d", n), rep(0.5, n), 0,
                 function(x) c(x[-n] + sum(x) - (n + 1), prod(x) - 1),
                 function(x) {
                   J <- matrix(1, n, n)
                   diag(J) <- 2
                   J[n, ] <- vapply(seq_len(n), function(k) prod(x[-k]), numeric(1))
                   J
                 })
}

boundary_value <- function(n) {
  h <- 1 / (n + 1)
  t <- seq_len(n) * h
  sum_of_squares(sprintf("discrete boundary value %d", n), t * (t - 1), 0,
                 function(x) {
                   xl <- c(0, x[-n])
                   xr <- c(x[-1], 0)
                   2 * x - xl - xr + h^2 * (x + t + 1)^3 / 2
                 },
                 function(x) {
                   J <- matrix(0, n, n)
                   diag(J) <- 2 + 3 * h^2 * (x + t + 1)^2 / 2
                   J[cbind(2:n, 1:(n - 1))] <- -1
                   J[cbind(1:(n - 1), 2:n)] <- -1
                   J
                 })
}

integral_equation <- function(n) {
  h <- 1 / (n + 1)
  t <- seq_len(n) * h
  lower <- outer(seq_len(n), seq_len(n), `>=`)  # j <= i
  # Kernel weights: (1 - t_i) t_j for j <= i, t_i (1 - t_j) for j > i.
  K <- ifelse(lower, outer(1 - t, t), outer(t, 1 - t))
  sum_of_squares(sprintf("discrete integral equation %d", n), t * (t - 1), 0,
                 function(x) x + h * drop(K %*% (x + t + 1)^3) / 2,
                 function(x) diag(n) + h * sweep(K, 2, 3 * (x + t + 1)^2, `*`) / 2)
}

broyden_tridiagonal <- function(n) {
  sum_of_squares(sprintf("Broyden tridiagonal %d", n), rep(-1, n), 0,
                 function(x) (3 - 2 * x) * x - c(0, x[-n]) - 2 * c(x[-1], 0) + 1,
                 function(x) {
                   J <- matrix(0, n, n)
                   diag(J) <- 3 - 4 * x
                   J[cbind(2:n, 1:(n - 1))] <- -1
                   J[cbind(1:(n - 1), 2:n)] <- -2
                   J
                 })
}

broyden_banded <- function(n, ml = 5L, mu = 1L) {
  i <- seq_len(n)
  band <- outer(i, i, function(a, b) b != a & b >= a - ml & b <= a + mu)
  sum_of_squares(sprintf("Broyden banded %d", n), rep(-1, n), 0,
                 function(x) x * (2 + 5 * x^2) + 1 - drop(band %*% (x * (1 + x))),
                 function(x) {
                   J <- -sweep(band * 1, 2, 1 + 2 * x, `*`)
                   diag(J) <- 2 + 15 * x^2
                   J
                 })
}

linear_full_rank <- function(n, m) {
  A <- rbind(diag(n), matrix(0, m - n, n)) - 2 / m
  sum_of_squares(sprintf("linear full rank %d", n), rep(1, n), m - n,
                 function(x) drop(A %*% x) - 1,
                 function(x) A)
}

linear_rank1 <- function(n, m) {
  A <- outer(seq_len(m), seq_len(n))
  sum_of_squares(sprintf("linear rank 1 %d", n), rep(1, n), m * (m - 1) / (2 * (2 * m + 1)),
                 function(x) drop(A %*% x) - 1,
                 function(x) A)
}

linear_rank1_zero <- function(n, m) {
  A <- outer(c(0, seq_len(m - 2), 0), c(0, 2:(n - 1), 0))
  sum_of_squares(sprintf("linear rank 1, zero rows and columns %d", n), rep(1, n),
                 (m^2 + 3 * m - 6) / (2 * (2 * m - 3)),
                 function(x) drop(A %*% x) - 1,
                 function(x) A)
}

chebyquad <- function(n) {
  i <- seq_len(n)
  y <- ifelse(i %% 2 == 0, -1 / (i^2 - 1), 0)
  # Shifted Chebyshev polynomials T_1..T_n at the points and their
  # derivatives, by the three-term recurrence; rows are i, columns points.
  cheb <- function(x) {
    z <- 2 * x - 1
    Tm <- matrix(0, n + 1, n)
    dT <- matrix(0, n + 1, n)
    Tm[1, ] <- 1
    Tm[2, ] <- z
    dT[2, ] <- 2
    for (k in 2:n) {
      Tm[k + 1, ] <- 2 * z * Tm[k, ] - Tm[k - 1, ]
      dT[k + 1, ] <- 4 * Tm[k, ] + 2 * z * dT[k, ] - dT[k - 1, ]
    }
    list(T = Tm[-1, , drop = FALSE], dT = dT[-1, , drop = FALSE])
  }
  fstar <- c("8" = 3.51687e-3, "9" = 0, "10" = 6.50395e-3)[[as.character(n)]]
  sum_of_squares(sprintf("Chebyquad %d", n), i / (n + 1), fstar,
                 function(x) rowMeans(cheb(x)$T) - y,
                 function(x) cheb(x)$dT / n)
}

# The whole set: the classical collection at its usual sizes, then the
# extended Rosenbrock and Powell functions at n = 10, 100 and 1000 (Powell
# at 12, the nearest multiple of its block of four, instead of 10).
bench_problems <- function() {
  list(
    ext_rosenbrock(2L), freudenstein_roth(), powell_badly_scaled(), brown_badly_scaled(),
    beale(), jennrich_sampson(), helical_valley(), bard(), gaussian(), meyer(), gulf(),
    box3d(), ext_powell(4L), wood(), kowalik_osborne(), brown_dennis(), osborne1(),
    biggs_exp6(), osborne2(), watson(6L), watson(9L),
    penalty1(10L), penalty2(10L), variably_dimensioned(10L), trigonometric(10L),
    brown_almost_linear(10L), boundary_value(10L), integral_equation(10L),
    broyden_tridiagonal(10L), broyden_banded(10L), linear_full_rank(10L, 20L),
    linear_rank1(10L, 20L), linear_rank1_zero(10L, 20L), chebyquad(8L),
    ext_rosenbrock(10L), ext_rosenbrock(100L), ext_rosenbrock(1000L),
    ext_powell(12L), ext_powell(100L), ext_powell(1000L)
  )
}

# Central differences of fn against gr at the start and at a nearby point;
# returns the largest error relative to the gradient's scale.
check_gradient <- function(p, shift = 0.01) {
  worst <- 0
  for (x in list(p$x0, p$x0 + shift * (1 + abs(p$x0)) * cos(seq_len(p$n)))) {
    g <- p$gr(x)
    fdf <- p$fdf(x)
    stopifnot(length(g) == p$n, identical(fdf$f, p$fn(x)), identical(fdf$g, g))
    h <- 1e-6 * pmax(abs(x), 1)
    num <- vapply(seq_len(p$n), function(k) {
      e <- numeric(p$n)
      e[k] <- h[k]
      (p$fn(x + e) - p$fn(x - e)) / (2 * h[k])
    }, numeric(1))
    worst <- max(worst, max(abs(num - g)) / max(1, max(abs(g))))
  }
  worst
}
