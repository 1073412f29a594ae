#include "app/shell/ContentViewTasks.h"

#include "app/dictation/DictationController.h"
#include "app/model/AppModel.h"
#include "app/update/ApplicationUpdateManager.h"

namespace tavik {

ContentViewTasks::ContentViewTasks(QObject *parent) : QObject(parent) {}

ContentViewTasks::~ContentViewTasks() = default;

void ContentViewTasks::setModel(AppModel *model)
{
    m_model = model;
    Q_EMIT modelChanged();
}

void ContentViewTasks::setUpdates(ApplicationUpdateManager *updates)
{
    m_updates = updates;
    Q_EMIT updatesChanged();
}

void ContentViewTasks::appear()
{
    if (m_isShown || !m_model || !m_updates)
        return;
    m_isShown = true;
    QPointer<AppModel> model = m_model;

    m_bootstrap.start([model](CancelToken) -> QCoro::Task<void> {
        if (!model)
            co_return;
        auto bootstrapping = model->bootstrap();
        co_await bootstrapping;
    });

    // A demo stage never registers the global hot key.
    if (!model->isUIPreviewMode() && !model->hasRequestedUIPreview())
        model->dictation()->activateShortcut(
            [model] {
                return model && model->phase() == MeetingPhase::setup
                    && model->setupExperience() == SetupExperience::dictation;
            },
            [model]() -> QCoro::Task<void> {
                if (!model)
                    co_return;
                auto starting = model->startSession();
                co_await starting;
            });

    // Set before the check starts, so that a second appearance during the check starts no other.
    if (!m_updates->hasCheckedOnLaunch()) {
        m_updates->setHasCheckedOnLaunch(true);
        QPointer<ApplicationUpdateManager> updates = m_updates;
        m_updateCheck.start([updates](CancelToken) -> QCoro::Task<void> {
            if (!updates)
                co_return;
            auto checking = updates->check(ApplicationUpdateManager::Trigger::automatic);
            co_await checking;
        });
    }
}

void ContentViewTasks::disappear()
{
    if (!m_isShown)
        return;
    m_isShown = false;
    m_bootstrap.cancel();
    m_updateCheck.cancel();
    if (m_model)
        m_model->handleContentViewDisappear();
}

} // namespace tavik
