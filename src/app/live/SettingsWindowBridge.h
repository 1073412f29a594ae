#pragma once

#include "app/settings/AppSettingsTab.h"
#include "core/util/Error.h"

namespace tavik {

class BackendSettings;

class SettingsWindowBridgeError : public Error {
public:
    // No settings window is there to answer.
    static SettingsWindowBridgeError unavailable();

private:
    using Error::Error;
};

// Opens the application's settings window on a tab, from any view. Main thread only.
namespace SettingsWindowBridge {

// Selects `tab` in `settings` and brings the settings window up; throws SettingsWindowBridgeError
// when the process has no settings window (the tab stays selected).
void open(AppSettingsTab tab, BackendSettings &settings);

} // namespace SettingsWindowBridge

} // namespace tavik
