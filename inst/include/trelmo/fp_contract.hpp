// Keeps the core's arithmetic unfused whatever flags the including code uses.
//
// Every product and sum in the optimizer is rounded on its own: fusing a
// multiply and an add into one instruction changes results in the last bit,
// and callers rely on identical results across compilers and targets. The
// template is instantiated in the caller's translation unit, under the
// caller's flags, so the headers cannot rely on -ffp-contract=off being set.
//
//   g++:   the arithmetic headers sit between TRELMO_STRICT_FP_BEGIN and
//          TRELMO_STRICT_FP_END, a push_options/optimize region; functions
//          (template instantiations included) keep the options of the region
//          they were defined in.
//   clang: '#pragma clang fp contract(off)' is scoped to a compound
//          statement, so every function body that does arithmetic starts with
//          TRELMO_NO_CONTRACT; nothing leaks into the including code.
#ifndef TRELMO_FP_CONTRACT_HPP
#define TRELMO_FP_CONTRACT_HPP

#if defined(__clang__)
#define TRELMO_NO_CONTRACT _Pragma("clang fp contract(off)")
#define TRELMO_STRICT_FP_BEGIN
#define TRELMO_STRICT_FP_END
#elif defined(__GNUC__)
#define TRELMO_NO_CONTRACT
#define TRELMO_STRICT_FP_BEGIN \
    _Pragma("GCC push_options") _Pragma("GCC optimize(\"fp-contract=off\")")
#define TRELMO_STRICT_FP_END _Pragma("GCC pop_options")
#else
#define TRELMO_NO_CONTRACT
#define TRELMO_STRICT_FP_BEGIN
#define TRELMO_STRICT_FP_END
#endif

#endif
