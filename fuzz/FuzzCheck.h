// CHECK(cond) for the properties of a fuzz target: a property that does not hold ends the process with the
// condition's text on stderr, which libFuzzer (and the seed replay) report as a finding.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace vantrel::fuzz {

[[noreturn]] inline void PropertyViolated(const char* what) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

}  // namespace vantrel::fuzz

#define CHECK(cond)                                   \
    do {                                              \
        if (!(cond)) {                                \
            ::vantrel::fuzz::PropertyViolated(#cond); \
        }                                             \
    } while (0)
