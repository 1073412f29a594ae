#pragma once

#include <QLoggingCategory>

// Every log category of the application, named "com.tavik.app.<category>", so that
// QT_LOGGING_RULES="com.tavik.app.*.debug=true" reaches all of them.
Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcTransport)
Q_DECLARE_LOGGING_CATEGORY(lcBackendSettings)
Q_DECLARE_LOGGING_CATEGORY(lcMicCapture)
Q_DECLARE_LOGGING_CATEGORY(lcSystemCapture)
Q_DECLARE_LOGGING_CATEGORY(lcPermissions)
Q_DECLARE_LOGGING_CATEGORY(lcMeetingRecording)
Q_DECLARE_LOGGING_CATEGORY(lcMeetingPlayback)
Q_DECLARE_LOGGING_CATEGORY(lcMeetingMp3Export)
Q_DECLARE_LOGGING_CATEGORY(lcWindow)
Q_DECLARE_LOGGING_CATEGORY(lcLiveAppearance)
Q_DECLARE_LOGGING_CATEGORY(lcDictation)
Q_DECLARE_LOGGING_CATEGORY(lcDictationPaste)
Q_DECLARE_LOGGING_CATEGORY(lcLocalMlx)
Q_DECLARE_LOGGING_CATEGORY(lcLocalMlxPreparation)
Q_DECLARE_LOGGING_CATEGORY(lcModelDownload)
Q_DECLARE_LOGGING_CATEGORY(lcApplicationUpdate)
Q_DECLARE_LOGGING_CATEGORY(lcUninstall)
Q_DECLARE_LOGGING_CATEGORY(lcFeedback)
Q_DECLARE_LOGGING_CATEGORY(lcApplicationUpdater)

namespace tavik::log {

// One line as the sinks write it: "2026-12-14T05:13:05.123Z info com.tavik.app.transport: text".
QString formatLine(QtMsgType type, const QMessageLogContext &context, const QString &message);

} // namespace tavik::log
