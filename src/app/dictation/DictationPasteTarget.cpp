#include "app/dictation/DictationPasteTarget.h"

#include "core/util/LogCategories.h"
#include "core/util/LogText.h"
#include "platform/x11/X11Clipboard.h"
#include "platform/x11/X11Desktop.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QSet>
#include <QWindow>

#include <algorithm>
#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tavik {

namespace {

// Counts the clipboard's changes by other programs, and by tavik itself other than the paste (a
// copy from the draft window). A clipboard manager that takes over the text tavik has just
// written, to keep it after tavik lets go, is no change.
class ClipboardWatch final : public QObject {
public:
    static ClipboardWatch &instance()
    {
        static QPointer<ClipboardWatch> watch;
        if (!watch)
            watch = new ClipboardWatch(qGuiApp);
        return *watch;
    }

    quint64 changes() const { return m_changes; }
    // What tavik itself last put on the clipboard to paste; none once the previous contents are
    // back.
    void wrote(std::optional<QString> text, const QMimeData *contents = nullptr)
    {
        m_written = std::move(text);
        m_pasted = contents;
    }

private:
    explicit ClipboardWatch(QObject *parent) : QObject(parent)
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        connect(clipboard, &QClipboard::changed, this, [this, clipboard](QClipboard::Mode mode) {
            if (mode != QClipboard::Clipboard)
                return;
            if (clipboard->ownsClipboard()) {
                if (m_written && clipboard->mimeData() != m_pasted)
                    ++m_changes;
                return;
            }
            const QMimeData *now = clipboard->mimeData();
            if (m_written && now && now->hasText() && now->text() == *m_written)
                return;
            m_written.reset();
            ++m_changes;
        });
    }

    quint64 m_changes = 0;
    std::optional<QString> m_written;
    const QMimeData *m_pasted = nullptr;
};

// Targets of the selection protocol itself, which every owner answers for its own selection:
// asking them yields lists, stamps, side effects or nothing, never the contents. And targets that
// name the owner's resources on the X server (a drawable's id), which go with the owner. Left out
// of the snapshot, so that the restore offers only contents (Qt adds its own protocol targets).
bool isProtocolTarget(const QString &format)
{
    static const QSet<QString> targets{
        u"TARGETS"_s,   u"MULTIPLE"_s, u"TIMESTAMP"_s,        u"SAVE_TARGETS"_s,
        u"DELETE"_s,    u"INCR"_s,     u"INSERT_SELECTION"_s, u"INSERT_PROPERTY"_s,
        u"ATOM_PAIR"_s, u"LENGTH"_s,   u"CLIENT_WINDOW"_s,    u"CLIPBOARD_MANAGER"_s,
        u"NULL"_s,      u"BITMAP"_s,   u"PIXMAP"_s,           u"DRAWABLE"_s,
        u"COLORMAP"_s,  u"WINDOW"_s,
    };
    return targets.contains(format);
}

// Qt lists another program's PIXMAP target under the name "image/ppm" and reads the drawable's id
// for it, and it adds "application/x-qt-image" for any image it can read: the names stand for an
// image only where the owner offers a target of that very name, or another image.
constexpr QLatin1StringView pixmapName{"image/ppm"};
constexpr QLatin1StringView qtImageName{"application/x-qt-image"};

QStringList contentFormats(const QMimeData &contents, bool ownContents)
{
    QStringList formats = contents.formats();
    formats.removeIf(isProtocolTarget);
    if (ownContents || !formats.contains(pixmapName))
        return formats;
    // An owner that does not say what it offers may mean either: the image is given up.
    const QByteArrayList offered = X11Clipboard::targets().value_or(QByteArrayList());
    const auto offers = [&offered](QLatin1StringView name) { return offered.contains(QByteArray(name.latin1())); };
    if (offers(pixmapName))
        return formats;
    formats.removeAll(pixmapName);
    const bool otherImage = std::any_of(formats.cbegin(), formats.cend(),
                                        [](const QString &format) { return format.startsWith(u"image/"_s); });
    if (!otherImage && !offers(qtImageName))
        formats.removeAll(qtImageName);
    return formats;
}

