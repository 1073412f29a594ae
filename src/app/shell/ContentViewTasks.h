#pragma once

#include "app/model/AppModel.h"
#include "app/update/ApplicationUpdateManager.h"
#include "core/async/StoredTask.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace tavik {

// The root view's launch tasks and its disappearance, kept in C++ so that the view only says
// when it appears and disappears. Each appearance binds the hot key again; the bootstrap and the
// update check act once per process.
class ContentViewTasks : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavik::AppModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(tavik::ApplicationUpdateManager *updates READ updates WRITE setUpdates NOTIFY updatesChanged)

public:
    explicit ContentViewTasks(QObject *parent = nullptr);
    ~ContentViewTasks() override;

    AppModel *model() const { return m_model; }
    void setModel(AppModel *model);
    ApplicationUpdateManager *updates() const { return m_updates; }
    void setUpdates(ApplicationUpdateManager *updates);

    // Idempotent while the view stays shown.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void disappear();

Q_SIGNALS:
    void modelChanged();
    void updatesChanged();

private:
    QPointer<AppModel> m_model;
    QPointer<ApplicationUpdateManager> m_updates;
    bool m_isShown = false;
    StoredTask m_bootstrap;
    StoredTask m_updateCheck;
};

} // namespace tavik
