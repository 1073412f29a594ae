#pragma once

#include <QProcessEnvironment>

namespace tavik::test {

// The environment of a program whose exit code a test checks: without leak reports. Now and then
// Qt leaves the bookkeeping of one of its threads behind at exit (152 bytes, no frame of ours),
// and the report turns the exit code into 1. The same code runs with leak checks in the tests'
// own processes.
inline QProcessEnvironment exitCheckedEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    return environment;
}

} // namespace tavik::test
