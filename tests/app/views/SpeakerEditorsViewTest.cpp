// The speaker chip with its editor window and the batch name editor, loaded offscreen over the
// real view-model and the stand-in backend on 127.0.0.1.
#include "AppModelFixture.h"
#include "AwaitTask.h"
#include "LogCapture.h"
#include "ScriptedMeeting.h"
#include "Segments.h"
#include "WaitUntil.h"

#include "StandinBackend.h"
#include "StandinRealtime.h"

#include "app/speakers/SpeakerLabelEditorController.h"
#include "app/speakers/SpeakerNameRules.h"
#include "WaitFor.h"

#include <QDir>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <tuple>

// Puts small QML snippets into a real window, drives them by mouse, keyboard and signals, and
// checks the outcome in the items, in the C++ controller and model, and in what the backend holds.
// The chip tests call openMeeting, loadChip and openEditor in that order, since each step needs
// what the one before left in the fixture: segments, then the chip with its editor and popover
// pointers, then a visible form. The batch editor tests load their snippet directly. Saves and
// library loads finish asynchronously, so their effects are awaited with waitUntil or awaitTask.
// The two plugin imports link in the static QML modules that the snippets import.
Q_IMPORT_QML_PLUGIN(Tavik_AppPlugin)
Q_IMPORT_QML_PLUGIN(Tavik_ViewsPlugin)

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// Searches the visual tree (childItems) depth first, not the QObject tree, so it also reaches
// items made by delegates. A child's name is tested before its descendants, and a whole branch
// before the next sibling; with duplicate names the first in that order wins. The root itself is
// not tested, and no match gives null.
QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    for (QQuickItem *child : root->childItems()) {
        if (child->objectName() == name)
            return child;
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// Visible means drawn: the item and every ancestor are visible.
bool shown(QQuickItem *item)
{
    // isVisible() of an item already takes its ancestors into account but not its window, so an
    // item in a hidden popover would still count as visible without the last check. A null item
    // counts as not shown, so a part that was never created passes EXPECT_FALSE(shown(...)) just
    // as a hidden one does.
    return item && item->isVisible() && item->window() && item->window()->isVisible();
}

// Gives each test its own backend, model and QML engine. The pointers to the chip and its editor
// stay null until loadChip fills them, so part(), text() and type() may only be used after it.
class SpeakerEditorsViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: the origin saved in the settings exists once the backend listens, and
        // the health check uses that saved connection. The check has to leave a client in the
        // model, or nothing later could reach the backend.
        ASSERT_TRUE(backend.listen());
        test::awaitTask(
            fixture.settings.saveConnection(backend.origin().toString(), QString(), BackendNetworkRoute::direct));
        test::awaitTask(model.health().check());
        ASSERT_TRUE(model.health().client());
        // Set before a snippet is loaded, because QML that names AppModel reads this instance as
        // soon as its bindings run.
        AppModel::setInstance(&model);
        engine.addImportPath(u"qrc:/"_s);
    }
    void TearDown() override
    {
        // The window goes first: its bindings still read the model, so clearing the instance
        // beneath a living window would make them evaluate against null.
        window.reset();
        AppModel::setInstance(nullptr);
    }

    // A meeting started on the stand-in with speakers A (application), 我 (microphone), an
    // unnamed application voice and A again, which its subtitle channel delivered, shown by the
    // model live or, once finished, in its review.
    void openMeeting(MeetingPhase phase)
    {
        // Segments are delivered while the meeting is live, also when the test wants the review;
        // finishing comes after the last delivery.
        arrangement.reach(MeetingPhase::live);
        meetingID = model.meetingID();
        // The list order fixes the indexes that loadChip and ids use: 0 is A at 0 ms, 1 the
        // microphone, 2 the unnamed voice, 3 A again at 3000 ms.
        for (const auto &[speaker, source, start] : {std::tuple{u"A"_s, u"system"_s, 0},
                                                     {u"我"_s, u"mic"_s, 1000},
                                                     {u""_s, u"system"_s, 2000},
                                                     {u"A"_s, u"system"_s, 3000}})
            ids.append(
                arrangement.deliver(test::segment({.source = source, .speaker = speaker, .start_ms = start})).id);
        if (phase == MeetingPhase::review)
            arrangement.finish(true);
        ASSERT_EQ(model.segments().size(), 4);
        // Forgets the requests made while arranging, so that a count taken later, such as the
        // single library request in the microphone test, covers only what the editor sent.
        backend.clearReceived();
    }

    // The chip of the segment at `index`, in a window of its own.
    void loadChip(int index)
    {
        // `index` is a position in the model's list, whereas the chip is given the segment's id.
        const Segment &segment = model.segments().at(index);
        // The three values go into one arg() call, which replaces the placeholders in a single
        // pass, so a percent sign in a speaker's name is not taken for a placeholder. Tests rely
        // on the numbers here: x 20 and width 58 for the popover's position, and the green for the
        // label's colour.
        load(u"SpeakerLabelEditor { objectName: \"chip\"; x: 20; y: 20; width: 58; segmentID: %1; "
             "source: \"%2\"; speaker: \"%3\"; color: \"#00ff00\" }"_s.arg(QString::number(segment.id), segment.source,
                                                                           segment.speaker));
        chip = findItem(window->contentItem(), u"chip"_s);
        ASSERT_TRUE(chip);
        // The chip exposes its controller and its window as plain object properties. The casts
        // yield null for a missing property or another type, which the assertion below catches.
        editor = qobject_cast<SpeakerLabelEditorController *>(chip->property("editor").value<QObject *>());
        popover = qobject_cast<QQuickWindow *>(chip->property("popover").value<QObject *>());
        ASSERT_TRUE(editor && popover);
    }

    // Wraps the body in a Window with the needed imports, so the body is one item declaration.
    // Loading replaces the earlier window, and with it the items that earlier pointers referred
    // to. Returning only after exposure matters because clicks and grabs need a window that is
    // really on display.
    void load(const QString &body)
    {
        QQmlComponent component(&engine);
        component.setData((u"import QtQuick\nimport QtQuick.Window\nimport Tavik.App\nimport Tavik.Views\n"
                           "Window { width: 420; height: 160; visible: true\n"_s
                           + body + u"\n}\n"_s)
                              .toUtf8(),
                          QUrl(u"qrc:/test/SpeakerSnippet.qml"_s));
        window.reset(qobject_cast<QQuickWindow *>(component.create()));
        // With a mistake in the snippet create() gives null; the component's error text then says
        // where it is.
        ASSERT_TRUE(window) << component.errorString().toStdString();
        ASSERT_TRUE(tavik::test::waitForExposed(window.get()));
    }

    void click(QQuickItem *item)
    {
        ASSERT_TRUE(item);
        // Scene coordinates are those of the item's own window, and the event goes to that window,
        // so the same helper serves the chip's window and the popover.
        const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseClick(item->window(), Qt::LeftButton, {}, centre);
    }
    // Presses a button of the form, which may lie below the scrolled part.
    static void press(QQuickItem *button)
    {
        ASSERT_TRUE(button);
        // Emits the signal directly without a mouse event, so neither the scroll position nor the
        // button's enabled state plays a part. Use click() where the enabled state is what the
        // test is about.
        ASSERT_TRUE(QMetaObject::invokeMethod(button, "clicked"));
    }
    // Types as an input method commits, into the item with the focus.
    void type(const QString &text)
    {
        // One key event carries the whole text, including Chinese characters that have no key of
        // their own. It is sent to the popover's window, which passes it to the item with the
        // active focus, so a field must have the focus first.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
        QCoreApplication::sendEvent(popover, &press);
    }

    // The rows of a picker's list as it shows them once opened and laid out; closed again afterwards.
    static QStringList pickerRows(QQuickItem *picker)
    {
        QObject *popup = picker->property("popup").value<QObject *>();
        // The marker row makes a failed opening visible in the comparison, where an empty list
        // could pass for a picker without entries.
        if (!popup || !QMetaObject::invokeMethod(popup, "open"))
            return {u"(not opened)"_s};
        QStringList rows;
        test::waitUntil([&] {
            // Each poll starts from nothing, since an earlier pass may have stopped halfway with
            // some rows already added.
            rows.clear();
            auto *list = popup->property("contentItem").value<QQuickItem *>();
            if (!popup->property("opened").toBool() || !list)
                return false;
            for (int row = 0; row < picker->property("count").toInt(); ++row) {
                QQuickItem *item = nullptr;
                QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, row));
                // The list has not created this row's item yet; reporting failure makes waitUntil
                // try the whole list again.
                if (!item)
                    return false;
                rows.append(item->property("text").toString());
            }
            return true;
        });
        QMetaObject::invokeMethod(popup, "close");
        // Waits until the popup is gone, so that it cannot take the clicks the test makes next.
        test::waitUntil([&] { return !popup->property("visible").toBool(); });
        return rows;
    }

    // Opens the editor with a click on the chip and waits for the voice library.
    void openEditor()
    {
        click(chip);
        // Both conditions are needed: the popover may be visible while the people are still being
        // fetched, and the parts about voice memory depend on that answer.
        ASSERT_TRUE(test::waitUntil([&] { return popover->isVisible() && !editor->loadingMemory(); }));
        // The rows the library shows are laid out on the next frame.
        QTest::qWait(100);
    }

    // With TAVIK_VIEW_PICTURES set, the chip's window and the editor as they stand, in one picture.
    void savePicture(const QString &name) const
    {
        const QString folder = qEnvironmentVariable("TAVIK_VIEW_PICTURES");
        if (folder.isEmpty())
            return;
        QList<QQuickWindow *> windows{window.get()};
        if (popover && popover->isVisible())
            windows.append(popover);
        // Starts as a null rectangle, which a union ignores, and grows to hold both windows in
        // screen coordinates. With the chip's window at (100,100) sized 420x160 and a popover at
        // (178,100) sized 280x320, the bounds are 420x320 from (100,100), and the popover is
        // painted at (78,0). The grey fill shows where neither window reaches.
        QRect bounds;
        for (QQuickWindow *shown : windows)
            bounds |= shown->geometry();
        QImage picture(bounds.size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(QColor(0x80, 0x80, 0x80));
        QPainter painter(&picture);
        for (QQuickWindow *shown : windows)
            painter.drawImage(shown->position() - bounds.topLeft(), shown->grabWindow());
        // Painting has to end before the image is saved.
        painter.end();
        QDir().mkpath(folder);
        picture.save(QDir(folder).filePath(name + u".png"_s));
    }

    // Looks only inside the popover; items in the chip's own window are found with findItem from
    // `chip` or the window's content.
    QQuickItem *part(const QString &name) const { return findItem(popover->contentItem(), name); }
    QString text(const QString &name) const
    {
        QQuickItem *item = part(name);
        // A missing item gives a marker instead of an empty string, so it cannot be mistaken for a
        // part whose text is empty.
        return item ? item->property("text").toString() : u"<missing>"_s;
    }

    qsizetype requests(const QByteArray &method, const QString &pathEnd) const
    {
        return backend.receivedCount(method, pathEnd);
    }
    // Reads the speakers from the backend's stored meeting and not from the model, so a comparison
    // proves that a change was saved, or that it was not.
    QStringList backendSpeakers() const
    {
        QStringList list;
        for (const Segment &segment : backend.meeting(meetingID)->segments)
            list << segment.speaker;
        return list;
    }

    test::LogCapture log;
    // Members are built from top to bottom and destroyed in reverse, so the order is part of the
    // setup: `realtime` refers to `backend`, `fixture` to `fakes`, `model` to the fixture's
    // object, and `arrangement` to both `model` and `realtime`.
    standin::StandinBackend backend;
    standin::StandinRealtime realtime{backend};
    test::AppModelFixture::Fakes fakes;
    test::AppModelFixture fixture{test::AppModelFixture::fakeCaptures(fakes)};
    AppModel &model = *fixture.model;
    test::ScriptedMeeting arrangement{model, realtime};
    QQmlEngine engine;
    // Declared after the engine so that it is destroyed before it.
    std::unique_ptr<QQuickWindow> window;
    // This and the next two pointers lead to objects that come with the loaded window; they do not
    // own them and are of no use once `window` is reset.
    QQuickItem *chip = nullptr;
    SpeakerLabelEditorController *editor = nullptr;
    QQuickWindow *popover = nullptr;
    QString meetingID;
    QList<qint64> ids;
};

