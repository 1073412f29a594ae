#include "app/setup/CaptureAppPickerFilter.h"

#include "app/setup/CaptureAppPickerPolicy.h"

using namespace Qt::StringLiterals;

namespace tavik {

CaptureAppPickerFilter::CaptureAppPickerFilter(QObject *parent) : QObject(parent) {}

void CaptureAppPickerFilter::setApps(const QVariantList &apps)
{
    m_appsVariant = apps;
    m_apps.clear();
    m_apps.reserve(apps.size());
    for (const QVariant &entry : apps) {
        const QVariantMap map = entry.toMap();
        CaptureApp app;
        app.id = map.value(u"id"_s).toInt();
        app.name = map.value(u"name"_s).toString();
        app.bundleID = map.value(u"bundleID"_s).toString();
        app.category = CaptureApplicationCategories::fromRawValue(map.value(u"category"_s).toString())
                           .value_or(CaptureApplicationCategory::other);
        m_apps.push_back(std::move(app));
    }
    changed();
}

void CaptureAppPickerFilter::setSelectedAppID(const QVariant &id)
{
    m_selectedAppID = id;
    changed();
}

void CaptureAppPickerFilter::setSearchText(const QString &text)
{
    if (m_searchText == text)
        return;
    m_searchText = text;
    changed();
}

void CaptureAppPickerFilter::setShowsSystemProcesses(bool shows)
{
    if (m_showsSystemProcesses == shows)
        return;
    m_showsSystemProcesses = shows;
    changed();
}

void CaptureAppPickerFilter::setRefreshing(bool refreshing)
{
    if (m_isRefreshing == refreshing)
        return;
    m_isRefreshing = refreshing;
    changed();
}

void CaptureAppPickerFilter::changed()
{
    Q_EMIT inputChanged();
    Q_EMIT resultsChanged();
}

std::optional<qint32> CaptureAppPickerFilter::selectedID() const
{
    bool ok = false;
    const qint32 id = m_selectedAppID.toInt(&ok);
    return m_selectedAppID.isValid() && !m_selectedAppID.isNull() && ok ? std::optional<qint32>(id) : std::nullopt;
}

QVariantMap CaptureAppPickerFilter::row(const CaptureApp &app) const
{
    return {{u"id"_s, app.id},
            {u"name"_s, app.name},
            {u"bundleID"_s, app.bundleID},
            {u"category"_s, CaptureApplicationCategories::rawValue(app.category)},
            {u"detailText"_s, CaptureAppPickerPolicy::detailText(app)},
            {u"isSelected"_s, selectedID() == app.id}};
}

QVariantList CaptureAppPickerFilter::rows(CaptureApplicationCategory category) const
{
    QVariantList list;
    for (const CaptureApp &app : CaptureAppPickerPolicy::matchingApps(m_apps, category, m_searchText))
        list.append(row(app));
    return list;
}

QVariantList CaptureAppPickerFilter::system() const
{
    return m_showsSystemProcesses ? rows(CaptureApplicationCategory::system) : QVariantList();
}

int CaptureAppPickerFilter::systemMatchCount() const
{
    return int(CaptureAppPickerPolicy::matchingApps(m_apps, CaptureApplicationCategory::system, m_searchText).size());
}

QString CaptureAppPickerFilter::results() const
{
    using Results = CaptureAppPickerPolicy::Results;
    switch (CaptureAppPickerPolicy::results(m_apps, m_searchText, m_showsSystemProcesses, m_isRefreshing)) {
    case Results::searching:
        return u"searching"_s;
    case Results::list:
        return u"list"_s;
    case Results::onlySystem:
        return u"onlySystem"_s;
    case Results::nothingFound:
        break;
    }
    return u"nothingFound"_s;
}

QString CaptureAppPickerFilter::nothingFoundMessage() const
{
    return CaptureAppPickerPolicy::nothingFoundMessage(m_searchText);
}

QVariant CaptureAppPickerFilter::selectedApp() const
{
    const std::optional<CaptureApp> app = CaptureAppPickerPolicy::selectedApp(m_apps, selectedID());
    return app ? QVariant(row(*app)) : QVariant();
}

} // namespace tavik
