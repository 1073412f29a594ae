#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

namespace tavik {

struct BuildSettings;

// The diagnostic text that goes along with a feedback when the user leaves the logs on: a header,
// the application's own log lines of the last day, the updater's log and recent crash reports,
// each bounded and keeping its most recent end. Stateless; every call reads afresh. Blocks on file
// reads, so it runs off the main thread. Failures throw FeedbackServiceError::diagnosticsFailed.
namespace FeedbackDiagnosticBundle {

using WallTime = std::chrono::system_clock::time_point;

inline constexpr qint64 totalLimit = 2'097'152;
inline constexpr qint64 logLimit = 2'097'152;
inline constexpr qint64 updaterLogLimit = 131'072;
inline constexpr qint64 crashReportLimit = 262'144;
inline constexpr int maximumCrashReports = 3;
inline constexpr std::chrono::seconds crashReportMaximumAge{604'800};
inline constexpr std::chrono::hours logWindow{24};

// Where the parts come from and what the header names.
struct Sources {
    QString logsDirectory; // tavik.log and its rotated files tavik.log.1 … tavik.log.<N>
    QString updaterLogPath;
    QString crashDirectory;
    QString version;
    QString build;

    // The user's folders and this build's version.
    static Sources standard(const BuildSettings &settings);
};

QString collect(const Sources &sources, WallTime now);

// Lines of the last 24 h at level info and above from categories com.tavik.app.*, oldest file
// first, with their continuation lines; the last logLimit bytes of them.
QString recentApplicationLog(const QString &logsDirectory, WallTime now);
// Empty when there is no updater log; otherwise its heading and tail.
QString recentUpdaterLog(const QString &path);
// Up to three recent reports, newest first, each under its heading.
QString recentCrashReports(const QString &directory, WallTime now);

QByteArray boundedFileData(const QString &path, qint64 limit);
QByteArray boundedData(const QByteArray &data, qint64 limit);

} // namespace FeedbackDiagnosticBundle

} // namespace tavik