// The demo's open editor is on the segment main chose: the views read main's instance, never one
// QML made for itself.
TEST_F(SpeakerEditorsViewTest, TheViewsReadTheSpeakerRulesMainBuilt)
{
    // Installed before the load, because the snippet's binding reads the singleton while it is
    // being created. An instance made by QML itself would not carry the 42.
    SpeakerNameRules::setInstance(new SpeakerNameRules(qint64(42), &engine));
    load(u"Item { objectName: \"probe\"; property var segment: SpeakerNameRules.previewEditorSegmentID }"_s);
    QQuickItem *probe = findItem(window->contentItem(), u"probe"_s);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->property("segment"), QVariant(qint64(42)));
}

TEST_F(SpeakerEditorsViewTest, ChipNamesTheSpeakerAndFollowsTheEditGate)
{
    openMeeting(MeetingPhase::live);
    // Segment 2 has an empty speaker, so the chip falls back to a generic word, and the help text
    // ends at its colon with no name after it.
    loadChip(2);

    QQuickItem *label = findItem(chip, u"speakerChipText"_s);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->property("text").toString(), u"对话人"_s);
    EXPECT_EQ(label->property("color").value<QColor>(), QColor(u"#00ff00"_s));
    EXPECT_EQ(editor->helpText(), u"编辑说话人："_s);
    EXPECT_TRUE(chip->isEnabled());

    // The finish closes the gate until its review.
    auto finishing = model.review().finish(true);
    // The finish has been started but not awaited, which is the only moment the phase in between
    // can be observed. The task is kept and awaited at the end, so that it does not outlive the
    // test's checks.
    ASSERT_EQ(model.phase(), MeetingPhase::finishing);
    EXPECT_FALSE(chip->isEnabled());
    test::awaitTask(std::move(finishing));
}

