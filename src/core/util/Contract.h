#pragma once

#include <QtGlobal>

// A broken precondition of a bookkeeping value is a programming error of its single owner: the
// process stops with the message in every build, rather than carrying on with corrupt counts.
#define TAVIK_REQUIRE(condition, message)                                                                              \
    do {                                                                                                               \
        if (Q_UNLIKELY(!(condition)))                                                                                  \
            qFatal("contract violated: %s (%s)", message, #condition);                                                 \
    } while (false)
