#pragma once

#include <QObject>

namespace tavik {

// The settings window's tabs, in their order.
class AppSettingsTabs {
    Q_GADGET
public:
    enum class Tab { connection, captions, dictation, feedback, updates, uninstall };
    Q_ENUM(Tab)
};

using AppSettingsTab = AppSettingsTabs::Tab;

} // namespace tavik
