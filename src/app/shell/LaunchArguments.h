#pragma once

#include "app/preview/UIPreviewStage.h"
#include "app/shell/PreviewAppearance.h"
#include "core/util/Error.h"

#include <QList>
#include <QStringList>

#include <optional>

namespace tavik {

// A misused launch argument; the process writes the text and ends with launchRefusedExitStatus.
class LaunchArgumentError : public Error {
public:
    explicit LaunchArgumentError(const QString &text) : Error(text) {}
};

// The one reader of the demo launch arguments: "--ui-preview=<stage>" and its companions for the
// display, the appearance and the live background opacity. main() parses them once and hands
// each part of the process what it needs of them.
namespace LaunchArguments {

inline constexpr int launchRefusedExitStatus = 2;

// Each throws LaunchArgumentError for a misuse; none when the argument is absent.
std::optional<UIPreviewStage> requestedStage(const QStringList &arguments);
// `screenDisplayIDs` holds the display identifier of each screen in the platform's order (none
// for a screen without one); an index argument is resolved through it.
std::optional<quint32> requestedDisplayID(const QStringList &arguments,
                                          const QList<std::optional<quint32>> &screenDisplayIDs);
std::optional<PreviewAppearance> requestedAppearance(const QStringList &arguments);
// The opacity of the live backdrop for every demo stage: a number from 0 to 1 in the C locale.
std::optional<double> requestedBackgroundOpacity(const QStringList &arguments);

struct UIPreviewLaunch {
    std::optional<UIPreviewStage> stage;
    std::optional<quint32> displayID;
    std::optional<PreviewAppearance> appearance;
    std::optional<double> backgroundOpacity;
};

// All of the above; a misused stage argument is refused before its companions.
UIPreviewLaunch parse(const QStringList &arguments, const QList<std::optional<quint32>> &screenDisplayIDs);

} // namespace LaunchArguments

} // namespace tavik
