#pragma once

#include "app/settings/AppSettingsTab.h"
#include "app/settings/BackendSettings.h"
#include "app/settings/LocalServicePolicy.h"
#include "app/settings/SettingsPolicy.h"

#include <QObject>
#include <QtQml/qqml.h>

namespace tavik {

// Makes the settings store, its tab enumeration, the connection's status row and the local
// runtime's section known to the views without changing the types themselves.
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

struct LocalServiceSectionForeign {
    Q_GADGET
    QML_FOREIGN(tavik::LocalServicePolicy::Section)
    QML_VALUE_TYPE(localService)
};

} // namespace tavik
