#pragma once

#include "app/model/AppModel.h"
#include "app/update/ApplicationUpdateManager.h"
#include "core/async/StoredTask.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>
#include <QWindow>

namespace tavik {

// The root view's launch tasks and its disappearance, kept in C++ so that the view only says
// when it appears and disappears. Each appearance binds the hot key again; the bootstrap and the
// update check act once per process. The view disappears when the user closes its window: a window
// hidden for a pinned panel, or hidden and shown again by a change of its flags, stays shown.
class ContentViewTasks : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(tavik::AppModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(tavik::ApplicationUpdateManager *updates READ updates WRITE setUpdates NOTIFY updatesChanged)
    // The view's window; the window the tasks are declared in when not set.
    Q_PROPERTY(QWindow *window READ window WRITE setWindow NOTIFY windowChanged)

public:
    explicit ContentViewTasks(QObject *parent = nullptr);
    ~ContentViewTasks() override;

    AppModel *model() const { return m_model; }
    void setModel(AppModel *model);
    ApplicationUpdateManager *updates() const { return m_updates; }
    void setUpdates(ApplicationUpdateManager *updates);
    QWindow *window() const { return m_window; }
    void setWindow(QWindow *window);

    // Idempotent while the view stays shown. With a window, a disappearance counts only while the
    // window is being closed; without one, every call counts.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void disappear();

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void modelChanged();
    void updatesChanged();
    void windowChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void startTasks();

    QPointer<QWindow> m_window;
    bool m_isClosing = false;
    QPointer<AppModel> m_model;
    QPointer<ApplicationUpdateManager> m_updates;
    bool m_isShown = false;
    bool m_isStartQueued = false;
    StoredTask m_bootstrap;
    StoredTask m_updateCheck;
};

} // namespace tavik
