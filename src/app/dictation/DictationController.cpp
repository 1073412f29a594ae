#include "app/dictation/DictationController.h"

#include "app/demo/UIPreviewFixtures.h"

#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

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
    return m_phase == Phase::connecting || m_phase == Phase::recording || m_phase == Phase::processing;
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

QString DictationController::phaseName() const
{
    switch (m_phase) {
    case Phase::idle: return u"idle"_s;
    case Phase::connecting: return u"connecting"_s;
    case Phase::recording: return u"recording"_s;
    case Phase::processing: return u"processing"_s;
    case Phase::ready: return u"ready"_s;
    case Phase::failed: return u"failed"_s;
    }
    Q_UNREACHABLE();
    return {};
}

void DictationController::setShortcutLabel(QString label)
{
    m_shortcutLabel = std::move(label);
    Q_EMIT shortcutLabelChanged();
}

QList<qreal> DictationController::microphoneHistoryLevels() const
{
    const QList<float> &values = m_microphoneHistory.values();
    return QList<qreal>(values.begin(), values.end());
}

// The panels that show these samples come with the dictation panels; until then the samples are
// the controller's state alone.
void DictationController::configurePreview()
{
    m_raw = u"嗯，周三开会……不对，改成周五下午三点；会议名叫 GraphRAG v2，预算是 1,280 元。"_s;
    m_polished = u"周五下午三点开会，会议名叫 GraphRAG v2，预算是 1,280 元。"_s;
    m_phase = Phase::recording;
    Q_EMIT rawChanged();
    Q_EMIT polishedChanged();
    Q_EMIT phaseChanged();
    Q_EMIT isActiveChanged();
}

void DictationController::configureStatusPreview()
{
    m_phase = Phase::recording;
    m_raw = u"周五下午三点开会，会议名叫 GraphRAG v2"_s;
    m_polished = u"周五下午三点开会。"_s;
    // The demo's meter levels, then silence up to the panel's capacity.
    QList<float> levels = UIPreviewFixtures::micLevelHistory();
    levels.resize(microphoneHistoryCapacity, 0.0f);
    m_microphoneHistory = AudioLevelHistory(microphoneHistoryCapacity, levels);
    Q_EMIT phaseChanged();
    Q_EMIT rawChanged();
    Q_EMIT polishedChanged();
    Q_EMIT microphoneHistoryChanged();
    Q_EMIT isActiveChanged();
}

void DictationController::cancel()
{
    m_phase = Phase::idle;
    m_microphoneHistory = AudioLevelHistory(microphoneHistoryCapacity);
    Q_EMIT phaseChanged();
    Q_EMIT microphoneHistoryChanged();
    Q_EMIT isActiveChanged();
}

void DictationController::stopFromPanel()
{
    // Stopping a recording arrives with the dictation service.
    if (m_phase != Phase::recording)
        return;
    qCInfo(lcDictation).noquote() << "dictation stop requested from panel";
}

void DictationController::toggleStatusPanelPin()
{
    m_isStatusPanelPinned = !m_isStatusPanelPinned;
    Q_EMIT isStatusPanelPinnedChanged();
    qCInfo(lcDictation).noquote() << u"dictation status pin changed pinned=%1"_s.arg(boolText(m_isStatusPanelPinned));
}

} // namespace tavik
