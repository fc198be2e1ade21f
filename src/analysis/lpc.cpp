/*
 * Finds the poles of an all-pole model as the roots of its polynomial. groots builds the
 * polynomial from the prediction coefficients, and zroots takes out one root at a time with
 * laguer, divides it away, then polishes and sorts the set. The roots stay in proots between
 * calls, so a search starts from the last accepted ones. That array and the stepless flag are
 * shared state, so two searches must not overlap.
 */
#include "analysis/lpc.h"

#include <cmath>

ComplexArrayMp1 proots = {};

namespace {

constexpr double pi = 3.141592653589793;
constexpr double epss = 6.0E-8;
constexpr int mxit = 100;
constexpr double eps = 2.0E-8;

// Set by laguer when its step has no defined direction (a zero denominator); the roots of the
// current search are then not to be trusted.
bool stepless = false;

inline Complex cadd(const Complex& a, const Complex& b) { return Complex{a.r + b.r, a.i + b.i}; }
inline Complex csub(const Complex& a, const Complex& b) { return Complex{a.r - b.r, a.i - b.i}; }
inline Complex cmul(const Complex& a, const Complex& b) {
    return Complex{a.r * b.r - a.i * b.i, a.i * b.r + a.r * b.i};
}
inline Complex rcmul(double x, const Complex& a) { return Complex{x * a.r, x * a.i}; }

inline bool finite(const Complex& a) { return std::isfinite(a.r) && std::isfinite(a.i); }

}  // namespace

void lpc_init() {
    for (Complex& c : proots) c = Complex{0.0, 0.0};
}

// Scales by the larger part of b, so b.r * b.r + b.i * b.i is never formed and cannot overflow. A
// zero b gives NaN, not an error.
void cdiv(const Complex& a, const Complex& b, Complex& c) {
    if (std::fabs(b.r) >= std::fabs(b.i)) {
        const double t = b.i / b.r;
        const double den = t * b.i + b.r;
        c.r = (a.i * t + a.r) / den;
        c.i = (a.i - a.r * t) / den;
    } else {
        const double t = b.r / b.i;
        const double den = t * b.r + b.i;
        c.r = (a.r * t + a.i) / den;
        c.i = (a.i * t - a.r) / den;
    }
}

// Factors out the larger part to keep the squares in range: 3 + 4i gives t = 0.75 and 4 * 1.25 =
// 5.
double cabs(const Complex& a) {
    const double x = std::fabs(a.r);
    const double y = std::fabs(a.i);
    if (x == 0.0) return y;
    if (y == 0.0) return x;
    if (x > y) {
        const double t = y / x;
        return x * std::sqrt(1.0 + t * t);
    }
    const double t = x / y;
    return y * std::sqrt(1.0 + t * t);
}

// Gives the root whose real part is not negative. For -4 + 0i, w is 2 and the result is 0 + 2i.
void csqrt(const Complex& a, Complex& b) {
    if (a.r == 0.0 && a.i == 0.0) {
        b = Complex{0.0, 0.0};
        return;
    }
    const double x = std::fabs(a.r);
    const double y = std::fabs(a.i);
    double w;
    if (x >= y) {
        const double r = y / x;
        w = std::sqrt(x) * std::sqrt(0.5 * (1.0 + std::sqrt(1.0 + r * r)));
    } else {
        const double t = x / y;
        w = std::sqrt(y) * std::sqrt(0.5 * (t + std::sqrt(1.0 + t * t)));
    }
    if (a.r >= 0.0) {
        b.r = w;
        b.i = a.i / (2.0 * w);
    } else {
        const double v = (a.i >= 0.0) ? w : -w;
        b.r = a.i / (2.0 * v);
        b.i = v;
    }
}

