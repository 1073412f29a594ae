#pragma once

#include "X11TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace tavik::test {

// The field the dictation pastes into, in front once started, with every state its text went
// through.
class PasteTargetProgram {
public:
    PasteTargetProgram()
    {
        m_process.start(QStringLiteral(TAVIK_PASTE_TARGET), {});
        if (m_process.waitForReadyRead(15000))
            m_window = m_process.readLine().trimmed().split(' ').value(1).toUInt();
        activate();
    }
    ~PasteTargetProgram()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    quint32 window() const { return m_window; }

    void activate()
    {
        runX11Tool(QStringLiteral("xdotool"),
                   {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(m_window)});
        QTest::qWait(200);
    }

    QStringList texts()
    {
        while (m_process.canReadLine())
            m_texts << QJsonDocument::fromJson(m_process.readLine()).object().value(QStringLiteral("text")).toString();
        return m_texts;
    }

    QString text() { return texts().value(texts().size() - 1); }

private:
    QProcess m_process;
    quint32 m_window = 0;
    QStringList m_texts;
};

inline std::optional<QByteArray> xclipRead(const QString &type = QStringLiteral("UTF8_STRING"))
{
    QProcess xclip;
    xclip.start(
        QStringLiteral("xclip"),
        {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"), type, QStringLiteral("-o")});
    // While this process owns the clipboard, xclip asks it for the data: keep answering.
    if (!QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 5000) || xclip.exitCode() != 0)
        return std::nullopt;
    return xclip.readAllStandardOutput();
}

// Another program's clipboard: xclip owns the selection until someone else takes it.
inline void xclipWrite(const QByteArray &data, const QString &type = QStringLiteral("UTF8_STRING"))
{
    QProcess xclip;
    xclip.start(
        QStringLiteral("xclip"),
        {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"), type, QStringLiteral("-i")});
    xclip.write(data);
    xclip.closeWriteChannel();
    xclip.waitForFinished(5000);
    // The selection is taken by the xclip that stays in the background: it is the clipboard once
    // it answers with the data.
    EXPECT_TRUE(QTest::qWaitFor([&] { return xclipRead(type) == data; }, 5000)) << "xclip took no clipboard";
}

} // namespace tavik::test
