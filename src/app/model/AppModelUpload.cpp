// What the meeting's capture intake (MeetingCaptureIntake) reads of the model.
#include "app/model/AppModel.h"

#include "app/model/AppModelError.h"

namespace tavik {

class AppModel::IntakeHost final : public MeetingCaptureIntakeHost {
public:
    explicit IntakeHost(AppModel &model) : m(model) {}

    void reportCaptureError(const QString &source, const QString &message) override
    {
        m.m_captures->reportCaptureError(source, message);
    }
    void resetCaptureLevels() override
    {
        m.m_captures->resetMicLevel();
        m.m_captures->resetSystemLevel();
        m.m_captures->endSoundServerWait();
    }
    std::exception_ptr captureFailure(const QString &reason) const override
    {
        return std::make_exception_ptr(AppModelError::captureFailed(reason));
    }

private:
    AppModel &m;
};

std::unique_ptr<MeetingCaptureIntakeHost> AppModel::makeIntakeHost()
{
    return std::make_unique<IntakeHost>(*this);
}

} // namespace tavik
