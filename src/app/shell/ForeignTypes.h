#pragma once

#include "app/settings/AppSettingsTab.h"
#include "app/settings/BackendSettings.h"
#include "app/settings/SettingsPolicy.h"

#include <QObject>
#include <QtQml/qqml.h>

namespace tavik {

// Makes the settings store, its tab enumeration and the connection's status row known to the views
// without changing the types themselves.
struct BackendSettingsForeign {
    Q_GADGET
    QML_FOREIGN(tavik::BackendSettings)
    QML_NAMED_ELEMENT(BackendSettings)
    QML_UNCREATABLE("created once by main()")
};

struct AppSettingsTabsForeign {
    Q_GADGET
    QML_FOREIGN(tavik::AppSettingsTabs)
    QML_ANONYMOUS
};

struct ConnectionStatusForeign {
    Q_GADGET
    QML_FOREIGN(tavik::SettingsPolicy::ConnectionStatus)
    QML_VALUE_TYPE(connectionStatus)
};

} // namespace tavik
