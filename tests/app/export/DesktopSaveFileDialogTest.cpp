// The desktop save dialog: the portal's file chooser answered by a stand-in portal on the test
// command's private session bus, and the application's own dialog window.
#include "app/export/DesktopSaveFileDialog.h"
#include "app/shell/ToolkitTranslation.h"

#include "AwaitTask.h"
#include "WaitFor.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// The portal's file chooser as a desktop offers it, on a connection of its own: it keeps the
// last request and answers it on the request's path with the scripted response.
class StandinFileChooser final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")

public:
    explicit StandinFileChooser(QDBusConnection connection) : m_connection(std::move(connection)) {}

    // Read when the delayed signal is sent, not when the call arrives. The tests below use 0 for a
    // choice, 1 for a cancel and 2 for an abnormal end.
    uint response = 0;
    QStringList uris;
    QString parentWindow;
    QVariantMap options;

public Q_SLOTS:
    // Works in two steps, as the portal protocol does: the call returns the path of a request
    // object at once, and the user's answer follows as a Response signal on that path. Qt fills
    // the trailing QDBusMessage itself, so it is not part of the D-Bus signature callers see.
    QDBusObjectPath SaveFile(const QString &parent, const QString &title, const QVariantMap &options,
                             const QDBusMessage &message)
    {
        Q_UNUSED(title);
        parentWindow = parent;
        this->options = options;
        // The request path must be the one a caller can work out before calling, so that it can
        // subscribe without missing the signal. A sender ":1.42" with the token "t7" gives
        // ".../request/1_42/t7": the colon goes and dots become underscores, because an object
        // path allows neither.
        QString sender = message.service().mid(1);
        sender.replace(u'.', u'_');
        const QString path =
            u"/org/freedesktop/portal/desktop/request/"_s + sender + u'/' + options.value(u"handle_token"_s).toString();
        // The delay lets the method reply leave before the signal. The path is captured by value
        // since the local is gone by then, and passing this as the context drops the timer if the
        // chooser is destroyed first.
        QTimer::singleShot(20, this, [this, path] {
            QDBusMessage signal = QDBusMessage::createSignal(path, u"org.freedesktop.portal.Request"_s, u"Response"_s);
            // The signal's arguments are an unsigned code and a map of results. The uris are sent
            // whatever the code is, so a cancel has to be recognised by the code.
            signal << response << QVariantMap{{u"uris"_s, uris}};
            m_connection.send(signal);
        });
        return QDBusObjectPath(path);
    }

private:
    QDBusConnection m_connection;
};

class PortalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here leaves out the test body, but TearDown still runs.
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus: run the tests through scripts/test.sh";
        ASSERT_TRUE(portalBus.isConnected());
        // The object is exported before the service name is taken, so whoever sees the name finds
        // the chooser already there.
        ASSERT_TRUE(
            portalBus.registerObject(u"/org/freedesktop/portal/desktop"_s, &chooser, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(portalBus.registerService(serviceName));
    }
    void TearDown() override
    {
        // The connection is dropped by name because Qt would hand the next test's connectToBus the
        // existing connection of that name instead of opening a new one.
        portalBus.unregisterService(serviceName);
        QDBusConnection::disconnectFromBus(u"standin-portal"_s);
    }

    // The process id keeps test processes that share one bus from claiming the same name. Members
    // are built in the order written: the chooser needs portalBus and the dialog needs
    // serviceName, so both must stay above them.
    const QString serviceName = u"org.tavik.test.Portal%1"_s.arg(QCoreApplication::applicationPid());
    QDBusConnection portalBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"standin-portal"_s);
    StandinFileChooser chooser{portalBus};
    DesktopSaveFileDialog dialog{serviceName};
    const SaveDialogRequest request{u"tavik-m1.md"_s, u"text/markdown"_s, {u"Markdown document (*.md *.markdown)"_s}};
};

