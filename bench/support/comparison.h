#pragma once
// Prints the engine's time beside another implementation's for the phases of one run.

#include <cstdio>
#include <initializer_list>

namespace bench {

struct Phase {
    const char* name;
    double ours;    // seconds
    double theirs;  // seconds
};

inline void printComparison(const char* title, std::initializer_list<Phase> phases,
                            bool withTotal) {
    std::printf("\n%s:\n", title);
    double ours = 0, theirs = 0;
    for (const Phase& p : phases) {
        std::printf("  %-7s %8.3f s / %8.3f s = %6.2f\n", p.name, p.ours, p.theirs,
                    p.ours / p.theirs);
        ours += p.ours;
        theirs += p.theirs;
    }
    if (withTotal) {
        std::printf("  %-7s %8.3f s / %8.3f s = %6.2f\n", "total", ours, theirs, ours / theirs);
    }
}

}  // namespace bench
