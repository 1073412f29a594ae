#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace tavik {

// Base of every component's error type. A component derives one class holding an `enum class`
// case and its payload; the description is composed once, when the error is made, so that it
// can be shown to the user, logged and returned from what() without formatting again. The
// detail, when there is one, is technical text for the log only (Qt's own wording, a close
// code): the user reads the description alone (describeErrorForLog() joins the two).
class Error : public std::exception {
public:
    const QString &description() const noexcept { return m_description; }
    const QString &detail() const noexcept { return m_detail; }
    const char *what() const noexcept override { return m_utf8.constData(); }

protected:
    explicit Error(QString description, QString detail = {})
        : m_description(std::move(description)), m_detail(std::move(detail)), m_utf8(m_description.toUtf8())
    {
    }

private:
    QString m_description;
    QString m_detail;
    QByteArray m_utf8;
};

} // namespace tavik
