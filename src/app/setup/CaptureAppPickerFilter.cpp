/*
 * Splits a source list into three category sections for a picker and derives the states and texts
 * shown with them. A changed input or a signal from the source leads to refresh, which refills the
 * sections, marks the selection and announces the results. The section models live as long as the
 * filter and only their rows change, whereas the derived values are computed from the source at
 * each read.
 */
#include "app/setup/CaptureAppPickerFilter.h"

#include "app/setup/CaptureAppPickerPolicy.h"

using namespace Qt::StringLiterals;

namespace tavik {

CaptureAppPickerFilter::CaptureAppPickerFilter(QObject *parent)
    : QObject(parent), m_recommended(this), m_other(this), m_system(this)
{
}

void CaptureAppPickerFilter::setApps(CaptureAppListModel *apps)
{
    if (m_source == apps)
        return;
    // Cuts the connections from the old source to this object, so its later changes no longer
    // refresh the sections.
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = apps;
    if (apps) {
        connect(apps, &QAbstractItemModel::modelReset, this, &CaptureAppPickerFilter::refresh);
        connect(apps, &QAbstractItemModel::rowsInserted, this, &CaptureAppPickerFilter::refresh);
        connect(apps, &QAbstractItemModel::rowsRemoved, this, &CaptureAppPickerFilter::refresh);
        connect(apps, &QAbstractItemModel::dataChanged, this, &CaptureAppPickerFilter::refresh);
        // QObject clears its QPointers before it emits destroyed, so this refresh sees a null
        // source and empties the sections.
        connect(apps, &QObject::destroyed, this, &CaptureAppPickerFilter::refresh);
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
    // Goes out before the sections are rebuilt, so a handler that reads them directly still finds
    // the former rows; resultsChanged marks the finished state.
    Q_EMIT inputChanged();
    refresh();
}

void CaptureAppPickerFilter::refresh()
{
    using Category = CaptureApplicationCategory;
    const std::vector<CaptureApp> &apps = sourceApps();
    const std::optional<qint32> selected = selectedID();
    m_recommended.setApps(CaptureAppPickerPolicy::matchingApps(apps, Category::recommended, m_searchText));
    m_other.setApps(CaptureAppPickerPolicy::matchingApps(apps, Category::other, m_searchText));
    m_system.setApps(m_showsSystemProcesses ? CaptureAppPickerPolicy::matchingApps(apps, Category::system, m_searchText)
                                            : std::vector<CaptureApp>());
    // An identifier that a section does not hold is stored there too, but marks no row.
    for (CaptureAppListModel *section : {&m_recommended, &m_other, &m_system})
        section->setSelectedID(selected);
    Q_EMIT resultsChanged();
}

const std::vector<CaptureApp> &CaptureAppPickerFilter::sourceApps() const
{
    // The function returns a reference, so the case without a source needs an empty vector that
    // outlives the call.
    static const std::vector<CaptureApp> none;
    return m_source ? m_source->apps() : none;
}

std::optional<qint32> CaptureAppPickerFilter::selectedID() const
{
    bool ok = false;
    // A null value, or text such as "abc" that does not convert to a number, counts as no
    // selection.
    const qint32 id = m_selectedAppID.toInt(&ok);
    return m_selectedAppID.isValid() && !m_selectedAppID.isNull() && ok ? std::optional<qint32>(id) : std::nullopt;
}

int CaptureAppPickerFilter::systemMatchCount() const
{
    // Counted whether or not the system section is shown, so the number is available while that
    // section is empty.
    return int(
        CaptureAppPickerPolicy::matchingApps(sourceApps(), CaptureApplicationCategory::system, m_searchText).size());
}

QString CaptureAppPickerFilter::results() const
{
    using Results = CaptureAppPickerPolicy::Results;
    switch (CaptureAppPickerPolicy::results(sourceApps(), m_searchText, m_showsSystemProcesses, m_isRefreshing)) {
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
    const std::optional<CaptureApp> app = CaptureAppPickerPolicy::selectedApp(sourceApps(), selectedID());
    return app ? QVariant::fromValue(*app) : QVariant();
}

} // namespace tavik
