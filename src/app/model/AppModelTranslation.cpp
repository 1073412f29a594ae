// What the translation retry (TranslationRetry) reads of the meeting and asks of the model.
#include "app/model/AppModel.h"

namespace tavik {

class AppModel::TranslationHost final : public TranslationRetryHost {
public:
    explicit TranslationHost(AppModel &model) : m(model) {}

    bool offersTranslationRetry() const override
    {
        return m.m_state.phase() == MeetingPhase::live
            && m.m_liveControls->sessionMode() == MeetingExperienceMode::meeting;
    }
    void takeRetriedSegment(const Segment &answered) override { m.upsert(answered); }

private:
    AppModel &m;
};

std::unique_ptr<TranslationRetryHost> AppModel::makeTranslationHost()
{
    return std::make_unique<TranslationHost>(*this);
}

} // namespace tavik
