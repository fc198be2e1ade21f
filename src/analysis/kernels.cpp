/*
 * Chooses the set of kernels the pitch analysis runs on and hands it out as a table of function
 * pointers. The first call of kernels() settles the choice from the environment and the
 * processor's features, and later calls return the same set unless kernels_use() puts another in
 * its place. Each way to obtain or install a set goes through prepare(), so the shared tables are
 * filled before a kernel taken from here runs.
 */
#include "analysis/kernels.h"

#include <cctype>
#include <string>

#include "platform/host/dos.h"

namespace {

void prepare() {
    // The comma expression calls the table maker for its effect; the static's initialisation makes
    // that happen once however often prepare() is called.
    static const bool made = (kernel_tables_make(), true);
    (void)made;
}

const tkernels* inuse = nullptr;

#ifdef MIRELATH_WIDE_KERNELS
bool runswide() {
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
}
// The vectors of sixteen, their byte and word lanes and their lengths of eight and four.
bool runswidest() {
    // All four features are required because the widest kernels are compiled with all four
    // enabled: lacking one, the processor could meet an instruction it cannot execute.
    static const bool widest = runswide() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
    return widest;
}
#endif

const tkernels& fastest() {
#ifdef MIRELATH_WIDE_KERNELS
    if (runswidest()) return widest_kernels;
    if (runswide()) return wide_kernels;
#endif
    return fast_kernels;
}

}  // namespace

const tkernels reference_kernels = {
    "reference",          reference::halve,      reference::difference, reference::finedifference, reference::dips,
    reference::levelsums, reference::magnitudes, reference::signedrun,  reference::salience,
};
const tkernels fast_kernels = {
    "fast",          fast::halve,      fast::difference, fast::finedifference, fast::dips,
    fast::levelsums, fast::magnitudes, fast::signedrun,  fast::salience,
};
#ifdef MIRELATH_WIDE_KERNELS
const tkernels wide_kernels = {
    "wide",          wide::halve,      wide::difference, wide::finedifference, wide::dips,
    wide::levelsums, wide::magnitudes, wide::signedrun,  wide::salience,
};
const tkernels widest_kernels = {
    "widest",          widest::halve,      widest::difference, widest::finedifference, widest::dips,
    widest::levelsums, widest::magnitudes, widest::signedrun,  widest::salience,
};
#endif

const tkernels& kernels_named(const char* setting) {
    prepare();
    // A null setting counts as empty, and case is ignored. Only "reference" is recognised, so even
    // "fast" gets the fastest set.
    std::string v = setting ? setting : "";
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return v == reference_kernels.name ? reference_kernels : fastest();
}

const tkernels& kernels() {
    if (!inuse) inuse = &kernels_named(host::dos_getenv("MIRELATH_KERNELS").c_str());
    return *inuse;
}

int kernel_sets(const tkernels* sets[ckernelsets]) {
    prepare();
    int n = 0;
    sets[n++] = &reference_kernels;
    sets[n++] = &fast_kernels;
#ifdef MIRELATH_WIDE_KERNELS
    if (runswide()) sets[n++] = &wide_kernels;
    if (runswidest()) sets[n++] = &widest_kernels;
#endif
    return n;
}

void kernels_use(const tkernels& k) {
    prepare();
    // Only the address is kept, so k must outlive its use.
    inuse = &k;
}
