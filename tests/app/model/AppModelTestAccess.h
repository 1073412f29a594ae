#pragma once

#include "app/model/AppModel.h"

namespace tavik {

// The raw stores of fields that views change only through guarded operations, for tests that
// need a state those operations would refuse to reach.
class AppModelTestAccess {
public:
    static void setSessionMode(AppModel &model, MeetingExperienceMode mode) { model.storeSessionMode(mode); }
    static void setSetupExperience(AppModel &model, SetupExperience experience)
    {
        model.storeSetupExperience(experience);
    }
    static void setMicrophoneMuted(AppModel &model, bool muted) { model.storeMicrophoneMuted(muted); }
    static void setLiveWindowPinned(AppModel &model, bool pinned) { model.storeLiveWindowPinned(pinned); }
    static void setLiveToolbarVisible(AppModel &model, bool visible) { model.storeLiveToolbarVisible(visible); }
    static void setSessionBackgroundOpacity(AppModel &model, double opacity)
    {
        model.storeSessionBackgroundOpacity(opacity);
    }
    static void setClient(AppModel &model, std::shared_ptr<MeetingBackendClient> client)
    {
        model.m_client = std::move(client);
    }
    static void setSessionAutoScrollsMeetingHistory(AppModel &model, bool scrolls)
    {
        model.storeSessionAutoScrollsMeetingHistory(scrolls);
    }
    static void setSourceLang(AppModel &model, QString lang) { model.m_sourceLang = std::move(lang); }
    static void setRecorder(AppModel &model, std::unique_ptr<MeetingAudioRecorder> recorder)
    {
        model.m_meeting.recorder = std::move(recorder);
    }
};

} // namespace tavik