// On entry x is the starting guess, on return the root; a[1 .. m + 1] holds the coefficients,
// constant term first.
bool laguer(ComplexArrayMp1& a, int16_t m, Complex& x, double epsl, bool polish) {
    const double dm = m;
    for (int iter = 1; iter <= mxit; ++iter) {
        Complex b = a[m + 1];
        double err = cabs(b);
        Complex d{0.0, 0.0};
        Complex f{0.0, 0.0};
        const double abx = cabs(x);
        // Horner's scheme for the value b, the first derivative d and half the second derivative
        // f. The order matters: f needs the old d, and d the old b.
        for (int j = m; j >= 1; --j) {
            f = cadd(cmul(x, f), d);
            d = cadd(cmul(x, d), b);
            b = cadd(cmul(x, b), a[j]);
            err = cabs(b) + abx * err;
        }
        err = epss * err;
        // The value is within its estimated rounding error, so x is as good as a root. An exact
        // zero also leaves here, before the divisions by b.
        if (cabs(b) <= err) return true;
        Complex g;
        cdiv(d, b, g);
        const Complex g2{g.r * g.r - g.i * g.i, 2.0 * g.r * g.i};
        Complex fb;
        cdiv(f, b, fb);
        const Complex h = csub(g2, rcmul(2.0, fb));
        Complex sq;
        csqrt(rcmul(dm - 1.0, csub(rcmul(dm, h), g2)), sq);
        Complex gp = cadd(g, sq);
        const Complex gm = csub(g, sq);
        // The larger denominator gives the shorter step, which avoids cancellation between g and
        // the square root.
        if (cabs(gp) < cabs(gm)) gp = gm;
        if (gp.r == 0.0 && gp.i == 0.0) {
            // Value and both derivatives' terms vanish here: no direction to step in.
            stepless = true;
            return true;
        }
        Complex dx;
        cdiv(Complex{dm, 0.0}, gp, dx);
        const Complex x1 = csub(x, dx);
        // The step is too small to change x, so further passes would repeat this one.
        if (x1.r == x.r && x1.i == x.i) return true;
        x = x1;
        // Polishing skips this tolerance and goes on to the rounding limit.
        if (!polish && cabs(dx) <= epsl * cabs(x)) return true;
    }
    // The iteration limit: x is the last iterate, and the caller goes on with it.
    return false;
}

// On entry roots holds the starting guesses; a itself is left unchanged, as the division works on
// the copy ad.
int16_t zroots(ComplexArrayMp1& a, int16_t m, ComplexArrayMp1& roots, bool polish) {
    int16_t pauses = 0;
    ComplexArrayMp1 ad;
    for (int j = 1; j <= m + 1; ++j) ad[j] = a[j];
    for (int j = m; j >= 1; --j) {
        Complex x = roots[j];
        if (!laguer(ad, static_cast<int16_t>(j), x, eps, false)) ++pauses;
        if (std::fabs(x.i) <= 2.0 * eps * eps * std::fabs(x.r)) x.i = 0.0;
        roots[j] = x;
        // Synthetic division by (z - x), dropping the remainder. For z^2 - 3z + 2 and x = 1, ad
        // goes from 2, -3, 1 to -2, 1, which is z - 2.
        Complex b = ad[j + 1];
        for (int jj = j; jj >= 1; --jj) {
            const Complex c = ad[jj];
            ad[jj] = b;
            b = cadd(cmul(x, b), c);
        }
    }
    if (polish) {
        // Polishes against the undivided polynomial, since errors in earlier roots carry over into
        // the divided ones.
        for (int j = 1; j <= m; ++j)
            if (!laguer(a, m, roots[j], eps, true)) ++pauses;
    }
    // Insertion sort by ascending real part.
    for (int j = 2; j <= m; ++j) {
        const Complex x = roots[j];
        int i = j - 1;
        while (i >= 1 && roots[i].r > x.r) {
            roots[i + 1] = roots[i];
            --i;
        }
        roots[i + 1] = x;
    }
    return pauses;
}

bool groots(RealArrayMP& d, int16_t npoles, ComplexArrayMp1& roots, int16_t* pauses) {
    ComplexArrayMp1 a;
    a[npoles + 1] = Complex{1.0, 0.0};
    // Builds z^n - d[1] z^(n-1) - ... - d[n]: with four poles, a[4] is -d[1] and a[1] is -d[4].
    for (int i = npoles; i >= 1; --i) a[i] = Complex{-d[npoles + 1 - i], 0.0};

    // A failed search must not become the next block's starting guesses.
    Complex kept[mp1 + 1];
    for (int i = 1; i <= npoles; ++i) kept[i] = proots[i];
    stepless = false;
    const int16_t stalled = zroots(a, npoles, proots, true);
    // Counted before the check below, so stalled searches are reported even when the block is
    // rejected.
    if (pauses) *pauses = static_cast<int16_t>(*pauses + stalled);
    bool ok = !stepless;
    for (int i = 1; ok && i <= npoles; ++i) ok = finite(proots[i]);
    if (!ok) {
        for (int i = 1; i <= npoles; ++i) proots[i] = kept[i];
        return false;
    }

    for (int i = 1; i <= npoles; ++i) {
        const double r = proots[i].r;
        const double im = proots[i].i;
        const double size = r * r + im * im;
        double angle;
        // Conjugate roots get the same angle, as the sign of im is dropped. For -1 + 1i the size
        // is 2 and the angle pi - pi / 4.
        if (r == 0.0) {
            angle = (im == 0.0) ? 0.0 : pi / 2.0;
        } else if (r > 0.0) {
            angle = std::atan(std::fabs(im / r));
        } else {
            angle = pi - std::atan(std::fabs(im / r));
        }
        roots[i] = Complex{size, std::fabs(angle)};
    }
    return true;
}
