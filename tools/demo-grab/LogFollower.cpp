#include "LogFollower.h"

#include <QRegularExpression>

LogFollower::LogFollower(const QString &path) : m_file(path) {}

std::optional<qsizetype> LogFollower::find(const QRegularExpression &pattern, qsizetype after)
{
    readAppended();
    for (qsizetype index = std::max<qsizetype>(after, 0); index < m_lines.size(); ++index) {
        if (pattern.match(m_lines.at(index)).hasMatch())
            return index + 1;
    }
    return std::nullopt;
}

void LogFollower::readAppended()
{
    // The program may not have created its log yet. Unbuffered, so that a read at the end of the
    // file does not keep it from seeing what is appended later.
    if (!m_file.isOpen() && !m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return;
    for (;;) {
        const QByteArray chunk = m_file.read(64 * 1024);
        if (chunk.isEmpty())
            break;
        m_partial += chunk;
    }
    qsizetype begin = 0;
    for (qsizetype end = m_partial.indexOf('\n'); end >= 0; end = m_partial.indexOf('\n', begin)) {
        m_lines.append(QString::fromUtf8(m_partial.constData() + begin, end - begin));
        begin = end + 1;
    }
    m_partial.remove(0, begin);
}
