/*
 * Keeps the caption text colour in step with three numbers in an INI file and offers it to QML as
 * a singleton. Reading is tolerant: a missing or unreadable component counts as full, and one out
 * of range is clamped. Writing goes to the file first and then through reload(), the one place
 * that changes the held colour and notifies. setInstance() has to run before QML first asks for
 * the singleton, or create() builds a separate one on the default path.
 */
#include "LiveCaptionAppearance.h"

#include "app/settings/BackendSettings.h"
#include "core/util/LogCategories.h"

#include <QJSEngine>
#include <QPointer>
#include <QSettings>

#include <algorithm>
#include <array>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

constexpr std::array colorKeys{LiveCaptionAppearance::redKey, LiveCaptionAppearance::greenKey,
                               LiveCaptionAppearance::blueKey};

// A stored component as a number. The INI format keeps numbers as text, so text that reads as a
// number in the C locale counts as one.
std::optional<double> storedNumber(const QVariant &value)
{
    if (!value.isValid())
        return std::nullopt;
    bool ok = false;
    const double number = value.toString().toDouble(&ok);
    return ok ? std::optional(number) : std::nullopt;
}

// What a view draws for a component: in 0…1, white for anything that is not a finite number.
double componentForDisplay(const QSettings &store, QLatin1StringView key)
{
    const std::optional<double> number = storedNumber(store.value(key));
    if (!number || !std::isfinite(*number))
        return 1.0;
    // A stored 1.7 is drawn as 1.0 and -0.2 as 0.0. The finite test has to come first, because
    // std::clamp passes NaN through.
    return std::clamp(*number, 0.0, 1.0);
}

void migrateStoredValue(QSettings &store, QLatin1StringView key, double minimum, double maximum)
{
    const std::optional<double> value = storedNumber(store.value(key));
    // Text and non-finite numbers are left as they are; the views read them as white.
    if (!value || !std::isfinite(*value))
        return;
    const double clamped = std::min(std::max(*value, minimum), maximum);
    // Only a value that was out of range is written back: 1.4 becomes 1, while 0.5 leaves the
    // store untouched.
    if (clamped == *value)
        return;
    store.setValue(key, clamped);
    qCCritical(lcLiveAppearance).noquote()
        << QString::asprintf("migrated live caption preference key=%s old=%f new=%f", key.data(), *value, clamped);
}

// A QPointer goes null when the object is destroyed, so create() does not return a dangling
// instance.
QPointer<LiveCaptionAppearance> s_captionAppearance;

} // namespace

LiveCaptionAppearance::LiveCaptionAppearance(const QString &storePath, QObject *parent)
    : QObject(parent), m_storePath(storePath)
{
    reload();
}

LiveCaptionAppearance *LiveCaptionAppearance::create(QQmlEngine *, QJSEngine *)
{
    if (!s_captionAppearance)
        return new LiveCaptionAppearance(BackendSettings::defaultPreferencesPath());
    // Without this the QML engine would take ownership of the singleton and delete an object that
    // C++ code owns. The fallback instance above has no parent and is left to the engine.
    QJSEngine::setObjectOwnership(s_captionAppearance, QJSEngine::CppOwnership);
    return s_captionAppearance;
}

void LiveCaptionAppearance::setInstance(LiveCaptionAppearance *instance)
{
    s_captionAppearance = instance;
}

void LiveCaptionAppearance::prepareForLaunch(const QString &preferencesPath)
{
    QSettings store(preferencesPath, QSettings::IniFormat);
    for (const QLatin1StringView key : colorKeys)
        migrateStoredValue(store, key, 0, 1);
    store.sync();
    qCInfo(lcLiveAppearance).noquote() << "live caption persistent text appearance prepared";
}

void LiveCaptionAppearance::reload()
{
    const QSettings store(m_storePath, QSettings::IniFormat);
    const QColor color = QColor::fromRgbF(float(componentForDisplay(store, redKey)),
                                          float(componentForDisplay(store, greenKey)),
                                          float(componentForDisplay(store, blueKey)));
    // An unchanged colour emits nothing, so reloading after an unrelated settings change does not
    // disturb the views.
    if (color == m_textColor)
        return;
    m_textColor = color;
    Q_EMIT textColorChanged();
}

void LiveCaptionAppearance::setTextColor(const QColor &color)
{
    if (!color.isValid())
        return;
    const QColor rgb = color.toRgb();
    QSettings store(m_storePath, QSettings::IniFormat);
    store.setValue(redKey, rgb.redF());
    store.setValue(greenKey, rgb.greenF());
    store.setValue(blueKey, rgb.blueF());
    store.sync();
    qCInfo(lcLiveAppearance).noquote() << QString::asprintf(
        "live caption text color changed red=%.3f green=%.3f blue=%.3f", rgb.redF(), rgb.greenF(), rgb.blueF());
    // Reading back what was just stored sends the new colour through the same clamping and
    // comparison as any other load.
    reload();
}

} // namespace tavik
