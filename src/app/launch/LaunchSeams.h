#pragma once

#include "app/capture/MicCaptureSource.h"
#include "app/capture/SystemCaptureSource.h"
#include "app/export/SaveFileDialog.h"
#include "app/meeting/MeetingBackendClient.h"
#include "app/preview/UIPreviewMode.h"
#include "core/backend/BackendConnectionSource.h"

#include <QString>

#include <functional>
#include <memory>

namespace tavik {

class CapturePermissions;

// What a launch plugs into the view-model's seams: its captures and lists, backend clients and
// connection, save dialog and demo mode. Each empty field gets the product's own: the sound
// server's captures, TavikClient, the settings' connection, the desktop's dialog. Kept apart from
// the model so that a demo launch's fakes are put together without it.
struct LaunchSeams {
    QString server; // empty: the default sound server
    CapturePermissions *permissions = nullptr; // null: the system's; must outlive the model
    bool watchApplications = true; // follow applications coming and going
    std::unique_ptr<MicCaptureSource> microphone;
    std::unique_ptr<SystemCaptureSource> application;
    MeetingBackendClientFactory backendClients;
    const BackendConnectionSource *connection = nullptr; // null: the settings'; must outlive the model
    std::unique_ptr<SaveFileDialog> saveDialog; // empty: the desktop's
    UIPreviewModeFactory uiPreview; // empty: no demo mode
};

} // namespace tavik
