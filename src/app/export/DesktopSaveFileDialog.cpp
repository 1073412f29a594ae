/*
 * Asks the user for a save path, first through the portal over D-Bus and then, if that gives no
 * answer object, through a Qt dialog window. Both routes end in a SaveDialogAnswer with three
 * outcomes: cancelled, accepted with a local absolute path, and accepted without a usable path.
 * DialogAnswerSink turns the dialog's signals into one awaitable event, while the portal's reply
 * is sorted by its kind and response code. A portal that fails after taking the call raises an
 * error and does not lead to the second dialog.
 */
#include "app/export/DesktopSaveFileDialog.h"

#include "core/util/LogCategories.h"
#include "platform/portal/PortalRequest.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeDatabase>
#include <QPointer>
#include <QStandardPaths>
#include <QUrl>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

constexpr auto portalPath = "/org/freedesktop/portal/desktop";
constexpr auto fileChooserInterface = "org.freedesktop.portal.FileChooser";

// The file chooser's filter: a name and its rules, each a glob (0) or a MIME type (1).
struct PortalFilterRule {
    uint type = 0;
    QString pattern;
};
struct PortalFilter {
    QString name;
    QList<PortalFilterRule> rules;
};

// The order of the fields fixes the D-Bus signature, here (us); the reading operator below must
// keep the same order.
QDBusArgument &operator<<(QDBusArgument &argument, const PortalFilterRule &rule)
{
    argument.beginStructure();
    argument << rule.type << rule.pattern;
    argument.endStructure();
    return argument;
}
// Only writing is needed to send the request, but qDBusRegisterMetaType requires both operators.
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalFilterRule &rule)
{
    argument.beginStructure();
    argument >> rule.type >> rule.pattern;
    argument.endStructure();
    return argument;
}
// Gives the signature (sa(us)), with the rule list streamed through the operator above.
QDBusArgument &operator<<(QDBusArgument &argument, const PortalFilter &filter)
{
    argument.beginStructure();
    argument << filter.name << filter.rules;
    argument.endStructure();
    return argument;
}
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalFilter &filter)
{
    argument.beginStructure();
    argument >> filter.name >> filter.rules;
    argument.endStructure();
    return argument;
}

} // namespace

} // namespace tavik

// The macro specializes a global template, so it has to stand outside the namespace and before the
// first QVariant::fromValue of these types. That is why the namespace is closed and opened again
// around it.
Q_DECLARE_METATYPE(tavik::PortalFilterRule)
Q_DECLARE_METATYPE(tavik::PortalFilter)

namespace tavik {

namespace {

// Collects the one answer of the application's own dialog, whichever way it comes.
class DialogAnswerSink final : public QObject {
    Q_OBJECT

public:
    bool done = false;
    bool accepted = false;

public Q_SLOTS:
    void dialogAccepted()
    {
        // Set before finish(), because the emitted signal may resume the waiting coroutine, which
        // reads this flag.
        accepted = true;
        finish();
    }
    void dialogRejected() { finish(); }

Q_SIGNALS:
    void finished();

private:
    void finish()
    {
        // The first answer wins. Destroying the dialog after it was accepted or rejected calls
        // dialogRejected again, and that must not signal twice.
        if (done)
            return;
        done = true;
        Q_EMIT finished();
    }
};

QCoro::Task<void> waitFor(DialogAnswerSink &sink)
{
    // A signal emitted before the wait begins would be missed and the coroutine would hang, so an
    // answer already given returns at once.
    if (sink.done)
        co_return;
    auto answered = qCoro(&sink, &DialogAnswerSink::finished);
    co_await answered;
}

// The portal places a window-modal chooser over this window; it understands X11 identifiers.
QString parentWindowIdentifier()
{
    QWindow *window = QGuiApplication::focusWindow();
    // An empty identifier means no parent, so on other platforms the chooser simply opens
    // unattached.
    if (!window || QGuiApplication::platformName() != u"xcb"_s)
        return {};
    // The portal expects the window number in hexadecimal without a prefix: window 255 gives
    // "x11:ff".
    return u"x11:"_s + QString::number(window->winId(), 16);
}

// Prefers the focused window, then the first visible ordinary top-level window; popups and tool
// windows are passed over. Null when there is none.
QWindow *dialogParentWindow()
{
    if (QWindow *focused = QGuiApplication::focusWindow())
        return focused;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && window->type() == Qt::Window)
            return window;
    }
    return nullptr;
}