// Runs the four outcomes through one dialog object, which also shows that one request leaves
// nothing behind that disturbs the next.
TEST_F(PortalTest, TheChoosersAnswerBecomesThePathOrACancel)
{
    chooser.uris = {u"file:///home/u/Notes%20A.md"_s};
    std::optional<SaveDialogAnswer> answer = test::awaitTask(dialog.runPortal(request));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->accepted);
    EXPECT_EQ(answer->path, u"/home/u/Notes A.md"_s);
    EXPECT_EQ(chooser.options.value(u"current_name"_s).toString(), u"tavik-m1.md"_s);
    EXPECT_TRUE(chooser.options.value(u"modal"_s).toBool());
    EXPECT_TRUE(chooser.options.contains(u"filters"_s));

    // The uris of the first round are still set, so the cancel can come from the response code
    // alone.
    chooser.response = 1;
    answer = test::awaitTask(dialog.runPortal(request));
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->accepted);

    // A location that is not a local file has no path for the export to write.
    chooser.response = 0;
    chooser.uris = {u"https://example.invalid/x.md"_s};
    answer = test::awaitTask(dialog.runPortal(request));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->accepted);
    EXPECT_FALSE(answer->path);

    // An abnormal end must throw instead of looking like a cancel. The ADD_FAILURE line is reached
    // when nothing was thrown.
    chooser.response = 2;
    try {
        test::awaitTask(dialog.runPortal(request));
        ADD_FAILURE() << "an abnormal end passed as an answer";
    } catch (const SaveFileDialogError &error) {
        EXPECT_EQ(error.kind(), SaveFileDialogError::Case::portalFailed);
    }
}

// No one owns this bus name. The result is an empty optional, which is different from an answer
// with accepted false: the first means there was no portal to ask, the second that the user
// cancelled.
TEST_F(PortalTest, WithoutAPortalOnTheBusTheDesktopOffersNone)
{
    DesktopSaveFileDialog absent(u"org.tavik.test.NoPortal"_s);
    EXPECT_EQ(test::awaitTask(absent.runPortal(request)).has_value(), false);
}

// Finds the dialog by object name among the top-level widgets. A hidden one is passed over, so a
// dialog that was closed but not yet deleted does not count as open. Returns null if there is
// none.
QFileDialog *openDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == u"tavikSaveFileDialog"_s && widget->isVisible())
            return qobject_cast<QFileDialog *>(widget);
    }
    return nullptr;
}

// What the open dialog showed before the test answered it.
struct DialogLook {
    QString title;
    QString proposedName;
    QString nameAfterFolderChange;
    QString acceptText;
    QString newFolderTip;
    bool newFolderEnabled = false;
    bool ownWindow = false;
    QWindow *transientParent = nullptr;
};

