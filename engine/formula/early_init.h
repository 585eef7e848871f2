#pragma once
// The formula unit's process-wide state is filled by its module start, which runs while
// the library loads; that state must exist before any dynamic initialisation runs.
// `EARLY_INIT` asks for constant initialisation; clang 14 with libstdc++ 12 cannot
// evaluate std::string's constructor at compile time, so there the objects get the
// highest init priority instead, which constructs them ahead of every object without one.

#if defined(__clang__) && __clang_major__ < 15
#define EARLY_INIT __attribute__((init_priority(101)))
#else
#define EARLY_INIT constinit
#endif
