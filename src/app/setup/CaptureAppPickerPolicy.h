#pragma once

#include "app/capture/CaptureApp.h"

#include <QString>

#include <optional>
#include <vector>

namespace tavik {

// What the meeting-application picker shows for a list, a search and the system-process switch.
// The list arrives sorted; nothing here reorders it.
namespace CaptureAppPickerPolicy {

// The first case that applies, in this order.
enum class Results {
    searching, // a refresh runs and there is nothing to show yet
    list, // at least one visible section
    onlySystem, // only hidden system processes match
    nothingFound, // nothing matches
};

// The text is used as typed: a text of spaces is a search that matches only names with spaces.
bool matches(const CaptureApp &app, const QString &searchText);
std::vector<CaptureApp> matchingApps(const std::vector<CaptureApp> &apps, CaptureApplicationCategory category,
                                     const QString &searchText);
bool hasVisibleResults(const std::vector<CaptureApp> &apps, const QString &searchText, bool showsSystemProcesses);
Results results(const std::vector<CaptureApp> &apps, const QString &searchText, bool showsSystemProcesses,
                bool isRefreshing);
// The message of the nothing-found state.
QString nothingFoundMessage(const QString &searchText);

// The second line of a row: the identifier, the process for system processes and nameless ones.
QString detailText(const CaptureApp &app);
// The first application with that process identifier.
std::optional<CaptureApp> selectedApp(const std::vector<CaptureApp> &apps, std::optional<qint32> selectedID);

} // namespace CaptureAppPickerPolicy

} // namespace tavik
