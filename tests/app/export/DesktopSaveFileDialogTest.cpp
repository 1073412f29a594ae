// The desktop save dialog: the portal's file chooser answered by a stand-in portal on the test
// command's private session bus, and Qt Quick's dialog over an offscreen window.
#include "app/export/DesktopSaveFileDialog.h"

#include "AwaitTask.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QTimer>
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

    uint response = 0;
    QStringList uris;
    QString parentWindow;
    QVariantMap options;

public Q_SLOTS:
    QDBusObjectPath SaveFile(const QString &parent, const QString &title, const QVariantMap &options,
                             const QDBusMessage &message)
    {
        Q_UNUSED(title);
        parentWindow = parent;
        this->options = options;
        QString sender = message.service().mid(1);
        sender.replace(u'.', u'_');
        const QString path = u"/org/freedesktop/portal/desktop/request/"_s + sender + u'/'
            + options.value(u"handle_token"_s).toString();
        QTimer::singleShot(20, this, [this, path] {
            QDBusMessage signal =
                QDBusMessage::createSignal(path, u"org.freedesktop.portal.Request"_s, u"Response"_s);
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
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus: run the tests through scripts/test.sh";
        ASSERT_TRUE(portalBus.isConnected());
        ASSERT_TRUE(portalBus.registerObject(u"/org/freedesktop/portal/desktop"_s, &chooser,
                                             QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(portalBus.registerService(serviceName));
    }
    void TearDown() override
    {
        portalBus.unregisterService(serviceName);
        QDBusConnection::disconnectFromBus(u"standin-portal"_s);
    }

    const QString serviceName = u"org.tavik.test.Portal%1"_s.arg(QCoreApplication::applicationPid());
    QDBusConnection portalBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"standin-portal"_s);
    StandinFileChooser chooser{portalBus};
    DesktopSaveFileDialog dialog{serviceName};
    const SaveDialogRequest request{u"tavik-m1.md"_s, u"text/markdown"_s, {u"Markdown document (*.md *.markdown)"_s}};
};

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

    chooser.response = 2;
    try {
        test::awaitTask(dialog.runPortal(request));
        ADD_FAILURE() << "an abnormal end passed as an answer";
    } catch (const SaveFileDialogError &error) {
        EXPECT_EQ(error.kind(), SaveFileDialogError::Case::portalFailed);
    }
}

TEST_F(PortalTest, WithoutAPortalOnTheBusTheDesktopOffersNone)
{
    DesktopSaveFileDialog absent(u"org.tavik.test.NoPortal"_s);
    EXPECT_EQ(test::awaitTask(absent.runPortal(request)).has_value(), false);
}

// Types a name into the open dialog and accepts it, as a user would, or cancels; keeps the name
// the dialog proposed.
void answerQuickDialog(QWindow &window, std::optional<QString> name, QString *proposed)
{
    QTimer::singleShot(200, &window, [&window, name, proposed] {
        QObject *dialog = window.findChild<QObject *>(u"tavikSaveFileDialog"_s);
        ASSERT_TRUE(dialog) << "no dialog over the window";
        QObject *field = window.findChild<QObject *>(u"fileNameTextField"_s);
        ASSERT_TRUE(field) << "no file name field";
        *proposed = field->property("text").toString();
        if (!name) {
            QMetaObject::invokeMethod(dialog, "reject");
            return;
        }
        field->setProperty("text", *name);
        QMetaObject::invokeMethod(field, "editingFinished");
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

TEST(QuickSaveDialog, OpensOverTheWindowWithTheProposedNameAndReturnsTheChoice)
{
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\nWindow { visible: true; width: 800; height: 600 }\n");
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto *window = qobject_cast<QWindow *>(engine.rootObjects().front());
    ASSERT_TRUE(window);
    const SaveDialogRequest request{u"tavik-m1.md"_s, u"text/markdown"_s, {u"Markdown document (*.md)"_s}};

    QString proposed;
    answerQuickDialog(*window, u"chosen.md"_s, &proposed);
    const SaveDialogAnswer chosen = test::awaitTask(DesktopSaveFileDialog::runQuickDialog(request));
    EXPECT_EQ(proposed, u"tavik-m1.md"_s);
    EXPECT_TRUE(chosen.accepted);
    ASSERT_TRUE(chosen.path);
    EXPECT_TRUE(QFileInfo(*chosen.path).isAbsolute()) << chosen.path->toStdString();
    EXPECT_EQ(QFileInfo(*chosen.path).fileName(), u"chosen.md"_s);

    answerQuickDialog(*window, std::nullopt, &proposed);
    EXPECT_FALSE(test::awaitTask(DesktopSaveFileDialog::runQuickDialog(request)).accepted);

    // The answered dialogs go before their window does.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->findChild<QObject *>(u"tavikSaveFileDialog"_s), nullptr);
}

TEST(QuickSaveDialog, WithoutAWindowItFailsClearly)
{
    try {
        test::awaitTask(DesktopSaveFileDialog::runQuickDialog(SaveDialogRequest{}));
        ADD_FAILURE() << "a dialog without a window";
    } catch (const SaveFileDialogError &error) {
        EXPECT_EQ(error.kind(), SaveFileDialogError::Case::noWindow);
        EXPECT_EQ(error.description(), u"没有可以显示保存对话框的窗口"_s);
    }
}

} // namespace

#include "DesktopSaveFileDialogTest.moc"
