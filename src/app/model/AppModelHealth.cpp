// The change of connection, which also checks the dictation service, and what the local runtime
// asks of the model.
#include "app/model/AppModel.h"
#include "app/model/AppModelError.h"

#include "core/util/LogCategories.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tavik {

class AppModel::RuntimeHost final : public LocalRuntimeHost {
public:
    explicit RuntimeHost(AppModel &model) : m(model) {}

    QCoro::Task<void> useLocalRuntime() override { return m.useLocalRuntime(); }
    QCoro::Task<void> localRuntimeDidStop() override { return m.localRuntimeDidStop(); }

private:
    AppModel &m;
};

std::unique_ptr<LocalRuntimeHost> AppModel::makeRuntimeHost()
{
    return std::make_unique<RuntimeHost>(*this);
}

QString AppModel::serverAddressForLog() const
{
    return m_settings.serverAddressForLog();
}

QCoro::Task<void> AppModel::connectionSettingsDidChange()
{
    if (!canEditConnectionSettings()) {
        qCCritical(lcApp).noquote() << u"backend settings refresh rejected phase=%1"_s.arg(phaseRawValue());
        // After a meeting the review is open: the way to a switch is back to the start screen.
        m_notices->raise(UserNotice::persistentError(
            m_state.phase() == MeetingPhase::review ? u"回到开始页后才能切换后端"_s : u"会议进行中不能切换后端连接"_s));
        co_return;
    }
    m_health->forgetConnection();
    QPointer<AppModel> self(this);
    // Both checks start before either is awaited, so they run side by side.
    auto health = m_health->checkChangedConnection();
    auto dictation = m_dictation->checkServiceHealth();
    co_await health;
    co_await dictation;
    if (!self)
        co_return;
    m_health->startPrewarmLoop();
}

QCoro::Task<void> AppModel::storedKeyDidLoad()
{
    // A meeting keeps the client it started with, and the start screen checks the backend again
    // when it is back; a dictation's start screen has its prewarm loop, which takes the key.
    if (!canEditConnectionSettings()) {
        qCInfo(lcApp).noquote() << u"backend key read; connection checked again on the start screen phase=%1"_s.arg(
            phaseRawValue());
        co_return;
    }
    auto change = connectionSettingsDidChange();
    co_await change;
}

QCoro::Task<void> AppModel::localRuntimeDidStop()
{
    if (canEditConnectionSettings()) {
        auto change = connectionSettingsDidChange();
        co_await change;
        co_return;
    }
    auto check = m_health->check();
    co_await check;
}

QCoro::Task<void> AppModel::useLocalRuntime()
{
    m_settings.useLocalMLX();
    QPointer<AppModel> self(this);
    auto change = connectionSettingsDidChange();
    co_await change;
    if (!self)
        co_return;
    if (m_health->state().kind() == BackendState::Kind::unavailable)
        throw AppModelError::localConnectionCheckFailed(m_health->state().message());
}

std::shared_ptr<MeetingBackendClient> AppModel::requireClient() const
{
    return m_health->requireClient();
}

} // namespace tavik
