#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QWindow>

#include <gtest/gtest.h>

namespace tavik::test {

// Set by the X11 test main when the test command's X server is missing: why, for every test.
QString x11Unavailable();

// Fails the current test when there is no X server to run on.
#define TAVIK_REQUIRE_X11()                                                                             \
    do {                                                                                                \
        if (!::tavik::test::x11Unavailable().isEmpty())                                                 \
            FAIL() << qPrintable(::tavik::test::x11Unavailable());                                     \
    } while (false)

// Runs one of the X utilities (xprop, xwininfo, xdotool) on the test display; its standard output.
inline QString runX11Tool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000))
        return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

inline QString windowIdText(WId id)
{
    return QStringLiteral("0x%1").arg(id, 0, 16);
}

inline QString xprop(WId id, const QStringList &properties)
{
    return runX11Tool(QStringLiteral("xprop"), QStringList{QStringLiteral("-id"), windowIdText(id)} + properties);
}

// The window that has the keyboard focus, as the server reports it.
inline WId focusedWindow()
{
    return runX11Tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).trimmed().toULongLong();
}

} // namespace tavik::test