TEST_F(SpeakerEditorsViewTest, EditorIsAWindowOfItsOwnWithTheFormAndTheLoadedLibrary)
{
    openMeeting(MeetingPhase::review);
    loadChip(0);
    openEditor();

    EXPECT_EQ(popover->width(), 280);
    // Taller than the live window leaves room for: the form scrolls inside a fixed 232.
    EXPECT_GT(popover->height(), 300);
    // The chip starts at x 20 and is 58 wide, so its right edge lies 78 from the window's left;
    // the editor opens at or beyond that edge and leaves the chip uncovered.
    EXPECT_GE(popover->x(), window->x() + 20 + 58);
    EXPECT_EQ(text(u"speakerEditorName"_s), u"A"_s);
    EXPECT_EQ(popover->activeFocusItem(), part(u"speakerEditorName"_s));
    // Four segments give a single label: A appears twice but is listed once, and neither the
    // microphone's speaker nor the unnamed voice is offered.
    EXPECT_EQ(part(u"speakerEditorLabels"_s)->property("count").toInt(), 1);
    EXPECT_EQ(part(u"speakerEditorLabels"_s)->property("displayText").toString(), u"选择已有说话人"_s);
    EXPECT_EQ(pickerRows(part(u"speakerEditorLabels"_s)), QStringList{u"A"_s});
    editor->setDraft(u"x"_s);
    // Emits the picker's signal as a choice by the user would; the draft was changed to x
    // beforehand, so getting A back shows that the pick itself filled the name.
    ASSERT_TRUE(QMetaObject::invokeMethod(part(u"speakerEditorLabels"_s), "picked", Q_ARG(QVariant, u"A"_s)));
    EXPECT_EQ(text(u"speakerEditorName"_s), u"A"_s);
    // An enabled library without people: the checkbox and the diagnosis, no person picker.
    EXPECT_TRUE(part(u"speakerMemoryRemember"_s)->isVisible());
    EXPECT_TRUE(part(u"speakerMemoryDiagnose"_s)->isVisible());
    EXPECT_FALSE(part(u"speakerMemoryPerson"_s)->isVisible());
    EXPECT_FALSE(part(u"speakerMemoryError"_s)->isVisible());

    savePicture(u"speaker-editor"_s);
    // The unchanged name saves only to remember the voice.
    QQuickItem *save = part(u"speakerEditorSave"_s);
    EXPECT_FALSE(save->isEnabled());
    // Remembering is a change in its own right, so Save becomes available although the name is
    // still A.
    click(part(u"speakerMemoryRemember"_s));
    EXPECT_TRUE(editor->rememberVoice());
    EXPECT_TRUE(save->isEnabled());

    // Renaming everyone hides the choice of an existing label.
    press(findItem(part(u"speakerEditorScope"_s), u"segment1"_s));
    EXPECT_TRUE(editor->renameAll());
    EXPECT_FALSE(part(u"speakerEditorLabels"_s)->isVisible());

    click(part(u"speakerEditorCancel"_s));
    EXPECT_TRUE(test::waitUntil([&] { return !popover->isVisible(); }));
    // Cancelling with "rename all" and "remember" both chosen must leave the four stored names as
    // they were.
    EXPECT_EQ(backendSpeakers(), (QStringList{u"A"_s, u"我"_s, u""_s, u"A"_s}));

    // Reopening starts over (a press right after closing belongs to the close).
    QTest::qWait(300);
    openEditor();
    EXPECT_FALSE(editor->renameAll());
    EXPECT_FALSE(editor->rememberVoice());
}

