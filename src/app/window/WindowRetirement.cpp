#include "app/window/WindowRetirement.h"

#include <QWindow>

namespace tavik::WindowRetirement {

void retire(std::unique_ptr<QWindow> window, QObject *owner)
{
    if (!window)
        return;
    window->hide();
    window->close();
    QWindow *retired = window.release();
    static_cast<QObject *>(retired)->setParent(owner);
    retired->deleteLater();
}

} // namespace tavik::WindowRetirement
