#pragma once

#include "app/runtime/LocalMLXPreparationCoordinator.h"
#include "app/runtime/LocalMLXRuntimeState.h"
#include "app/runtime/ModelCatalog.h"
#include "core/session/UserNotice.h"

#include <QString>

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

struct Section {
    QString statusText;
    QString statusColor;
    bool isBusy = false;
    // While busy only the cancel button shows, disabled while cancelling.
    bool cancelEnabled = false;
    bool showsStop = false;
    bool showsPrimary = false;
    QString primaryTitle;
    bool primaryEnabled = false;
    bool modelSelectionDisabled = false;
    std::optional<UserNotice> notice;
    bool operator==(const Section &) const = default;
};
Section section(const Inputs &inputs);

} // namespace LocalServicePolicy

} // namespace tavik
