#pragma once

#include "core/util/Error.h"

#include <QList>
#include <QString>

#include <compare>

namespace tavik {

class ApplicationVersionError : public Error {
public:
    enum class Case { invalid };

    static ApplicationVersionError invalid(const QString &text);

    Case kind() const { return Case::invalid; }
    const QString &text() const { return m_text; }
    bool operator==(const ApplicationVersionError &other) const { return m_text == other.m_text; }

private:
    explicit ApplicationVersionError(QString text);
    QString m_text;
};

// A dotted version such as 1.4.2 or 10.0.1.3, ordered numerically; trailing zero components carry
// no weight (1.2 == 1.2.0). The build number is compared apart from it.
class ApplicationVersion {
public:
    // Throws ApplicationVersionError when `text` is not runs of ASCII digits joined by single dots.
    explicit ApplicationVersion(const QString &text);

    // As parsed, trailing zeros included.
    const QList<qint64> &components() const { return m_components; }

    bool operator==(const ApplicationVersion &other) const;
    std::strong_ordering operator<=>(const ApplicationVersion &other) const;

private:
    QList<qint64> normalizedComponents() const;

    QList<qint64> m_components;
};

} // namespace tavik
