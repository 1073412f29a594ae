#pragma once

#include "WindowEventBridge.h"

#include <QtQml/qqmlregistration.h>

namespace tavik {

// Laid over the meeting history, reports that the user scrolls it by hand: a drag with the left
// button or a wheel turn inside its bounds. It takes no events itself, so the rows beneath it get
// every click, drag and scroll. Main thread only.
class MeetingHistoryInteractionBridge : public tavik::WindowEventBridge { // qualified for the QML type registrar
    Q_OBJECT
    QML_ELEMENT

public:
    explicit MeetingHistoryInteractionBridge(QQuickItem *parent = nullptr);

Q_SIGNALS:
    void userScroll();

protected:
    void observe(QEvent *event) override;
};

} // namespace tavik
