#pragma once

#include "app/demo/UIPreviewDirector.h"
#include "app/model/AppModel.h"

namespace tavik {

// What tests reach inside the model: the demo's steps and the start screen's background work.
class AppModelTestAccess {
public:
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
