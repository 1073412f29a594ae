#pragma once

#include <QSet>
#include <QString>

// The source languages a meeting may be started with.
namespace tavik::SourceLanguagePolicy {

// {"auto", "en", "zh"}
const QSet<QString> &supportedLanguages();
// Exact, case-sensitive membership.
bool accepts(const QString &code);

} // namespace tavik::SourceLanguagePolicy
