#pragma once

#include <QString>

namespace tavik::CrashReports {

// $XDG_STATE_HOME/tavik/crash (~/.local/state/tavik/crash without that variable), where the
// feedback's diagnostics look.
QString defaultFolder();

inline constexpr int keptReports = 5;

// From now on a fatal signal (segmentation fault, bus error, arithmetic error, illegal
// instruction, abort) on any thread leaves "<program>-<seconds>-<pid>-<thread>.crash" in `folder`
// before the process
// ends as the signal would end it: signal, time, version, build and a backtrace, written with
// nothing but async-signal-safe calls. Creates the folder and keeps only the newest reports there
// (keptReports, the coming one included). Call once, early; a folder that cannot be made leaves
// the handlers out. A program that links this gets an alternate signal stack on every thread it
// starts, so that a stack overflow on any thread still leaves its report.
void install(const QString &folder, const char *program, const char *version, const char *build);

} // namespace tavik::CrashReports
