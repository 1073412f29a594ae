/*
 * Forwards the caption and update tabs' text requests from QML to the free functions of
 * SettingsPolicy, holding no state of its own, so the wording rules stay in one place.
 */
#include "app/settings/SettingsRules.h"

#include "app/settings/SettingsPolicy.h"
#include "core/backend/BackendConnectionConfiguration.h"

using namespace Qt::StringLiterals;

namespace tavik {

SettingsRules::SettingsRules(QObject *parent) : QObject(parent) {}

QString SettingsRules::apiKeyPrompt() const
{
    // Built from the same constant that defines the key's prefix, so the hint follows when that
    // prefix changes.
    return BackendConnectionConfiguration::apiKeyPrefix + u"…"_s;
}

QString SettingsRules::backgroundOpacityText(double opacity) const
{
    return SettingsPolicy::backgroundOpacityText(opacity);
}

QString SettingsRules::downloadPercentText(double progress) const
{
    return SettingsPolicy::downloadPercentText(progress);
}

QString SettingsRules::versionText(const QString &version, const QString &build) const
{
    return SettingsPolicy::versionText(version, build);
}

QString SettingsRules::byteCountText(qint64 downloaded, qint64 total) const
{
    return SettingsPolicy::byteCountText(downloaded, total);
}

} // namespace tavik
