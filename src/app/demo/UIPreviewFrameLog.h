#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>

#include <chrono>

class QWindow;

namespace tavik {

// Says in the log when a window of a demo launch has its picture on screen: after it swapped a
// frame and then started no other for `restInterval`, so that nothing in it is still moving.
// Once for every such rest: "UI preview window drawn window=<objectName> size=<w>x<h>". Every
// window of the process is watched from its first exposure. Main thread only.
class UIPreviewFrameLog : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds restInterval{300};

    explicit UIPreviewFrameLog(QObject *parent = nullptr);
    ~UIPreviewFrameLog() override;

Q_SIGNALS:
    // A window came to rest.
    void windowDrawn(const QString &window, QSize size);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watch(QWindow *window);
};

} // namespace tavik
