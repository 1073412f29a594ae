/*
 * Serves a list of applications and one optional chosen identifier to QML through Qt's item-model
 * interface. Replacing the list resets the model, while a new choice sends dataChanged for the
 * rows involved. The choice is stored apart from the rows, so it outlasts a replacement of the
 * list and may name an application that is not in it.
 */
#include "app/setup/CaptureAppListModel.h"

#include "app/setup/CaptureAppPickerPolicy.h"

#include <utility>

namespace tavik {

CaptureAppListModel::CaptureAppListModel(QObject *parent) : QAbstractListModel(parent) {}

void CaptureAppListModel::setApps(std::vector<CaptureApp> apps)
{
    // A refresh that found the same applications keeps the rows the views show.
    if (apps == m_apps)
        return;
    // Compared before the move below replaces the old list; two applications replaced by two
    // others reset the model without countChanged.
    const bool countChanges = apps.size() != m_apps.size();
    beginResetModel();
    m_apps = std::move(apps);
    endResetModel();
    if (countChanges)
        Q_EMIT countChanged();
}

void CaptureAppListModel::setSelectedID(std::optional<qint32> id)
{
    if (id == m_selectedID)
        return;
    const std::optional<qint32> previous = std::exchange(m_selectedID, id);
    // An empty optional equals no identifier. With rows 10, 20 and 30, going from 10 to 20 signals
    // the first two; going from none to 20 signals the second alone.
    for (std::size_t row = 0; row < m_apps.size(); ++row) {
        const qint32 appID = m_apps[row].id;
        if (appID == previous || appID == m_selectedID) {
            const QModelIndex at = index(int(row));
            Q_EMIT dataChanged(at, at, {IsSelectedRole});
        }
    }
}

int CaptureAppListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant CaptureAppListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const CaptureApp &app = m_apps[std::size_t(index.row())];
    switch (role) {
    case IdRole:
        return app.id;
    case NameRole:
        return app.name;
    case BundleIDRole:
        return app.bundleID;
    case CategoryRole:
        return app.categoryName();
    case DetailTextRole:
        return CaptureAppPickerPolicy::detailText(app);
    case IsSelectedRole:
        return m_selectedID == app.id;
    case AppRole:
        return QVariant::fromValue(app);
    default:
        return {};
    }
}

QHash<int, QByteArray> CaptureAppListModel::roleNames() const
{
    return {{IdRole, "id"},
            {NameRole, "name"},
            {BundleIDRole, "bundleID"},
            {CategoryRole, "category"},
            {DetailTextRole, "detailText"},
            {IsSelectedRole, "isSelected"},
            {AppRole, "app"}};
}

} // namespace tavik
