#pragma once

#include "WindowEventBridge.h"

#include <QtQml/qqmlregistration.h>

namespace tavik {

// Reports every pointer and keyboard event of the window that holds it as an activity, with the
// pointer position in window coordinates where there is one (undefined for keys). It only
// observes: every event goes on unchanged. Over its own area it shows the open-hand cursor by
// which the live windows are dragged. Main thread only.
class LiveInteractionActivityBridge : public tavik::WindowEventBridge { // qualified for the QML type registrar
    Q_OBJECT
    QML_ELEMENT

public:
    explicit LiveInteractionActivityBridge(QQuickItem *parent = nullptr);

Q_SIGNALS:
    void activity(const QVariant &location);

protected:
    void observe(QEvent *event) override;
};

} // namespace tavik
