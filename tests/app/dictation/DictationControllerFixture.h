#pragma once

#include "DictationFixture.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace tavik::test {

// Lets what the event loop holds run: the fake service's answers, the controller's hops.
inline void settle()
{
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// One message of the service, as it sends it.
inline QByteArray serviceMessage(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

inline QByteArray ready(int protocol = 2)
{
    return serviceMessage({{QStringLiteral("type"), QStringLiteral("ready")}, {QStringLiteral("protocol"), protocol}});
}

// A service event carrying text: a draft, a segment or the final.
inline QByteArray textEvent(const QString &type, qint64 revision, const QString &raw, const QString &committed)
{
    return serviceMessage({{QStringLiteral("type"), type},
                           {QStringLiteral("revision"), revision},
                           {QStringLiteral("raw"), raw},
                           {QStringLiteral("committed"), committed}});
}

inline QByteArray draft(qint64 revision, const QString &raw, const QString &committed)
{
    return textEvent(QStringLiteral("draft"), revision, raw, committed);
}

inline QByteArray segment(qint64 revision, const QString &committed, const QString &raw = {})
{
    return textEvent(QStringLiteral("segment"), revision, raw, committed);
}

inline QByteArray finalEvent(qint64 revision, const QString &committed)
{
    return textEvent(QStringLiteral("final"), revision, QString(), committed);
}

// A controller over the fake service and a virtual clock.
class DictationControllerTest : public ::testing::Test {
protected:
    DictationControllerTest() : fixture({network.factory(), &clock}) {}
    // Cancelled sleepers resume from the event loop, and must find their clock.
    ~DictationControllerTest() override
    {
        fixture.controller.reset();
        settle();
    }

    void startRecording()
    {
        network.push(ready());
        awaitTask(fixture.controller->start(QStringLiteral("fake-mic")));
        ASSERT_EQ(fixture.controller->phase(), DictationController::Phase::recording)
            << fixture.controller->errorMessageText().toStdString();
    }

    QList<QJsonObject> sentMessages() const
    {
        QList<QJsonObject> messages;
        for (const QByteArray &message : network.state->sent)
            messages.append(QJsonDocument::fromJson(message).object());
        return messages;
    }

    FakeDictationNetwork network;
    VirtualClock clock;
    DictationFixture fixture;
};

} // namespace tavik::test
