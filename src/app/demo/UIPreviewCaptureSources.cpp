/*
 * Stands in for the microphone and application capture with replayed sample levels, and gathers
 * the demo's parts for a launch. Each source hands its level callback to a replay, whose timer
 * delivers the list one value per tick until it ends or is stopped. The chunk and error callbacks
 * are not kept, so meters move but no audio is produced.
 */
#include "app/demo/UIPreviewCaptureSources.h"

#include "app/capture/SystemAudioCaptureError.h"
#include "app/demo/UIPreviewBackendClient.h"
#include "app/demo/UIPreviewDirector.h"
#include "app/demo/UIPreviewFiles.h"
#include "app/demo/UIPreviewFixtures.h"

#include <algorithm>

namespace tavik {

UIPreviewLevelReplay::UIPreviewLevelReplay(QList<float> levels) : m_levels(std::move(levels))
{
    // Armed again after each level, so that a late tick never brings the next one closer.
    m_timer.setSingleShot(true);
    m_timer.setInterval(tick);
    // The timer is its own context object, so the connection ends with it; the lambda uses this
    // object's members and needs it to stay at its address.
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
        // At the end of the list the timer is not armed again, so the replay stays quiet until
        // start() rewinds it.
        if (m_next >= m_levels.size())
            return;
        const float level = m_levels.at(m_next++);
        // A silenced level is still used up, so the replay keeps its pace: after three silent
        // ticks the next level delivered is the fourth.
        if (!m_silenced && m_onLevel)
            m_onLevel(level);
        m_timer.start();
    });
}

void UIPreviewLevelReplay::start(std::function<void(float)> onLevel)
{
    m_onLevel = std::move(onLevel);
    // A second start plays from the first level again, which arrives one tick after this call.
    m_next = 0;
    m_timer.start();
}

void UIPreviewLevelReplay::stop()
{
    m_timer.stop();
    m_onLevel = nullptr;
}

UIPreviewMicCaptureSource::UIPreviewMicCaptureSource() : m_levels(UIPreviewFixtures::micLevelHistory()) {}

QCoro::Task<bool> UIPreviewMicCaptureSource::requestAccess()
{
    co_return true;
}

std::vector<MicDevice> UIPreviewMicCaptureSource::inputDevices()
{
    return {UIPreviewFixtures::microphone()};
}

void UIPreviewMicCaptureSource::start(const QString &, qint64, LevelCallback onLevel, ChunkCallback, ErrorCallback,
                                      bool startMuted, SoundServerCallback)
{
    // Starting muted withholds the levels but lets the replay run on.
    m_levels.setSilenced(startMuted);
    m_levels.start(std::move(onLevel));
}

std::optional<AudioChunk> UIPreviewMicCaptureSource::stop(bool)
{
    m_levels.stop();
    return std::nullopt;
}

UIPreviewSystemCaptureSource::UIPreviewSystemCaptureSource(UIPreviewStage stage)
    : m_apps(UIPreviewFixtures::stageCaptureApps(stage)), m_levels(UIPreviewFixtures::systemLevelHistory())
{
}

QCoro::Task<std::vector<CaptureApp>> UIPreviewSystemCaptureSource::apps()
{
    co_return std::vector<CaptureApp>(m_apps);
}

QCoro::Task<CaptureApp> UIPreviewSystemCaptureSource::start(qint32 appID, qint64, LevelCallback onLevel, ChunkCallback,
                                                            SignalTransitionCallback, ErrorCallback,
                                                            SoundServerCallback)
{
    const auto app = std::find_if(m_apps.cbegin(), m_apps.cend(),
                                  [appID](const CaptureApp &candidate) { return candidate.id == appID; });
    // Refused before the replay starts, so a failed start leaves no timer running.
    if (app == m_apps.cend())
        throw SystemAudioCaptureError::appNotFound();
    m_levels.start(std::move(onLevel));
    co_return CaptureApp(*app);
}

QCoro::Task<std::optional<AudioChunk>> UIPreviewSystemCaptureSource::stop(bool)
{
    m_levels.stop();
    co_return std::nullopt;
}

// The same stage goes to the capture source and the backend client, so the apps offered fit the
// transcript shown. The clock is held on by reference and must outlive the returned options and
// the clients made from them.
LaunchSeams uiPreviewLaunchSeams(UIPreviewStage stage, UIPreviewDirector **director, Clock &clock)
{
    LaunchSeams options;
    options.watchApplications = false;
    options.microphone = std::make_unique<UIPreviewMicCaptureSource>();
    options.application = std::make_unique<UIPreviewSystemCaptureSource>(stage);
    options.backendClients = UIPreviewBackendClient::factory(stage, clock);
    options.connection = &UIPreviewBackendClient::connection();
    options.saveDialog = std::make_unique<UIPreviewSaveFileDialog>();
    options.uiPreview = UIPreviewDirector::factory(director);
    return options;
}

} // namespace tavik
