/*
 * Checks language codes against one fixed set.
 */
#include "core/session/SourceLanguagePolicy.h"

using namespace Qt::StringLiterals;

namespace tavik::SourceLanguagePolicy {

const QSet<QString> &supportedLanguages()
{
    // Built on the first call and kept, so the returned reference stays valid between calls.
    static const QSet<QString> languages{u"auto"_s, u"en"_s, u"zh"_s};
    return languages;
}

bool accepts(const QString &code)
{
    return supportedLanguages().contains(code);
}

} // namespace tavik::SourceLanguagePolicy
