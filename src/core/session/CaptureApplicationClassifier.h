#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tavik {

// Declaration order is the order of the application list: recommended first, system last.
enum class CaptureApplicationCategory {
    recommended,
    other,
    system,
};

namespace CaptureApplicationCategories {
QString rawValue(CaptureApplicationCategory category);
std::optional<CaptureApplicationCategory> fromRawValue(const QString &rawValue);
} // namespace CaptureApplicationCategories

// Ranks running applications for the meeting-application picker: meeting clients and browsers
// are recommended.
namespace CaptureApplicationClassifier {

// Lower-case substrings that mark meeting applications first, then web browsers.
const QStringList &preferredNeedles();

// 10 for every needle found in the lower-cased "<name> <bundleID>", each needle counted once.
int preferredScore(const QString &name, const QString &bundleID);

CaptureApplicationCategory category(const QString &name, const QString &bundleID, bool isRegularApplication);

} // namespace CaptureApplicationClassifier

} // namespace tavik