// Returns the suffix without its dot. If the MIME database knows none, it is cut from the proposed
// name: "notes.md" has its dot at 5 and gives "md", while ".md" has it at 0 and gives an empty
// string.
QString suffixOf(const SaveDialogRequest &request)
{
    const QMimeType type = QMimeDatabase().mimeTypeForName(request.mimeType);
    if (type.isValid() && !type.preferredSuffix().isEmpty())
        return type.preferredSuffix();
    const qsizetype dot = request.proposedFileName.lastIndexOf(u'.');
    return dot > 0 ? request.proposedFileName.mid(dot + 1) : QString();
}

// A remote URL or a relative path still counts as accepted, only without a path, so that callers
// can tell it from a cancelled dialog.
SaveDialogAnswer answerFor(const QUrl &url)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return SaveDialogAnswer{true, std::nullopt};
    return SaveDialogAnswer{true, path};
}

} // namespace

SaveFileDialogError::SaveFileDialogError(Case kind, QString description) : Error(std::move(description)), m_kind(kind)
{
}

SaveFileDialogError SaveFileDialogError::dialogUnavailable(const QString &reason)
{
    return SaveFileDialogError(Case::dialogUnavailable, u"无法打开保存对话框："_s + reason);
}

SaveFileDialogError SaveFileDialogError::portalFailed(const QString &reason)
{
    return SaveFileDialogError(Case::portalFailed, u"桌面文件选择器未能完成："_s + reason);
}

DesktopSaveFileDialog::DesktopSaveFileDialog(QString portalService) : m_portalService(std::move(portalService)) {}

// Only an empty optional leads to the window dialog. A cancel is an answer and ends here, and an
// exception from runPortal passes on to the caller.
QCoro::Task<SaveDialogAnswer> DesktopSaveFileDialog::run(SaveDialogRequest request)
{
    auto asking = runPortal(request);
    std::optional<SaveDialogAnswer> answer = co_await asking;
    if (answer)
        co_return *answer;
    auto showing = runWindowDialog(std::move(request));
    co_return co_await showing;
}

QCoro::Task<std::optional<SaveDialogAnswer>> DesktopSaveFileDialog::runPortal(SaveDialogRequest request)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        co_return std::nullopt;
    // The types must be registered before they are marshalled; registering them again on later
    // calls does no harm.
    qDBusRegisterMetaType<PortalFilterRule>();
    qDBusRegisterMetaType<QList<PortalFilterRule>>();
    qDBusRegisterMetaType<PortalFilter>();
    qDBusRegisterMetaType<QList<PortalFilter>>();

    // All name filters are merged into one portal filter. The MIME type serves as its label until
    // a name filter supplies a better one, and with several the last label stays.
    PortalFilter filter{request.mimeType, {}};
    for (const QString &nameFilter : std::as_const(request.nameFilters)) {
        // "Markdown document (*.md *.markdown)": the patterns between the parentheses.
        const qsizetype open = nameFilter.indexOf(u'(');
        const qsizetype close = nameFilter.lastIndexOf(u')');
        // For "Text (*.txt *.log)" the label becomes "Text" and the rules become *.txt and *.log;
        // an entry without parentheses adds nothing.
        if (open >= 0 && close > open) {
            filter.name = nameFilter.left(open).trimmed();
            for (const QString &pattern : nameFilter.mid(open + 1, close - open - 1).split(u' ', Qt::SkipEmptyParts))
                filter.rules.append({0, pattern});
        }
    }
    if (!request.mimeType.isEmpty())
        filter.rules.append({1, request.mimeType});
    QVariantMap options{
        {u"modal"_s, true},
        {u"current_name"_s, request.proposedFileName},
    };
    if (!filter.rules.isEmpty()) {
        options.insert(u"filters"_s, QVariant::fromValue(QList<PortalFilter>{filter}));
        options.insert(u"current_filter"_s, QVariant::fromValue(filter));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(m_portalService, QString::fromLatin1(portalPath),
                                                       QString::fromLatin1(fileChooserInterface), u"SaveFile"_s);
    // The second argument is the window title; left empty, the choice of title is the portal's.
    call << parentWindowIdentifier() << QString();
    auto asking = portalRequest(bus, std::move(call), std::move(options));
    const PortalAnswer answer = co_await asking;
    switch (answer.kind) {
    case PortalAnswer::Case::callFailed:
        // No portal, or one without a file chooser: the desktop has none to offer.
        qCInfo(lcApp).noquote() << u"desktop portal file chooser unavailable error=%1"_s.arg(answer.error);
        co_return std::nullopt;
    case PortalAnswer::Case::vanished:
        throw SaveFileDialogError::portalFailed(u"桌面门户已退出"_s);
    case PortalAnswer::Case::answered:
        break;
    }
    // Response 0 is success and 1 is a cancel by the user; other codes mean that the chooser ended
    // in some other way.
    switch (answer.response) {
    case 0: {
        const QStringList uris = answer.results.value(u"uris"_s).toStringList();
        co_return uris.isEmpty() ? SaveDialogAnswer{true, std::nullopt} : answerFor(QUrl(uris.constFirst()));
    }
    case 1:
        co_return SaveDialogAnswer{false, std::nullopt};
    default:
        throw SaveFileDialogError::portalFailed(u"响应代码 "_s + QString::number(answer.response));
    }
}

