/*
 * Backs a read-only QML list of microphones with a stored QList. A listing that differs replaces
 * the whole list in one model reset, after which views read the rows through named roles.
 */
#include "app/setup/MicDeviceListModel.h"

namespace tavik {

MicDeviceListModel::MicDeviceListModel(QObject *parent) : QAbstractListModel(parent) {}

void MicDeviceListModel::setDevices(QList<MicDevice> devices)
{
    // A listing that found the same microphones keeps the open choice as it is.
    if (devices == m_devices)
        return;
    // Taken before the move; the signal follows endResetModel, so its handlers already read the
    // new count.
    const bool countChanges = devices.size() != m_devices.size();
    beginResetModel();
    m_devices = std::move(devices);
    endResetModel();
    if (countChanges)
        Q_EMIT countChanged();
}

int MicDeviceListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent has no rows beneath it.
    return parent.isValid() ? 0 : count();
}

QVariant MicDeviceListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const MicDevice &device = m_devices.at(index.row());
    switch (role) {
    case IdRole:
        return device.id;
    case NameRole:
        return device.name;
    case IsBuiltInRole:
        return device.isBuiltIn;
    default:
        return {};
    }
}

QHash<int, QByteArray> MicDeviceListModel::roleNames() const
{
    return {{IdRole, "id"}, {NameRole, "name"}, {IsBuiltInRole, "isBuiltIn"}};
}

} // namespace tavik
