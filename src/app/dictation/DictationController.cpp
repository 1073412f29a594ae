#include "app/dictation/DictationController.h"

#include "core/util/LogCategories.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tavik {

DictationController::DictationController(BackendSettings &settings, QObject *parent)
    : QObject(parent), m_settings(settings), m_shortcutLabel(u"未设置"_s)
{
}

DictationController::~DictationController() = default;

bool DictationController::isActive() const
{
    return false;
}

QCoro::Task<void> DictationController::start(QString deviceID)
{
    qCInfo(lcDictation).noquote() << u"dictation start requested device=%1 result=unavailable"_s.arg(deviceID);
    co_return;
}

void DictationController::activateShortcut(Availability isAvailable, StartHandler onStart)
{
    m_isAvailable = std::move(isAvailable);
    m_onStart = std::move(onStart);
}

QCoro::Task<void> DictationController::handleShortcutPress()
{
    if (!m_onStart || !m_isAvailable || !m_isAvailable()) {
        qCInfo(lcDictation).noquote() << "dictation shortcut ignored: not available";
        co_return;
    }
    if (m_startPending)
        co_return;
    m_startPending = true;
    QPointer<DictationController> self(this);
    // Copied: shutdown() may clear the handler while the start runs.
    auto onStart = m_onStart;
    auto starting = onStart();
    try {
        co_await starting;
    } catch (...) {
        if (self)
            m_startPending = false;
        throw;
    }
    if (self)
        m_startPending = false;
}

void DictationController::shutdown()
{
    m_isAvailable = {};
    m_onStart = {};
}

void DictationController::setServiceState(ServiceState state, QString message)
{
    m_serviceState = state;
    m_serviceStateMessage = state == ServiceState::unavailable ? std::move(message) : QString();
    Q_EMIT serviceStateChanged();
}

QCoro::Task<void> DictationController::checkServiceHealth()
{
    // The dictation service client arrives with the dictation work; until then the check says
    // plainly that there is no service, rather than leaving the start screen checking forever.
    setServiceState(ServiceState::unavailable, u"此版本尚未接入听写服务"_s);
    co_return;
}

} // namespace tavik
