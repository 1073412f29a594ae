#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>
#include <QWindow>

namespace tavik {

// An item that watches the events of the window it sits in, before the window handles them, and
// always hands them on unchanged. It follows the item into another window one event-loop turn
// after the move. Main thread only.
class WindowEventBridge : public QQuickItem {
    Q_OBJECT
    QML_ANONYMOUS

public:
    explicit WindowEventBridge(QQuickItem *parent = nullptr);
    ~WindowEventBridge() override;

protected:
    virtual void observe(QEvent *) {}

    void itemChange(ItemChange change, const ItemChangeData &value) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void scheduleConnection();
    void disconnectWindow();

    // A plain window pointer: it is still read while the window is being destroyed.
    QPointer<QWindow> m_window;
    // Raised by every connection and disconnection; a scheduled connection of an older
    // generation does nothing.
    int m_connectionGeneration = 0;
};

} // namespace tavik
