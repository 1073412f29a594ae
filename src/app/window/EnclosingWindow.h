#pragma once

#include <QObject>
#include <QWindow>

namespace tavik {

// The window a QML object is declared in, directly or through its items: the nearest QWindow up
// its parents; null when there is none.
inline QWindow *enclosingWindow(const QObject &object)
{
    for (QObject *ancestor = object.parent(); ancestor; ancestor = ancestor->parent()) {
        if (auto *window = qobject_cast<QWindow *>(ancestor))
            return window;
    }
    return nullptr;
}

} // namespace tavik
