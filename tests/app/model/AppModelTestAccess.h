#pragma once

#include "app/demo/UIPreviewDirector.h"
#include "app/model/AppModel.h"

namespace tavik {

// What tests reach inside the model: the meeting's channels and the demo's steps.
class AppModelTestAccess {
public:
    // What the meeting's channels hand the model: segments and previews as they arrive.
    static MeetingTransportDelegate &transport(AppModel &model) { return *model.m_transportHost; }
    // One demo step of 3 s: false when cancelled or failed.
    static QCoro::Task<bool> waitForUIPreviewStep(AppModel &model, CancelToken token)
    {
        return dynamic_cast<UIPreviewDirector &>(*model.m_uiPreviewMode).waitForStep(token);
    }
    static bool hasUIPreviewAnimation(const AppModel &model)
    {
        return dynamic_cast<UIPreviewDirector &>(*model.m_uiPreviewMode).hasAnimation();
    }
    static QCoro::Task<void> restartSetupBackgroundWork(AppModel &model)
    {
        return model.restartSetupBackgroundWork(model.m_shutdown.token());
    }
};

} // namespace tavik
