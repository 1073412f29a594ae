/*
 * Defines the logging categories and the text layout of a log line. Qt decides by category and
 * level whether a message is emitted; formatLine() does no filtering and lays out whatever it is
 * given as time, level, category and message. It keeps no state between calls and returns the line
 * without writing it anywhere.
 */
#include "core/util/LogCategories.h"

#include <QDateTime>

// QtInfoMsg is the lowest level enabled by default, so debug output stays off until a logging rule
// turns it on.
Q_LOGGING_CATEGORY(lcApp, "com.tavik.app.app", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTransport, "com.tavik.app.transport", QtInfoMsg)
Q_LOGGING_CATEGORY(lcBackendSettings, "com.tavik.app.backend-settings", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMicCapture, "com.tavik.app.mic-capture", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSystemCapture, "com.tavik.app.system-capture", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPermissions, "com.tavik.app.permissions", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMeetingRecording, "com.tavik.app.meeting-recording", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMeetingPlayback, "com.tavik.app.meeting-playback", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMeetingMp3Export, "com.tavik.app.meeting-mp3-export", QtInfoMsg)
Q_LOGGING_CATEGORY(lcWindow, "com.tavik.app.window", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLiveAppearance, "com.tavik.app.live-appearance", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDictation, "com.tavik.app.dictation", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDictationPaste, "com.tavik.app.dictation-paste", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLocalMlx, "com.tavik.app.local-mlx", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLocalMlxPreparation, "com.tavik.app.local-mlx-preparation", QtInfoMsg)
Q_LOGGING_CATEGORY(lcModelDownload, "com.tavik.app.model-download", QtInfoMsg)
Q_LOGGING_CATEGORY(lcApplicationUpdate, "com.tavik.app.application-update", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUninstall, "com.tavik.app.uninstall", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFeedback, "com.tavik.app.feedback", QtInfoMsg)
Q_LOGGING_CATEGORY(lcApplicationUpdater, "com.tavik.app.application-updater", QtInfoMsg)

namespace tavik::log {

namespace {

// The words differ from Qt's own for the two highest levels: critical is written "error" and fatal
// "fault".
QLatin1StringView levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QLatin1StringView("debug");
    case QtInfoMsg:
        return QLatin1StringView("info");
    case QtWarningMsg:
        return QLatin1StringView("warning");
    case QtCriticalMsg:
        return QLatin1StringView("error");
    case QtFatalMsg:
        return QLatin1StringView("fault");
    }
    return QLatin1StringView("info");
}

} // namespace

QString formatLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The time is that of formatting, not one carried by the message. UTC gives the "Z" suffix and
    // keeps stamps comparable across time zone and daylight saving changes.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    // The context's category pointer can be null; "default" then keeps the field from being blank.
    const QLatin1StringView category = context.category ? QLatin1StringView(context.category)
                                                        : QLatin1StringView("default");
    // The message is appended unchanged and no newline is added, so one containing line breaks
    // spans several lines with a single stamp.
    return stamp + QLatin1Char(' ') + levelName(type) + QLatin1Char(' ') + category + QLatin1StringView(": ") + message;
}

} // namespace tavik::log
