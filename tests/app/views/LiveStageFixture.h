#pragma once

// What the live stage's view tests share: caption segments, and the stage over the model.
#include "AppModelFixture.h"
#include "ScriptedMeeting.h"
#include "Segments.h"
#include "WaitUntil.h"

#include "core/backend/Segment.h"
#include "core/backend/SubtitlePreview.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace tavik::test {

using namespace Qt::StringLiterals;

// A transcript of `count` translated captions from `firstID`, of 对话人1 (the application) and
// 我 (the microphone) in turn, each timed as the backend times it.
inline QList<Segment> segments(int count, qint64 firstID = 1)
{
    QList<Segment> list;
    for (int i = 0; i < count; ++i) {
        const qint64 id = firstID + i;
        const bool mine = i % 2;
        list.append(test::segment({.id = id,
                                   .source = mine ? u"mic"_s : u"system"_s,
                                   .speaker = mine ? u"我"_s : u"对话人1"_s,
                                   .text = u"caption %1"_s.arg(id),
                                   .translation = u"字幕 %1"_s.arg(id),
                                   .start_ms = id * 1000,
                                   .end_ms = id * 1000 + 900,
                                   .timing = SegmentTiming{.speech_to_text_ms = 400 + id, .translation_ms = 600}}));
    }
    return list;
}

// The live stage in a window of the live window's size, over the real view-model in a meeting
// started with scripted captures and backend.
class LiveStageViewTest : public ::testing::Test {
protected:
    static std::shared_ptr<ScriptedBackendClient> scriptedClient()
    {
        auto made = std::make_shared<ScriptedBackendClient>();
        made->meetingToCreate = u"m-1"_s;
        return made;
    }

    void SetUp() override
    {
        AppModel::setInstance(&model);
        engine.addImportPath(u"qrc:/"_s);
    }

    // Segments as the subtitle channel hands them to the model, one after another.
    void arrive(const QList<Segment> &list)
    {
        for (const Segment &arrived : list)
            arrangement.deliver(arrived);
    }
    // A streaming preview of the microphone's next caption.
    void arrivePreview(const QString &text, const QString &translation = {})
    {
        SubtitlePreview preview;
        preview.type = u"preview"_s;
        preview.meeting_id = u"m-1"_s;
        preview.source = u"mic"_s;
        preview.seq = 1000;
        preview.revision = 1;
        preview.text = text;
        preview.translation = translation;
        preview.start_ms = 100000;
        preview.end_ms = 101000;
        arrangement.receive(preview);
    }

    // A meeting in the layout `mode`, which is chosen on the start screen: the one live is left
    // first.
    void startMeeting(MeetingExperienceMode mode)
    {
        if (model.phase() != MeetingPhase::setup)
            arrangement.reach(MeetingPhase::setup);
        model.liveControls().selectSessionMode(mode);
        arrangement.reach(MeetingPhase::live);
    }
    // The next meeting starts `ago` before the real clock's now, which the toolbar's clock reads.
    void nextMeetingStartsAgo(std::chrono::seconds ago)
    {
        fixture.clock.setWallTime(std::chrono::system_clock::now() - ago);
    }
    // The live window of a meeting in the layout `mode`, started unless one is live in it.
    void open(MeetingExperienceMode mode, int height)
    {
        if (model.phase() != MeetingPhase::live || model.liveControls().sessionMode() != mode)
            startMeeting(mode);
        QQmlComponent component(&engine);
        component.setData(u"import QtQuick\nimport QtQuick.Window\nimport Tavik.Views\n"
                          "Window { width: 760; height: %1; visible: true; color: \"black\"\n"
                          "  LiveStage { anchors.fill: parent } }\n"_s.arg(height)
                              .toUtf8(),
                          QUrl(u"qrc:/test/LiveStageSnippet.qml"_s));
        window.reset(qobject_cast<QQuickWindow *>(component.create()));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        settle();
        // The meeting display's toolbar slides in, and its clipping region grows to it once its
        // layout has a height: a loaded machine may still be moving either, and a click on the
        // toolbar lands nowhere until the region holds it.
        if (mode == MeetingExperienceMode::meeting) {
            test::waitUntil(
                [this] {
                    QQuickItem *toolbar = one(u"liveToolbar"_s);
                    QQuickItem *region = one(u"liveToolbarRegion"_s);
                    return toolbar && region && toolbar->opacity() == 1 && toolbar->y() == 0
                        && toolbar->implicitHeight() > 0 && region->height() == toolbar->implicitHeight();
                },
                5000);
        }
    }

    // Lets deferred work (one turn later) and short animations finish.
    void settle(int ms = 400) { QTest::qWait(ms); }

    QList<QQuickItem *> all(const QString &name) const
    {
        QList<QQuickItem *> found;
        std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
            for (QQuickItem *child : item->childItems()) {
                if (child->objectName() == name)
                    found.append(child);
                visit(child);
            }
        };
        visit(window->contentItem());
        return found;
    }
    QQuickItem *one(const QString &name) const
    {
        const QList<QQuickItem *> found = all(name);
        return found.isEmpty() ? nullptr : found.constFirst();
    }
    static QQuickItem *inside(QQuickItem *root, const QString &name)
    {
        for (QQuickItem *child : root->childItems()) {
            if (child->objectName() == name)
                return child;
            if (QQuickItem *found = inside(child, name))
                return found;
        }
        return nullptr;
    }
    // Visible history rows from top to bottom.
    QList<QQuickItem *> rows() const
    {
        QList<QQuickItem *> list;
        for (QQuickItem *row : all(u"meetingCaptionRow"_s)) {
            if (row->isVisible())
                list.append(row);
        }
        std::sort(list.begin(), list.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
        return list;
    }
    static QString shownText(QQuickItem *caption) { return caption->property("visibleText").toString(); }
    static QColor colorOf(QQuickItem *item) { return item->property("color").value<QColor>(); }
    QObject *history() const { return one(u"meetingLiveContent"_s); }
    void click(QQuickItem *item)
    {
        // A control just changed is placed by its layout at the next polish.
        QQuickTest::qWaitForPolish(window.get());
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
        QCoreApplication::processEvents();
    }

    AppModelFixture::Fakes fakes;
    std::shared_ptr<ScriptedBackendClient> client = scriptedClient();
    AppModelFixture fixture{ScriptedMeeting::seams(fakes, client)};
    AppModel &model = *fixture.model;
    ScriptedMeeting arrangement{model, *client};
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
};

} // namespace tavik::test
