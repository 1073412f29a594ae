#pragma once

#include "app/settings/AppSettingsTab.h"
#include "app/settings/BackendSettings.h"

#include <QObject>
#include <QtQml/qqml.h>

namespace tavik {

// Makes the settings store and its tab enumeration known to the views without changing the class itself.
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

} // namespace tavik
