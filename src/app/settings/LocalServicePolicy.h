#pragma once

#include "app/runtime/LocalMLXPreparationCoordinator.h"
#include "app/runtime/LocalMLXRuntimeState.h"
#include "app/runtime/ModelCatalog.h"
#include "core/session/UserNotice.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

namespace tavik {

// The rules of the connection tab's local section, free of views: the model rows' labels, the
// status line, the notice and which buttons show.
namespace LocalServicePolicy {

// Colours are named: "secondary", "orange", "green" or "red".
struct StateLabel {
    QString text;
    QString symbol;
    QString color;
    bool operator==(const StateLabel &) const = default;
};
// No entry reads as not downloaded; a failure's message is not shown in the row.
StateLabel modelStateLabel(const std::optional<TavikModelDownloadState> &state);

struct Inputs {
    LocalMLXPreparationPhase phase;
    LocalMLXRuntimeState::Kind runtime = LocalMLXRuntimeState::Kind::notInstalled;
    // Root, executable and version all known.
    bool runtimeInstalled = false;
    int selectedModelCount = 0;
    // Every selected model downloaded.
    bool selectedModelsDownloaded = false;
    bool canEditConnectionSettings = false;
    bool isLocalStopInProgress = false;
    // The saved address is the local runtime's.
    bool isLocalBackendConfigured = false;
};

// The views read it as the value type `localService` (registered with the local runtime's
// controller); a default one, before there is a local runtime, is not `available` and shows nothing.
struct Section {
    Q_GADGET
    Q_PROPERTY(bool available MEMBER available)
    Q_PROPERTY(QString statusText MEMBER statusText)
    Q_PROPERTY(QString statusColor MEMBER statusColor)
    Q_PROPERTY(bool isBusy MEMBER isBusy)
    Q_PROPERTY(bool cancelEnabled MEMBER cancelEnabled)
    Q_PROPERTY(bool showsStop MEMBER showsStop)
    Q_PROPERTY(bool showsPrimary MEMBER showsPrimary)
    Q_PROPERTY(QString primaryTitle MEMBER primaryTitle)
    Q_PROPERTY(QString primarySymbol MEMBER primarySymbol)
    Q_PROPERTY(bool primaryEnabled MEMBER primaryEnabled)
    Q_PROPERTY(bool modelSelectionDisabled MEMBER modelSelectionDisabled)
    Q_PROPERTY(QVariant notice READ noticeVariant)
    Q_PROPERTY(bool showsProgress MEMBER showsProgress)
    Q_PROPERTY(double progressFraction MEMBER progressFraction)
    Q_PROPERTY(QString progressText MEMBER progressText)

public:
    bool available = false;
    QString statusText;
    QString statusColor;
    bool isBusy = false;
    // While busy only the cancel button shows, disabled while cancelling.
    bool cancelEnabled = false;
    bool showsStop = false;
    bool showsPrimary = false;
    QString primaryTitle;
    QString primarySymbol;
    bool primaryEnabled = false;
    bool modelSelectionDisabled = false;
    std::optional<UserNotice> notice;
    bool showsProgress = false;
    double progressFraction = 0;
    // "<percent> · <detail>"
    QString progressText;

    QVariant noticeVariant() const { return UserNotice::toVariant(notice); }
    bool operator==(const Section &) const = default;
};
// progress: of what the phase downloads, once it reported any.
Section section(const Inputs &inputs, const std::optional<TavikDownloadProgress> &progress);

} // namespace LocalServicePolicy

} // namespace tavik