TEST_F(SpeakerEditorsViewTest, ReturnSavesTheTrimmedNameForThisSegmentAndCloses)
{
    openMeeting(MeetingPhase::live);
    loadChip(0);
    openEditor();

    // Selecting and deleting first removes the prefilled A, which would otherwise remain beside
    // the typed text.
    QTest::keyClick(popover, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(popover, Qt::Key_Delete);
    type(u"  王明 "_s);
    // The draft keeps the spaces as typed; they are dropped only on saving, as the backend's 王明
    // shows below.
    EXPECT_EQ(editor->draft(), u"  王明 "_s);
    QTest::keyClick(popover, Qt::Key_Return);

    ASSERT_TRUE(test::waitUntil([&] { return !popover->isVisible(); }));
    // Only segment 0 changes. Segment 3 carried the same label A and keeps it, which sets this
    // save apart from renaming everyone.
    EXPECT_EQ(backendSpeakers(), (QStringList{u"王明"_s, u"我"_s, u""_s, u"A"_s}));
    EXPECT_FALSE(editor->presented());
}

TEST_F(SpeakerEditorsViewTest, RenamingEveryoneInTheReviewReplacesTheLabelEverywhere)
{
    openMeeting(MeetingPhase::review);
    // Starts from the second A, so the change of segment 0 shows that the rename goes by label and
    // not by the segment clicked.
    loadChip(3);
    openEditor();

    editor->setRenameAll(true);
    editor->setDraft(u"Carol"_s);
    click(part(u"speakerEditorSave"_s));

    ASSERT_TRUE(test::waitUntil([&] { return !popover->isVisible(); }));
    EXPECT_EQ(backendSpeakers(), (QStringList{u"Carol"_s, u"我"_s, u""_s, u"Carol"_s}));
    EXPECT_EQ(model.review().speakerLabels(), QStringList{u"Carol"_s});
}

TEST_F(SpeakerEditorsViewTest, FailedSaveStaysOpenWithTheModelsTextOrTheFallback)
{
    openMeeting(MeetingPhase::live);
    loadChip(0);
    openEditor();
    // Renaming everyone goes through this path, so the failure is scripted for it. The answer
    // serves one request: the rename further down reaches the same backend and succeeds.
    backend.script("PATCH", u"/meetings/*/speakers"_s, standin::ScriptedAnswer::failing(500));
    editor->setRenameAll(true);
    editor->setDraft(u"Carol"_s);
    click(part(u"speakerEditorSave"_s));

    ASSERT_TRUE(test::waitUntil([&] { return part(u"speakerEditorFailure"_s)->isVisible(); }));
    // Only the beginning is compared, since the reason for the failure follows the colon.
    EXPECT_TRUE(text(u"speakerEditorFailure"_s).startsWith(u"说话人名称更新失败："_s));
    EXPECT_TRUE(popover->isVisible());
    EXPECT_EQ(text(u"speakerEditorName"_s), u"Carol"_s);

    // A later rename that succeeds clears the failure; then a segment that left the transcript:
    // the model refuses without a text of its own.
    ASSERT_TRUE(test::awaitTask(model.review().renameSpeakers({{u"Carol"_s, u"Carol"_s}}, std::nullopt, std::nullopt)));
    ASSERT_EQ(model.review().speakerEditError(), std::nullopt);
    // No segment of the transcript has this id, so the save for a single segment is refused.
    chip->setProperty("segmentID", 999999);
    editor->setRenameAll(false);
    // Awaits the save itself instead of clicking, so the failure text can be read right after it.
    test::awaitTask(editor->saveDraft());
    EXPECT_EQ(text(u"speakerEditorFailure"_s), u"保存失败，请重试"_s);
    EXPECT_TRUE(popover->isVisible());
}

// Escape is held back like the rest of the form while a save runs, so that its failure is seen.
TEST_F(SpeakerEditorsViewTest, EscapeWaitsForARunningSaveWhoseFailureStaysInTheEditor)
{
    openMeeting(MeetingPhase::live);
    loadChip(0);
    openEditor();
    standin::ScriptedAnswer slowFailure = standin::ScriptedAnswer::failing(500);
    // Three seconds leave time to press Escape while the save is still running; the wait for the
    // failure text has to last longer than that.
    slowFailure.delayMs = 3000;
    backend.script("PATCH", u"/meetings/*/speakers"_s, slowFailure);
    editor->setRenameAll(true);
    editor->setDraft(u"Carol"_s);
    click(part(u"speakerEditorSave"_s));
    // Escape must not be sent before the save has really begun, or it would simply close the
    // editor.
    ASSERT_TRUE(test::waitUntil([&] { return editor->isEditing(); }));

    QTest::keyClick(popover, Qt::Key_Escape);
    EXPECT_TRUE(editor->presented());
    ASSERT_TRUE(test::waitUntil([&] { return part(u"speakerEditorFailure"_s)->isVisible(); }));
    EXPECT_TRUE(text(u"speakerEditorFailure"_s).startsWith(u"说话人名称更新失败："_s));
    EXPECT_TRUE(popover->isVisible());

    // Once the save has ended, Escape closes the editor again.
    QTest::keyClick(popover, Qt::Key_Escape);
    EXPECT_TRUE(test::waitUntil([&] { return !popover->isVisible(); }));
}

// The diagnosis lines go when the editor opens afresh; the view must not log an error then.
TEST_F(SpeakerEditorsViewTest, DiagnosisLinesGoQuietlyWhenTheEditorOpensAgain)
{
    openMeeting(MeetingPhase::review);
    loadChip(0);
    openEditor();
    press(part(u"speakerMemoryDiagnose"_s));
    ASSERT_TRUE(test::waitUntil([&] { return !editor->diagnosisLines().isEmpty(); }));
    // The lines are in the controller first; this lets the view create the items that show them.
    QCoreApplication::processEvents();
    ASSERT_TRUE(part(u"speakerMemoryDiagnosisLine"_s));

    // Closes and reopens through the controller, which avoids the pause a click needs right after
    // closing.
    editor->close();
    ASSERT_TRUE(test::waitUntil([&] { return !popover->isVisible(); }));
    editor->open();
    ASSERT_TRUE(test::waitUntil([&] { return !editor->loadingMemory(); }));
    EXPECT_TRUE(editor->diagnosisLines().isEmpty());
    QCoreApplication::processEvents();
    EXPECT_FALSE(part(u"speakerMemoryDiagnosisLine"_s));
}

TEST_F(SpeakerEditorsViewTest, MicrophoneSegmentShowsNoVoiceMemoryButLoadsTheLibrary)
{
    openMeeting(MeetingPhase::review);
    loadChip(1);
    openEditor();

    EXPECT_FALSE(shown(part(u"speakerMemorySection"_s)));
    // The section is hidden for the microphone, but opening still fetches the library once,
    // counted from the clearing in openMeeting.
    EXPECT_EQ(requests("GET", u"/speaker-memory/people"_s), 1);
    EXPECT_EQ(editor->libraryState(), u"enabled"_s);
}

TEST_F(SpeakerEditorsViewTest, RememberedPeopleArePickedRenamedDiagnosedAndForgotten)
{
    openMeeting(MeetingPhase::review);
    // Stores the voice straight through the client, with no existing person given, so a new person
    // Alice exists before the editor loads the library.
    test::awaitTask(model.requireClient()->rememberVoice(ids.at(0), u"Alice"_s, std::nullopt));
    ASSERT_EQ(backend.people().size(), 1u);
    const QString aliceID = backend.people().front().id;
    loadChip(0);
    openEditor();

    QQuickItem *picker = part(u"speakerMemoryPerson"_s);
    ASSERT_TRUE(shown(picker));
    // The entry for a new person comes first and is the choice until someone is picked.
    EXPECT_EQ(pickerRows(picker), (QStringList{u"新人物"_s, u"Alice"_s}));
    EXPECT_EQ(picker->property("displayText").toString(), u"新人物"_s);
    EXPECT_FALSE(part(u"speakerMemoryPersonActions"_s)->isVisible());

    // Choosing the person fills in their name and remembers the voice.
    editor->setDraft(u"A"_s);
    // Picks by the person's id, not by name. The draft was set to A just before, so Alice in the
    // name field comes from the pick.
    ASSERT_TRUE(QMetaObject::invokeMethod(picker, "picked", Q_ARG(QVariant, QVariant(aliceID))));
    EXPECT_EQ(picker->property("displayText").toString(), u"Alice"_s);
    EXPECT_EQ(text(u"speakerEditorName"_s), u"Alice"_s);
    EXPECT_TRUE(editor->rememberVoice());
    EXPECT_TRUE(part(u"speakerMemoryPersonActions"_s)->isVisible());
    EXPECT_FALSE(part(u"speakerMemoryRenamePerson"_s)->isVisible());
    // The rename button appears only when the draft differs from the chosen person's name: hidden
    // at Alice, shown at Alicia, whose spaces are trimmed on saving.
    editor->setDraft(u" Alicia "_s);
    ASSERT_TRUE(part(u"speakerMemoryRenamePerson"_s)->isVisible());
    press(part(u"speakerMemoryRenamePerson"_s));
    ASSERT_TRUE(test::waitUntil([&] { return backend.people().front().display_name == u"Alicia"_s; }));
    // A second wait is needed, because the backend changes its record before the answer has
    // reached the editor and its picker.
    ASSERT_TRUE(test::waitUntil([&] { return picker->property("displayText").toString() == u"Alicia"_s; }));

    press(part(u"speakerMemoryDiagnose"_s));
    ASSERT_TRUE(test::waitUntil([&] { return !editor->diagnosisLines().isEmpty(); }));
    // The middle line is compared with itself, so this checks the number of lines and the first
    // and last; the next line checks how the middle one begins. The similarity is 1.000 because
    // the diagnosed segment is the very one remembered above.
    EXPECT_EQ(editor->diagnosisLines(),
              (QStringList{u"已匹配确认声纹"_s, editor->diagnosisLines().at(1), u"Alicia：相似度 1.000"_s}));
    EXPECT_TRUE(editor->diagnosisLines().at(1).startsWith(u"样本版本 "_s));
    EXPECT_TRUE(shown(part(u"speakerMemoryDiagnosis"_s)));
    if (auto *form = part(u"speakerEditorForm"_s)->property("contentItem").value<QQuickItem *>()) {
        // Scrolls the form to its end for the picture: with content 400 high in a view of 232,
        // contentY becomes 168.
        form->setProperty("contentY", form->property("contentHeight").toReal() - form->height());
        QCoreApplication::processEvents();
    }
    savePicture(u"speaker-editor-memory"_s);

    // The trash asks first; the deletion empties the library and the choice.
    press(part(u"speakerMemoryForget"_s));
    // The confirmation is sought as a QObject, not with findItem, which sees only items in the
    // visual tree.
    QObject *confirmation = popover->findChild<QObject *>(u"speakerForgetConfirmation"_s);
    ASSERT_TRUE(confirmation);
    EXPECT_TRUE(confirmation->property("visible").toBool());
    // Calls the deletion that the confirmation stands for, without pressing its button; the
    // confirmation must then disappear by itself.
    editor->forgetSelectedPerson();
    ASSERT_TRUE(test::waitUntil([&] { return backend.people().empty() && editor->people().isEmpty(); }));
    EXPECT_FALSE(confirmation->property("visible").toBool());
    EXPECT_TRUE(editor->selectedPersonID().isNull());
    // With nobody left in the library there is nothing to choose from, so the picker goes as well.
    EXPECT_FALSE(picker->isVisible());
}

TEST_F(SpeakerEditorsViewTest, LibraryFailureOffersAReloadAndADisabledLibrarySaysSo)
{
    openMeeting(MeetingPhase::review);
    // Scripted before the editor opens, since opening is what requests the people.
    backend.script("GET", u"/speaker-memory/people"_s, standin::ScriptedAnswer::failing(500));
    loadChip(0);
    openEditor();

    EXPECT_TRUE(shown(part(u"speakerMemoryError"_s)));
    savePicture(u"speaker-editor-memory-error"_s);
    EXPECT_TRUE(text(u"speakerMemoryError"_s).contains(u"scripted failure"_s))
        << text(u"speakerMemoryError"_s).toStdString();
    EXPECT_TRUE(shown(part(u"speakerMemoryReload"_s)));
    EXPECT_FALSE(part(u"speakerMemoryRemember"_s)->isVisible());

    // The diagnosis does not clear an error; a loaded library does.
    QJsonObject health = standin::StandinBackend::defaultHealthBody();
    // Whether the library is enabled comes from the health body, so it is changed before the
    // reload is pressed. The error then gives way to the notice that the library is disabled, and
    // the controls for remembering and diagnosing stay hidden.
    health.insert(u"speaker_memory"_s, QJsonObject{{u"enabled"_s, false}});
    backend.setHealthBody(health);
    press(part(u"speakerMemoryReload"_s));
    ASSERT_TRUE(test::waitUntil([&] { return !part(u"speakerMemoryError"_s)->isVisible(); }));
    EXPECT_TRUE(shown(part(u"speakerMemoryDisabled"_s)));
    EXPECT_EQ(text(u"speakerMemoryDisabled"_s), u"当前服务未启用声纹记忆"_s);
    EXPECT_FALSE(part(u"speakerMemoryRemember"_s)->isVisible());
    EXPECT_FALSE(part(u"speakerMemoryDiagnose"_s)->isVisible());
}

TEST_F(SpeakerEditorsViewTest, BatchEditorHandsOnTrimmedChangesAndResetsWithNewSpeakers)
{
    load(u"SpeakerNameEditor { objectName: \"batch\"; width: 400; speakers: [\"A\", \"B\"] }"_s);
    QQuickItem *batch = findItem(window->contentItem(), u"batch"_s);
    ASSERT_TRUE(batch);
    // The signal is declared in QML and has no C++ member to point to, so the spy needs the string
    // form; its untyped parameter arrives as a QVariant.
    QSignalSpy saved(batch, SIGNAL(save(QVariant)));
    QQuickItem *apply = findItem(batch, u"speakerNameEditorApply"_s);
    QList<QQuickItem *> fields;
    // Gathers every field, where findItem would stop at the first. It is a std::function because a
    // lambda held in `auto` cannot call itself by name.
    std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
        for (QQuickItem *child : item->childItems()) {
            if (child->objectName() == u"speakerNameField"_s && !fields.contains(child))
                fields.append(child);
            collect(child);
        }
    };
    collect(batch);
    ASSERT_EQ(fields.size(), 2);
    // The order of child items need not be the order on screen, so the fields are sorted from left
    // to right before they are indexed.
    std::sort(fields.begin(), fields.end(), [](QQuickItem *a, QQuickItem *b) { return a->x() < b->x(); });
    EXPECT_EQ(fields[0]->property("text").toString(), u"A"_s);
    EXPECT_EQ(fields[1]->property("placeholderText").toString(), u"B"_s);
    EXPECT_NEAR(fields[0]->width(), fields[1]->width(), 1);
    EXPECT_FALSE(apply->isEnabled());

    // Replaces a field's text as a user does: select all, delete, type.
    const auto edit = [&](QQuickItem *field, const QString &text) {
        field->forceActiveFocus();
        QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window.get(), Qt::Key_Delete);
        // An empty text means the field is only cleared; no key event is sent.
        if (!text.isEmpty()) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
            QCoreApplication::sendEvent(window.get(), &press);
        }
    };
    // Trimmed, this is A again, so there is nothing to apply.
    edit(fields[0], u" A  "_s);
    EXPECT_FALSE(apply->isEnabled());
    edit(fields[1], u""_s);
    EXPECT_TRUE(apply->isEnabled());
    click(apply);
    ASSERT_EQ(saved.size(), 1);
    // Clearing B enabled the button, yet the map is empty: an unchanged name (A) and an emptied
    // field (B) are both left out, so an emptied field never renames a speaker to nothing.
    EXPECT_EQ(saved.at(0).at(0).toMap(), QVariantMap{});

    edit(fields[0], u"  王明 "_s);
    edit(fields[1], u"李雷"_s);
    savePicture(u"speaker-name-editor"_s);
    click(apply);
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved.at(1).at(0).toMap(), (QVariantMap{{u"A"_s, u"王明"_s}, {u"B"_s, u"李雷"_s}}));
    // The owner's work decides: the fields keep their text until the speakers change, also when
    // the owner hands the same speakers again while it works.
    EXPECT_EQ(fields[1]->property("text").toString(), u"李雷"_s);
    // A new list with equal contents must not count as new speakers, or the text typed so far
    // would be lost.
    batch->setProperty("speakers", QStringList{u"A"_s, u"B"_s});
    QCoreApplication::processEvents();
    // The fields are collected afresh, because new speakers may replace the items and leave the
    // old pointers invalid.
    fields.clear();
    collect(batch);
    ASSERT_EQ(fields.size(), 2);
    std::sort(fields.begin(), fields.end(), [](QQuickItem *a, QQuickItem *b) { return a->x() < b->x(); });
    // The spaces are still there: trimming applies to the map handed on, not to the field.
    EXPECT_EQ(fields[0]->property("text").toString(), u"  王明 "_s);
    EXPECT_EQ(fields[1]->property("text").toString(), u"李雷"_s);

    // The labels come sorted by name, and 王明 sorts after B; A's field keeps its place, so that it
    // does not look as if B had been renamed.
    batch->setProperty("speakers", QStringList{u"B"_s, u"王明"_s});
    QCoreApplication::processEvents();
    fields.clear();
    collect(batch);
    ASSERT_EQ(fields.size(), 2);
    std::sort(fields.begin(), fields.end(), [](QQuickItem *a, QQuickItem *b) { return a->x() < b->x(); });
    EXPECT_EQ(fields[0]->property("text").toString(), u"王明"_s);
    EXPECT_EQ(fields[1]->property("text").toString(), u"B"_s);
    EXPECT_FALSE(apply->isEnabled());
    savePicture(u"speaker-name-editor-renamed"_s);
}