QList<QPair<QString, QByteArray>> snapshot()
{
    QList<QPair<QString, QByteArray>> formats;
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QMimeData *contents = clipboard->mimeData();
    if (!contents)
        return formats;
    for (const QString &format : contentFormats(*contents, clipboard->ownsClipboard())) {
        const QByteArray data = contents->data(format);
        if (data.isEmpty())
            throw PasteError::make(PasteError::Case::clipboardSnapshot);
        formats.append({format, data});
    }
    return formats;
}

bool writeClipboard(QMimeData *contents)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setMimeData(contents);
    return clipboard->ownsClipboard();
}

bool isOwnWindow(quint32 window)
{
    const QWindowList windows = QGuiApplication::allWindows();
    return std::any_of(windows.begin(), windows.end(),
                       [window](const QWindow *own) { return own->handle() && own->winId() == window; });
}

void restoreQuietly(DictationPasteTarget::ClipboardRestore saved)
{
    try {
        DictationPasteTarget::restore(std::move(saved));
    } catch (const PasteError &) {
    }
}

} // namespace

PasteError::PasteError(Case kind, QString description) : Error(std::move(description)), m_kind(kind) {}

PasteError PasteError::make(Case kind)
{
    switch (kind) {
    case Case::permission:
        return {kind, u"需要 X11 的 XTEST 扩展，才能向目标软件发送粘贴快捷键。"_s};
    case Case::noTarget:
        return {kind, u"请先切换到要输入文字的软件，再按听写快捷键。"_s};
    case Case::targetChanged:
        return {kind, u"目标软件或窗口已变化，自动粘贴已停止；可复制尚未提交的文字。"_s};
    case Case::empty:
        return {kind, u"没有可粘贴的整理结果。"_s};
    case Case::clipboardSnapshot:
        return {kind, u"无法完整保存当前剪贴板，自动粘贴已停止。"_s};
    case Case::clipboardWrite:
        return {kind, u"无法将整理结果写入剪贴板。"_s};
    case Case::clipboardRestore:
        return {kind, u"已发送粘贴快捷键，但无法恢复原剪贴板。"_s};
    case Case::clipboardChanged:
        return {kind, u"已发送粘贴快捷键，但剪贴板随后发生变化，未覆盖新的剪贴板内容。"_s};
    case Case::eventCreation:
        return {kind, u"无法创建粘贴快捷键事件。"_s};
    case Case::modifierHeld:
        return {kind, u"有修饰键一直按着，未发送粘贴快捷键，自动粘贴已停止；可复制尚未提交的文字。"_s};
    case Case::hotKeyHeld:
        return {kind, u"听写快捷键一直按着，未发送粘贴快捷键，自动粘贴已停止；可复制尚未提交的文字。"_s};
    case Case::superseded:
        return {kind, u"听写已结束，未发送粘贴快捷键。"_s};
    }
    Q_UNREACHABLE();
}

DictationPasteTarget::DictationPasteTarget(std::optional<qint64> processID, quint32 windowID, QString bundleID)
    : m_processID(processID), m_windowID(windowID), m_bundleID(std::move(bundleID))
{
}

DictationPasteTarget DictationPasteTarget::begin()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()) || QGuiApplication::platformName() != u"xcb"_s
        || !X11Desktop::hasXTest()) {
        qCCritical(lcDictationPaste, "dictation paste event permission unavailable");
        throw PasteError::make(PasteError::Case::permission);
    }
    ClipboardWatch::instance(); // counting starts before the first paste
    const std::optional<X11Desktop::ActiveWindow> active = X11Desktop::activeWindow();
    if (!active || isOwnWindow(active->window))
        throw PasteError::make(PasteError::Case::noTarget);
    if (active->processID && (*active->processID <= 0 || *active->processID == QCoreApplication::applicationPid()))
        throw PasteError::make(PasteError::Case::noTarget);
    const QString bundle = active->windowClass.isEmpty() ? u"unknown"_s : active->windowClass;
    // A window whose program nobody names is still where the text goes; the checks before each
    // paste compare the window.
    qCInfo(lcDictationPaste, "dictation paste target acquired pid=%lld bundle=%s window=%u",
           static_cast<long long>(active->processID.value_or(0)), qUtf8Printable(bundle), active->window);
    return DictationPasteTarget(active->processID, active->window, bundle);
}