// The application's own save dialog with the main window behind it, answered by typing as a user
// would (nothing typed: the proposed name is kept; no name: a cancel).
class WindowSaveDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // As the application does at its start.
        static const bool translated = [] {
            ToolkitTranslation::installOnApplication();
            return true;
        }();
        ASSERT_TRUE(translated);
        ASSERT_TRUE(folder.isValid());
        main.setTitle(u"main"_s);
        main.resize(400, 300);
        main.show();
        main.requestActivate();
        ASSERT_TRUE(tavik::test::waitForExposed(&main));
    }

    // Schedules the user's actions first and then runs the dialog, whose waiting keeps the event
    // loop turning so that the timer can fire. With typed as nullopt the dialog is rejected, with
    // an empty string Return accepts the proposed name, and other text replaces that name before
    // Return. If look is given, it is filled before the dialog is answered.
    SaveDialogAnswer answer(std::optional<QString> typed, DialogLook *look = nullptr)
    {
        QTimer::singleShot(100, &main, [this, typed, look] {
            QFileDialog *dialog = openDialog();
            ASSERT_TRUE(dialog) << "no save dialog window";
            auto *field = dialog->findChild<QLineEdit *>(u"fileNameEdit"_s);
            ASSERT_TRUE(field);
            if (look) {
                auto *buttons = dialog->findChild<QDialogButtonBox *>(u"buttonBox"_s);
                auto *newFolder = dialog->findChild<QToolButton *>(u"newFolderButton"_s);
                ASSERT_TRUE(buttons && newFolder);
                look->title = dialog->windowTitle();
                look->proposedName = field->text();
                // The first button's text is a fallback; the loop replaces it with that of the
                // button holding the accept role, since button order differs between desktop
                // styles.
                look->acceptText = buttons->buttons().value(0)->text();
                for (QAbstractButton *button : buttons->buttons()) {
                    if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole)
                        look->acceptText = button->text();
                }
                look->newFolderTip = newFolder->toolTip();
                look->newFolderEnabled = newFolder->isVisible() && newFolder->isEnabled();
                look->ownWindow = dialog->isWindow() && dialog->windowHandle() != &main;
                look->transientParent = dialog->windowHandle() ? dialog->windowHandle()->transientParent() : nullptr;
                // Into a folder and back: the name stays.
                QDir(folder.path()).mkdir(u"sub"_s);
                dialog->setDirectory(folder.filePath(u"sub"_s));
                dialog->setDirectory(folder.path());
                look->nameAfterFolderChange = field->text();
            }
            if (!typed) {
                dialog->reject();
                return;
            }
            // Relative names are resolved against the shown folder, so it is set to the temporary
            // one: "notes" then ends up under folder and not in the working directory.
            dialog->setDirectory(folder.path());
            if (!typed->isEmpty()) {
                field->setFocus();
                field->selectAll();
                field->insert(*typed); // as typed, also where the test's key table has no key
            }
            QTest::keyClick(field, Qt::Key_Return);
        });
        return test::awaitTask(DesktopSaveFileDialog::runWindowDialog(request));
    }

    QTemporaryDir folder;
    QWindow main;
    const SaveDialogRequest request{u"tavik-m1.md"_s, u"text/markdown"_s, {u"Markdown 文档 (*.md *.markdown)"_s}};
};

TEST_F(WindowSaveDialogTest, ShowsAChineseDialogOfItsOwnWithTheProposedName)
{
    DialogLook look;
    // An empty but present string means that nothing is typed, so the proposed name is accepted.
    const SaveDialogAnswer kept = answer(QString(), &look);
    EXPECT_TRUE(look.ownWindow);
    EXPECT_EQ(look.transientParent, &main);
    EXPECT_EQ(look.title, u"另存为"_s);
    EXPECT_EQ(look.acceptText, u"保存"_s);
    EXPECT_EQ(look.proposedName, u"tavik-m1.md"_s);
    EXPECT_EQ(look.nameAfterFolderChange, u"tavik-m1.md"_s);
    EXPECT_TRUE(look.newFolderEnabled);
    // The toolkit's own texts come from its Chinese catalogue.
    EXPECT_NE(look.newFolderTip, u"Create New Folder"_s);
    EXPECT_TRUE(kept.accepted);
    EXPECT_EQ(kept.path, folder.filePath(u"tavik-m1.md"_s));

    EXPECT_FALSE(answer(std::nullopt).accepted);
    // Deletions requested with deleteLater wait for the event loop; this carries them out now,
    // before looking for a leftover dialog.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(openDialog(), nullptr);
}

// A name without a suffix gets ".md", and one that already has it is not given a second.
TEST_F(WindowSaveDialogTest, TypedNamesBecomeMarkdownPaths)
{
    QDir(folder.path()).mkdir(u"elsewhere"_s);
    const QString absolute = folder.filePath(u"elsewhere/notes.md"_s);
    const struct {
        QString typed;
        QString expected;
    } cases[] = {
        {u"notes"_s, folder.filePath(u"notes.md"_s)},
        {u"notes.md"_s, folder.filePath(u"notes.md"_s)},
        {u"会议 纪要"_s, folder.filePath(u"会议 纪要.md"_s)},
        // A typed absolute path is taken as it stands, not joined to the shown folder.
        {absolute, absolute},
    };
    for (const auto &c : cases) {
        const SaveDialogAnswer chosen = answer(c.typed);
        EXPECT_TRUE(chosen.accepted) << c.typed.toStdString();
        EXPECT_EQ(chosen.path, c.expected) << c.typed.toStdString();
    }
}

} // namespace

#include "DesktopSaveFileDialogTest.moc"
