#pragma once

#include "core/async/CancelToken.h"
#include "core/util/Clock.h"
#include "core/util/Error.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace tavik {

// How a caller's downloads are made: its own time-outs, proxy use and trust.
struct DownloadConfiguration {
    // Where the finished file goes ("tavik-model-<UUID>"); created when missing.
    QString folder;
    // Ends a download when no byte moved for this long.
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(120);
    // Ends a download that runs longer than this in all; zero: no limit.
    std::chrono::milliseconds totalLimit = std::chrono::seconds(3600);
    // The system's proxy settings for hosts other than loopback, which never goes through one.
    bool useSystemProxy = true;
    // PEM certificates trusted besides the system's (empty: none).
    QString caFile;
    // A body that grows past this many bytes is abandoned at once (tooLarge); unset: no limit.
    std::optional<qint64> maximumBytes;
};

struct ModelFileTransferProgress {
    qint64 receivedBytes = 0;
    std::optional<qint64> totalBytes;
    double bytesPerSecond = 0;
    bool operator==(const ModelFileTransferProgress &) const = default;
};

// The answer as the last request of the chain got it. `httpStatus` is absent for file URLs.
struct TransferResponse {
    QUrl url;
    std::optional<int> httpStatus;
    std::optional<qint64> expectedLength;
};

struct ModelFileTransferResult {
    QString location; // the caller's now: it moves or deletes it
    TransferResponse response;
    qint64 receivedBytes = 0;
    double durationSeconds = 0;
    QString sha256; // of the bytes written, lower-case hex
};

class ModelFileDownloaderError : public Error {
public:
    enum class Case { missingResponse, missingDownloadedFile, fileUnwritable, tooLarge };
    static ModelFileDownloaderError missingResponse();
    static ModelFileDownloaderError missingDownloadedFile();
    static ModelFileDownloaderError fileUnwritable(const QString &path, const QString &reason);
    // `received`: the bytes that had arrived when the limit was passed.
    static ModelFileDownloaderError tooLarge(qint64 limit, qint64 received);
    Case kind() const { return m_kind; }
    qint64 receivedBytes() const { return m_received; }

private:
    ModelFileDownloaderError(Case kind, QString description) : Error(std::move(description)), m_kind(kind) {}
    Case m_kind;
    qint64 m_received = 0;
};

// Fetches one URL (http, https or file) into a fresh file while hashing it, off the caller's
// thread. One download per instance; a retry is a new instance. There is no status check,
// retry or resume: the caller judges the response and the file. Every error removes the file.
class ModelFileDownloader {
public:
    // Called on the download's own thread, never on the caller's; hop before touching views.
    using ProgressHandler = std::function<void(const ModelFileTransferProgress &)>;

    ModelFileDownloader(DownloadConfiguration configuration, ProgressHandler progressHandler,
                        Clock &clock = Clock::system());

    // Throws NetworkError (-999 when `token` is tripped, -1001 for the time-outs), or
    // ModelFileDownloaderError.
    QCoro::Task<ModelFileTransferResult> download(QUrl url, CancelToken token = {});

    // Waits for the threads of delivered downloads that are still tearing down. Qt's network
    // objects end with their thread and need the application then, so the application's end calls
    // this before it goes.
    static void finishEndingThreads();

private:
    DownloadConfiguration m_configuration;
    ProgressHandler m_progressHandler;
    Clock &m_clock;
    bool m_used = false;
};

} // namespace tavik
