#pragma once

#include "app/dictation/DictationSeams.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QWindow>

#include <functional>
#include <memory>
#include <optional>

class QQmlEngine;
class QScreen;

namespace tavik {

// Where the panels go on a screen's available area: the status panel centred 24 above the
// bottom, the draft window 24 from the right and the top.
namespace DictationPanelPlacement {
inline constexpr QSize statusSize{480, 172};
inline constexpr QSize draftSize{390, 260};
QPoint statusOrigin(const QRect &available);
QPoint draftOrigin(const QRect &available);
} // namespace DictationPanelPlacement

// The status panel and the draft window as floating windows of their own that never take the
// keyboard focus from the window the text goes to. At most one is open; a closed draft window is
// dropped, a closed status panel kept hidden for the next dictation.
// Main thread; owned by its controller.
class DictationPanelWindows final : public DictationPanels {
public:
    // The window traits the quit rule reads: floating level, and the pinned set (every desktop,
    // stationary, out of the window cycle, beside full-screen windows, above every application),
    // the unpinned one (out of the cycle, beside full-screen windows) and the draft window's.
    static constexpr int level = 3;
    static constexpr quint64 pinnedBehavior = 0x40151;
    static constexpr quint64 unpinnedBehavior = 0x140;
    static constexpr quint64 draftBehavior = 0x151;

    // The pointer's position; QCursor::pos() unless a test gives its own.
    using PointerLocation = std::function<QPoint()>;

    explicit DictationPanelWindows(QObject &controller, PointerLocation pointer = {});
    ~DictationPanelWindows() override;

    void showStatusPanel(const QString &phase) override;
    void hideStatusPanel() override;
    void showPanel() override;
    void closePanel() override;
    bool hasStatusPanel() const override { return m_isStatusPanelOpen; }
    void setStatusPanelPinned(bool pinned) override;
    void prepare() override;

    QWindow *statusPanel() const { return m_isStatusPanelOpen ? m_statusPanel.get() : nullptr; }
    QWindow *draftWindow() const { return m_draftWindow.get(); }

private:
    std::unique_ptr<QWindow> makeWindow(const QString &view, QSize size);
    void applyPin(QWindow &window, bool pinned);
    void dispose(std::unique_ptr<QWindow> window);

    // Handed to the panels' views as their `controller`.
    QObject &m_controller;
    PointerLocation m_pointer;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QWindow> m_statusPanel;
    bool m_isStatusPanelOpen = false;
    // Where tavik last put the status panel, and where the user moved it since, for the
    // following openings of this run.
    QPoint m_statusPlacedAt;
    std::optional<QPoint> m_statusMovedTo;
    std::unique_ptr<QWindow> m_draftWindow;
};

// The shortened tail the status panel shows of a long transcript: whole characters as a reader
// sees them (grapheme clusters), so that a cut never splits a surrogate pair or a combining mark.
class DictationPanelText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    // `text` when it has at most `count` characters, else "…" and its last `count`.
    Q_INVOKABLE static QString tail(const QString &text, int count);
};

} // namespace tavik
