#pragma once

#include "app/runtime/ModelCatalog.h"
#include "core/async/CancelToken.h"
#include "core/download/ModelCatalogManifest.h"
#include "core/download/ModelFileDownloader.h"
#include "core/util/Clock.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QObject>

namespace tavik {

// Downloads, checks and installs the catalog's local models under the models folder, and tells
// the views each model's state and progress. A download stops when its token is cancelled; there
// is no cancel of its own. Main thread only; the transfers, hashing, extraction and removals run
// off it.
class ModelDownloadManager : public QObject {
    Q_OBJECT

public:
    struct Options {
        QString modelsDir;
        QString downloadHost; // of the catalog rows
        // The manifest and every file: idle 120 s, 3600 s in all, no cache.
        DownloadConfiguration files;
        // A model package: idle 60 s, no limit in all.
        DownloadConfiguration packages;
        static Options standard();
    };

    // The real folders, build settings and clock.
    explicit ModelDownloadManager(QObject *parent = nullptr);
    ModelDownloadManager(Options options, Clock &clock, QObject *parent = nullptr);
    ~ModelDownloadManager() override;

    const QMap<QString, TavikModelDownloadState> &states() const { return m_states; }
    const QMap<QString, TavikDownloadProgress> &progress() const { return m_progress; }
    TavikModelDownloadState state(const QString &id) const { return m_states.value(id); }
    const QList<TavikModelOption> &catalog() const { return m_catalog; }
    bool isAnyDownloading() const;
    // Catalog rows whose folder exists.
    int downloadedModelCount() const;

    const QString &modelsDir() const { return m_options.modelsDir; }
    QString modelFolder(const QString &id) const;

    // Throws ModelDownloadError, the downloader's, file-system and decoding errors, and
    // CancelledError when `token` ends it. A downloaded model returns at once.
    QCoro::Task<void> download(TavikModelOption option, CancelToken token = {});
    // Refused while any model downloads; removes the models folder, then reads the states again.
    void removeAllDownloadedModels();
    // Clears the progress and sets every catalog row by its folder.
    void refreshInstalledState();

Q_SIGNALS:
    void statesChanged();
    void progressChanged();

private:
    struct Scratch;
    void setState(const QString &id, TavikModelDownloadState state);
    void setProgress(const QString &id, TavikDownloadProgress progress);
    void removeProgress(const QString &id);
    QCoro::Task<void> run(TavikModelOption option, Scratch &scratch, CancelToken token);
    QCoro::Task<ModelArtifactManifest> fetchEntry(const TavikModelOption &option, CancelToken token);
    QCoro::Task<ModelFileTransferResult> downloadFile(QUrl url, QString modelID, QString filePath, CancelToken token);
    QCoro::Task<ModelFileTransferResult> downloadOnce(QUrl url, QString modelID, QString filePath, CancelToken token);
    QCoro::Task<void> downloadPackage(const ModelArtifactManifest &entry, Scratch &scratch, CancelToken token);
    QCoro::Task<void> installModel(QString id, QString staging);
    void applyTransferProgress(const QString &id, quint64 serial, const QString &filePath,
                               const ModelFileTransferProgress &report);

    Options m_options;
    Clock &m_clock;
    QList<TavikModelOption> m_catalog;
    QMap<QString, TavikModelDownloadState> m_states;
    QMap<QString, TavikDownloadProgress> m_progress;
    // Raised per file attempt, so that a late report of an earlier one is dropped.
    QMap<QString, quint64> m_transferSerial;
};

} // namespace tavik