QCoro::Task<SaveDialogAnswer> DesktopSaveFileDialog::runWindowDialog(SaveDialogRequest request)
{
    // QFileDialog is a widget, and creating one without a QApplication aborts the process, so this
    // is checked before anything is built.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        throw SaveFileDialogError::dialogUnavailable(u"应用程序未启用窗口部件"_s);
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();

    // A window of its own, so that it is never cut by a small main window; the toolkit's own
    // dialog rather than the platform theme's, which may speak another language.
    QPointer<QFileDialog> dialog = new QFileDialog(nullptr, u"另存为"_s, QDir(folder).absolutePath());
    dialog->setObjectName(u"tavikSaveFileDialog"_s);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters(request.nameFilters);
    // A bare name gets the suffix; a typed absolute path is taken as it stands.
    dialog->setDefaultSuffix(suffixOf(request));
    dialog->setLabelText(QFileDialog::LookIn, u"位置："_s);
    dialog->setLabelText(QFileDialog::FileName, u"文件名："_s);
    dialog->setLabelText(QFileDialog::FileType, u"文件类型："_s);
    dialog->setLabelText(QFileDialog::Accept, u"保存"_s);
    dialog->setLabelText(QFileDialog::Reject, u"取消"_s);
    dialog->selectFile(request.proposedFileName);
    dialog->setWindowModality(Qt::ApplicationModal);
    // Forces the native window into being; until then windowHandle() is null and no transient
    // parent could be set.
    dialog->winId();
    // Looked up while the dialog is still hidden, so the search for a visible window cannot return
    // the dialog itself.
    if (QWindow *parent = dialogParentWindow(); parent && dialog->windowHandle())
        dialog->windowHandle()->setTransientParent(parent);

    // Lives in the coroutine's frame. Qt drops its connections when it is destroyed, so the later
    // deletion of the dialog does not reach a dead object.
    DialogAnswerSink sink;
    QObject::connect(dialog, &QDialog::accepted, &sink, &DialogAnswerSink::dialogAccepted);
    QObject::connect(dialog, &QDialog::rejected, &sink, &DialogAnswerSink::dialogRejected);
    // Destruction without an answer counts as a cancel; otherwise the wait would never end.
    QObject::connect(dialog, &QObject::destroyed, &sink, &DialogAnswerSink::dialogRejected);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();

    auto answering = waitFor(sink);
    co_await answering;
    if (!dialog)
        co_return SaveDialogAnswer{false, std::nullopt};
    // An empty selection gives an empty string here, which answerFor turns into an accepted answer
    // without a path.
    const QString chosen = dialog->selectedFiles().value(0);
    dialog->deleteLater();
    if (!sink.accepted)
        co_return SaveDialogAnswer{false, std::nullopt};
    co_return answerFor(QUrl::fromLocalFile(chosen));
}

} // namespace tavik

#include "DesktopSaveFileDialog.moc"
