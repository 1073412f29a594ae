#pragma once

#include "core/util/Clock.h"

#include <QString>

#include <chrono>
#include <cstdio>

namespace tavik::probe {

// One line of the probe's report on stdout, at once: a run that hangs still shows how far it got.
inline void out(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// A duration in milliseconds, as the report gives times.
inline double ms(Clock::MonotonicTime::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace tavik::probe
