#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace tavik {

// The role of a local model.
enum class TavikModelKind { asr, translation, summary };

namespace ModelKind {
const QList<TavikModelKind> &allCases();
QString rawValue(TavikModelKind kind);
// Exact, case-sensitive.
std::optional<TavikModelKind> fromRawValue(const QString &raw);
QString title(TavikModelKind kind);
} // namespace ModelKind

// One selectable model; the catalog is fixed in the application.
struct TavikModelOption {
    QString id;
    TavikModelKind kind = TavikModelKind::asr;
    QString name;
    QString detail;
    QUrl manifestURL;
    bool localMLX = false;
    bool downloadable = false;

    bool operator==(const TavikModelOption &) const = default;

    // The six rows; every manifest URL is https://<downloadHost>/tavik/localmodel/manifest.json.
    static QList<TavikModelOption> all(const QString &downloadHost);
    // The rows of one role in catalog order: the local one, then the remote one.
    static QList<TavikModelOption> options(TavikModelKind kind, const QString &downloadHost);
};

// The download state of one model.
struct TavikModelDownloadState {
    enum class Kind { notDownloaded, downloading, downloaded, failed };
    Kind kind = Kind::notDownloaded;
    QString message; // failed only

    static TavikModelDownloadState failed(QString message) { return {Kind::failed, std::move(message)}; }
    bool operator==(const TavikModelDownloadState &) const = default;
};

// Progress of one running or finished download, with its two display texts.
struct TavikDownloadProgress {
    double fraction = 0;
    qint64 receivedBytes = 0;
    std::optional<qint64> totalBytes;
    double bytesPerSecond = 0;
    std::optional<qint64> etaSeconds;
    std::optional<QString> currentFile;

    bool operator==(const TavikDownloadProgress &) const = default;

    // Whole percent, truncated: "99%".
    QString percentText() const;
    // "<received> / <total> · <rate>/秒 · 剩余 <eta>"
    QString detailText() const;
    // A byte count in decimal units, C locale ("1.5 MB").
    static QString byteCount(qint64 bytes);
    static QString formatDuration(qint64 seconds);
};

} // namespace tavik
