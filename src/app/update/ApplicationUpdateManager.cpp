#include "app/update/ApplicationUpdateManager.h"

#include "core/util/LogCategories.h"

#include <QJSEngine>
#include <QPointer>
#include <QSettings>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {
QPointer<ApplicationUpdateManager> s_instance;
} // namespace

ApplicationUpdateManager::ApplicationUpdateManager(QString preferencesPath, QObject *parent)
    : QObject(parent), m_preferencesPath(std::move(preferencesPath)), m_statusText(u"尚未检查更新"_s)
{
}

ApplicationUpdateManager::~ApplicationUpdateManager() = default;

ApplicationUpdateManager *ApplicationUpdateManager::create(QQmlEngine *, QJSEngine *)
{
    Q_ASSERT(s_instance);
    QJSEngine::setObjectOwnership(s_instance, QJSEngine::CppOwnership);
    return s_instance;
}

void ApplicationUpdateManager::setInstance(ApplicationUpdateManager *instance)
{
    s_instance = instance;
}

QCoro::Task<void> ApplicationUpdateManager::check(Trigger trigger)
{
    // No update service is part of this build: there is nothing to fetch, and saying "failed"
    // at every launch would be wrong.
    qCInfo(lcApplicationUpdate).noquote()
        << u"update check skipped trigger=%1 reason=no-update-service"_s.arg(
               trigger == Trigger::automatic ? u"automatic"_s : u"manual"_s);
    co_return;
}

void ApplicationUpdateManager::requestInstall(const ApplicationUpdateManifest &manifest, const QString &source)
{
    qCInfo(lcApplicationUpdate).noquote()
        << u"update install clicked source=%1 version=%2 build=%3"_s.arg(source, manifest.version, manifest.build);
}

void ApplicationUpdateManager::ignoreAvailableUpdate()
{
    if (!m_availableUpdate)
        return;
    const ApplicationUpdateManifest ignored = *m_availableUpdate;
    QSettings(m_preferencesPath, QSettings::IniFormat)
        .setValue(u"application-update.ignored-update-id"_s, ignored.identity());
    m_availableUpdate.reset();
    setPresentedUpdate(std::nullopt);
    setStatusText(u"已忽略版本 "_s + ignored.version);
}

void ApplicationUpdateManager::setPresentedUpdate(std::optional<ApplicationUpdateManifest> update)
{
    m_presentedUpdate = std::move(update);
    Q_EMIT presentedUpdateChanged();
}

void ApplicationUpdateManager::setErrorMessage(std::optional<QString> message)
{
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

void ApplicationUpdateManager::setDownloading(bool downloading)
{
    m_isDownloading = downloading;
    Q_EMIT isDownloadingChanged();
}

void ApplicationUpdateManager::setStatusText(const QString &text)
{
    m_statusText = text;
    Q_EMIT statusTextChanged();
}

} // namespace tavik
