/*
 * Serves a list of maps to the views as a flat list model and announces each new list as narrowly
 * as it can: a reset when the number of rows differs, otherwise dataChanged for the rows that
 * differ. A role's number is its position in m_roles plus Qt::UserRole, and setRows(), data() and
 * roleNames() all depend on that mapping.
 */
#include "app/settings/LocalModelRows.h"

namespace tavik {

LocalModelRows::LocalModelRows(QList<QByteArray> roles, QObject *parent)
    : QAbstractListModel(parent), m_roles(std::move(roles))
{
}

void LocalModelRows::setRows(QList<QVariantMap> rows)
{
    if (rows.size() != m_rows.size()) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        return;
    }
    for (qsizetype row = 0; row < rows.size(); ++row) {
        QList<int> changed;
        // Only keys named in m_roles are compared: a difference under another key neither signals
        // nor replaces the stored row.
        for (qsizetype role = 0; role < m_roles.size(); ++role) {
            const QString key = QString::fromLatin1(m_roles.at(role));
            if (rows.at(row).value(key) != m_rows.at(row).value(key))
                changed << Qt::UserRole + int(role);
        }
        if (changed.isEmpty())
            continue;
        // Stored before the signal, because views read data() while handling it.
        m_rows[row] = std::move(rows[row]);
        const QModelIndex at = index(int(row));
        Q_EMIT dataChanged(at, at, changed);
    }
}

int LocalModelRows::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant LocalModelRows::data(const QModelIndex &index, int role) const
{
    const int key = role - Qt::UserRole;
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || key < 0
        || key >= m_roles.size())
        return {};
    return m_rows.at(index.row()).value(QString::fromLatin1(m_roles.at(key)));
}

QHash<int, QByteArray> LocalModelRows::roleNames() const
{
    QHash<int, QByteArray> names;
    for (qsizetype role = 0; role < m_roles.size(); ++role)
        names.insert(Qt::UserRole + int(role), m_roles.at(role));
    return names;
}

} // namespace tavik
