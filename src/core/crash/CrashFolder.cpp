/*
 * Picks the crash report folder under XDG_STATE_HOME, falling back to ~/.local/state when that is
 * unset, empty or relative.
 */
#include "core/crash/CrashReports.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace tavik::CrashReports {

QString defaultFolder()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + u"/.local/state"_s;
    return state + u"/tavik/crash"_s;
}

} // namespace tavik::CrashReports
