// The LPC module: complex helpers, Laguerre root finding with warm starts, and the
// maximum-entropy spectrum.
#pragma once
#include <cstdint>

#include "analysis/lpctypes.h"

void lpc_init();  // module start-up: the previous roots cleared

// Private to laguer; exposed for the module's own tests.
void cdiv(const Complex& a, const Complex& b, Complex& c);
double cabs(const Complex& a);
void csqrt(const Complex& a, Complex& b);

// False when the iteration limit stopped it: x is then its last iterate ("pause in routine
// LAGUER - too many iterations" for the operator, written by whoever runs the analysis).
bool laguer(ComplexArrayMp1& a, int16_t m, Complex& x, double eps, bool polish);
// Returns how many of its root searches stopped at the iteration limit.
int16_t zroots(ComplexArrayMp1& a, int16_t m, ComplexArrayMp1& roots, bool polish);
// roots[i] := (squared modulus, angle in [0, pi]). Returns false when the search fails (a
// Laguerre step without direction, or a root that is not finite); roots is then not written
// and the previous roots are kept for the next block's start. Searches that stopped at the
// iteration limit are added to *pauses when it is given.
bool groots(RealArrayMP& d, int16_t npoles, ComplexArrayMp1& roots, int16_t* pauses = nullptr);
double evlmem(double fdt, RealArrayMP& d, int16_t m, double pm);

// The module's previous roots (warm starts), for tests.
extern ComplexArrayMp1 proots;
