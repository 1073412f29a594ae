/*
 * Decides, from a list, a search text and a switch, which applications a picker lists and what it
 * says when none are visible. The functions keep no state and share one match test, so the
 * sections and the overall state agree on what a search finds. Filtered lists keep the order of
 * the input.
 */
#include "app/setup/CaptureAppPickerPolicy.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tavik::CaptureAppPickerPolicy {

bool matches(const CaptureApp &app, const QString &searchText)
{
    return searchText.isEmpty() || app.name.contains(searchText, Qt::CaseInsensitive)
        || app.bundleID.contains(searchText, Qt::CaseInsensitive);
}

std::vector<CaptureApp> matchingApps(const std::vector<CaptureApp> &apps, CaptureApplicationCategory category,
                                     const QString &searchText)
{
    std::vector<CaptureApp> found;
    std::copy_if(apps.cbegin(), apps.cend(), std::back_inserter(found),
                 [&](const CaptureApp &app) { return app.category == category && matches(app, searchText); });
    return found;
}

namespace {

bool anyMatch(const std::vector<CaptureApp> &apps, CaptureApplicationCategory category, const QString &searchText)
{
    // Applies the same condition as matchingApps, but stops at the first hit and copies nothing.
    return std::any_of(apps.cbegin(), apps.cend(),
                       [&](const CaptureApp &app) { return app.category == category && matches(app, searchText); });
}

} // namespace

bool hasVisibleResults(const std::vector<CaptureApp> &apps, const QString &searchText, bool showsSystemProcesses)
{
    return anyMatch(apps, CaptureApplicationCategory::recommended, searchText)
        || anyMatch(apps, CaptureApplicationCategory::other, searchText)
        || (showsSystemProcesses && anyMatch(apps, CaptureApplicationCategory::system, searchText));
}

Results results(const std::vector<CaptureApp> &apps, const QString &searchText, bool showsSystemProcesses,
                bool isRefreshing)
{
    // A refresh counts as searching only while the list is empty; with earlier applications
    // present, the checks below decide.
    if (isRefreshing && apps.empty())
        return Results::searching;
    if (hasVisibleResults(apps, searchText, showsSystemProcesses))
        return Results::list;
    // Reached only when nothing is visible, so a system match here means that the switch is hiding
    // it.
    if (anyMatch(apps, CaptureApplicationCategory::system, searchText))
        return Results::onlySystem;
    return Results::nothingFound;
}

QString nothingFoundMessage(const QString &searchText)
{
    return searchText.isEmpty() ? u"未找到可捕获应用"_s : u"没有匹配的应用"_s;
}

QString detailText(const CaptureApp &app)
{
    // Process 42 without a bundle identifier gives "PID 42"; with the bundle a.b, a system process
    // gives "a.b · PID 42" and one of another category just "a.b".
    const QString pid = QString::number(app.id);
    if (app.bundleID.isEmpty())
        return u"PID "_s + pid;
    if (app.category == CaptureApplicationCategory::system)
        return app.bundleID + u" · PID "_s + pid;
    return app.bundleID;
}

std::optional<CaptureApp> selectedApp(const std::vector<CaptureApp> &apps, std::optional<qint32> selectedID)
{
    if (!selectedID)
        return std::nullopt;
    const auto found =
        std::find_if(apps.cbegin(), apps.cend(), [&](const CaptureApp &app) { return app.id == *selectedID; });
    return found == apps.cend() ? std::nullopt : std::optional<CaptureApp>(*found);
}

} // namespace tavik::CaptureAppPickerPolicy