void DictationPasteTarget::verify() const
{
    const std::optional<X11Desktop::ActiveWindow> active = X11Desktop::activeWindow();
    if (!active || active->processID != m_processID) {
        qCCritical(lcDictationPaste, "dictation paste target app changed expected_pid=%lld",
                   static_cast<long long>(m_processID.value_or(0)));
        throw PasteError::make(PasteError::Case::targetChanged);
    }
    if (active->window != m_windowID) {
        qCCritical(lcDictationPaste, "dictation paste target window changed pid=%lld expected_window=%u",
                   static_cast<long long>(m_processID.value_or(0)), m_windowID);
        throw PasteError::make(PasteError::Case::targetChanged);
    }
}

QCoro::Task<DictationPasteTarget::ClipboardRestore> DictationPasteTarget::paste(QString text, Clock &clock,
                                                                                PasteConditions conditions) const
{
    verify();
    if (text.isEmpty())
        throw PasteError::make(PasteError::Case::empty);
    ClipboardRestore saved{.formats = snapshot(), .changeCount = 0};

    auto *contents = new QMimeData;
    contents->setText(text);
    ClipboardWatch::instance().wrote(text, contents);
    const bool written = writeClipboard(contents);
    saved.changeCount = ClipboardWatch::instance().changes();
    if (!written) {
        restore(saved);
        throw PasteError::make(PasteError::Case::clipboardWrite);
    }

    // Ctrl+V while the user still holds Alt or Shift would be another shortcut; while the hot
    // key's own key is down, tavik's grab has the keyboard and the Ctrl+V would come back here.
    const DictationPasteTarget target = *this;
    const auto hotKeyHeld = [&conditions] { return conditions.hotKeyHeld && conditions.hotKeyHeld(); };
    for (auto waited = 0ms; (X11Desktop::modifiersHeld() || hotKeyHeld()) && waited < 1000ms; waited += 20ms) {
        auto pause = clock.sleep(20ms);
        co_await pause;
    }
    try {
        if (conditions.isCurrent && !conditions.isCurrent())
            throw PasteError::make(PasteError::Case::superseded);
        target.verify();
        // Either would take the text from the target, and it would count as pasted.
        if (X11Desktop::modifiersHeld()) {
            qCCritical(lcDictationPaste, "dictation paste stopped: a modifier key is still held");
            throw PasteError::make(PasteError::Case::modifierHeld);
        }
        if (hotKeyHeld()) {
            qCCritical(lcDictationPaste, "dictation paste stopped: the hot key is still held");
            throw PasteError::make(PasteError::Case::hotKeyHeld);
        }
    } catch (const PasteError &) {
        restoreQuietly(saved);
        throw;
    }
    if (!X11Desktop::sendPasteShortcut()) {
        restoreQuietly(saved);
        throw PasteError::make(PasteError::Case::eventCreation);
    }
    qCInfo(lcDictationPaste, "dictation paste shortcut posted pid=%lld window=%u characters=%lld",
           static_cast<long long>(target.m_processID.value_or(0)), target.m_windowID,
           static_cast<long long>(characterCount(text)));
    co_return saved;
}

void DictationPasteTarget::restore(ClipboardRestore saved)
{
    if (ClipboardWatch::instance().changes() != saved.changeCount) {
        qCInfo(lcDictationPaste, "dictation clipboard changed externally; original clipboard was not restored");
        throw PasteError::make(PasteError::Case::clipboardChanged);
    }
    ClipboardWatch::instance().wrote(std::nullopt);
    if (saved.formats.isEmpty()) {
        QGuiApplication::clipboard()->clear();
    } else {
        auto *contents = new QMimeData;
        for (const auto &[format, data] : std::as_const(saved.formats))
            contents->setData(format, data);
        if (!writeClipboard(contents))
            throw PasteError::make(PasteError::Case::clipboardRestore);
    }
    qCInfo(lcDictationPaste, "dictation clipboard restored items=%lld",
           static_cast<long long>(saved.formats.isEmpty() ? 0 : 1));
}

} // namespace tavik
