/*
 * Parses a dotted version into 64-bit numbers and compares them by position. Equality strips
 * trailing zeros while ordering reads absent components as 0; the two must keep agreeing, or
 * versions could order as equal and still compare unequal.
 */
#include "core/update/ApplicationVersion.h"

using namespace Qt::StringLiterals;

namespace tavik {

// The base is initialised before the member, so the message reads `text` before it is moved away.
ApplicationVersionError::ApplicationVersionError(QString text)
    : Error(u"应用版本无效："_s + text), m_text(std::move(text))
{
}

ApplicationVersionError ApplicationVersionError::invalid(const QString &text)
{
    return ApplicationVersionError(text);
}

ApplicationVersion::ApplicationVersion(const QString &text)
{
    // Keeping empty parts makes "", "1..2" and "1.2." yield an empty piece, which the loop
    // refuses.
    const QStringList pieces = text.split(u'.', Qt::KeepEmptyParts);
    for (const QString &piece : pieces) {
        if (piece.isEmpty())
            throw ApplicationVersionError::invalid(text);
        for (const QChar c : piece) {
            // Only ASCII digits: other scripts' numerals, full-width digits and signs are not versions.
            if (c < u'0' || c > u'9')
                throw ApplicationVersionError::invalid(text);
        }
        // Digits alone can still overflow: a component above the qint64 range clears `ok`.
        bool ok = false;
        const qint64 value = piece.toLongLong(&ok, 10);
        if (!ok)
            throw ApplicationVersionError::invalid(text);
        m_components.append(value);
    }
}

QList<qint64> ApplicationVersion::normalizedComponents() const
{
    QList<qint64> components = m_components;
    while (components.size() > 1 && components.last() == 0)
        components.removeLast();
    return components;
}

bool ApplicationVersion::operator==(const ApplicationVersion &other) const
{
    return normalizedComponents() == other.normalizedComponents();
}

std::strong_ordering ApplicationVersion::operator<=>(const ApplicationVersion &other) const
{
    const qsizetype length = std::max(m_components.size(), other.m_components.size());
    for (qsizetype i = 0; i < length; ++i) {
        // 1.2 against 1.2.1 ends with 0 against 1, so 1.2 is the older.
        const qint64 mine = m_components.value(i, 0);
        const qint64 theirs = other.m_components.value(i, 0);
        if (mine != theirs)
            return mine <=> theirs;
    }
    return std::strong_ordering::equal;
}

} // namespace tavik
