// What the start screen's captures (SetupCaptures) read of the model and ask of it, and their
// fields published as the model's own.
#include "app/model/AppModel.h"

#include "app/capture/CapturePermissions.h"
#include "app/capture/PulseCaptureSources.h"

using namespace Qt::StringLiterals;

namespace tavik {

// Being nested in AppModel, it can reach the model's private state on behalf of the captures. It
// keeps a plain reference, so it must not outlive the model.
class AppModel::CapturesHost final : public SetupCapturesHost {
public:
    explicit CapturesHost(AppModel &model) : m(model) {}

    void reportCaptureFailure(const std::exception &error, const QString &context) override
    {
        m.report(error, context);
    }
    // The phase decides what a failure does: it is recorded during start-up, ends a live meeting
    // early with the reason in the message, and is dropped in the other phases.
    void meetingCaptureFailed(const QString &message) override
    {
        switch (m.m_state.phase()) {
        case MeetingPhase::starting:
            // Nothing is stopped here. The text and the flag marking it as a capture failure are
            // only left in m_meeting.
            m.m_meeting.captureStartupFailure = message;
            m.m_meeting.captureStartupFailureIsCapture = true;
            break;
        case MeetingPhase::live:
            m.runForcedFinish(u"音频采集失败，会议已提前结束："_s + message);
            break;
        case MeetingPhase::setup:
        case MeetingPhase::finishing:
        case MeetingPhase::review:
            break;
        }
    }

private:
    AppModel &m;
};

std::unique_ptr<SetupCapturesHost> AppModel::makeCapturesHost()
{
    return std::make_unique<CapturesHost>(*this);
}

// The host, health, dictation and notices are dereferenced here, so they must be built first.
// Sources supplied in the options are moved out and leave null pointers behind; where none is
// supplied, a Pulse source is created with the same permissions object that the captures receive.
std::unique_ptr<SetupCaptures> AppModel::makeCaptures(LaunchSeams &options)
{
    CapturePermissions &permissions = options.permissions ? *options.permissions : CapturePermissions::system();
    auto microphone = options.microphone
        ? std::move(options.microphone)
        : std::make_unique<PulseMicCaptureSource>(options.server, permissions, m_clock);
    auto application = options.application
        ? std::move(options.application)
        : std::make_unique<PulseSystemCaptureSource>(options.server, permissions, m_clock);
    auto captures = std::make_unique<SetupCaptures>(
        *m_capturesHost,
        SetupCapturesPeers{
            .meetingState = m_state, .health = *m_health, .dictation = *m_dictation, .notices = *m_notices},
        m_clock, permissions, std::move(microphone), std::move(application), options.server, options.watchApplications);
    return captures;
}

void AppModel::selectSystemApplication(const QVariant &appID)
{
    // Both an invalid and a null variant clear the selection, which covers undefined and null
    // coming from QML. A variant holding 4321 selects application 4321.
    m_captures->selectSystemApplication(appID.isValid() && !appID.isNull() ? std::optional<qint32>(appID.toInt())
                                                                           : std::nullopt);
}

} // namespace tavik