TEST_F(SpeakerEditorsViewTest, BatchEditorWiredToTheModelRenamesAndStartsOverWithTheNewLabels)
{
    openMeeting(MeetingPhase::review);
    // Here the loop is closed: saving renames in the model, the model's labels change, and the
    // binding hands them back to the editor as new speakers.
    load(u"SpeakerNameEditor { objectName: \"batch\"; width: 600; speakers: AppModel.review.speakerLabels\n"
         "  onSave: renames => AppModel.review.renameSpeakers(renames) }"_s);
    QQuickItem *batch = findItem(window->contentItem(), u"batch"_s);
    ASSERT_TRUE(batch);
    QQuickItem *field = findItem(batch, u"speakerNameField"_s);
    ASSERT_TRUE(field);
    field->forceActiveFocus();
    // The typed text replaces the selection, so no Delete is needed first.
    QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, u"Carol "_s);
    QCoreApplication::sendEvent(window.get(), &press);
    click(findItem(batch, u"speakerNameEditorApply"_s));

    ASSERT_TRUE(test::waitUntil([&] { return model.review().speakerLabels() == QStringList{u"Carol"_s}; }));
    EXPECT_EQ(backendSpeakers(), (QStringList{u"Carol"_s, u"我"_s, u""_s, u"Carol"_s}));
    // Looked up again, since the change of labels may have replaced the field.
    field = findItem(batch, u"speakerNameField"_s);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->property("text").toString(), u"Carol"_s);
    // The field now equals its label, so the editor starts over with nothing to apply.
    EXPECT_FALSE(findItem(batch, u"speakerNameEditorApply"_s)->isEnabled());
}

} // namespace
