#include "app/live/SettingsWindowBridge.h"

#include "app/settings/BackendSettings.h"

#include <QGuiApplication>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace tavik {

SettingsWindowBridgeError SettingsWindowBridgeError::unavailable()
{
    return SettingsWindowBridgeError(u"无法打开设置窗口"_s);
}

void SettingsWindowBridge::open(AppSettingsTab tab, BackendSettings &settings)
{
    // First and always: an open window switches tabs, one that opens later shows this tab.
    settings.setSelectedTab(tab);
    // The root view owns the one settings window; it is found by name, as a menu command would.
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->objectName() != "settings"_L1)
            continue;
        if (QMetaObject::invokeMethod(window, "open"))
            return;
    }
    throw SettingsWindowBridgeError::unavailable();
}

} // namespace tavik
