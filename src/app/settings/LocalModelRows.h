#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QVariantMap>

namespace tavik {

// The local section's model rows for the views, each row a map whose keys are the roles. Rows are
// replaced as a whole but published by difference: a row whose content is unchanged is not
// touched, a changed one reports only the roles that changed, so the views keep their delegates
// (an open picker stays open) while downloads report progress.
// Main thread only.
class LocalModelRows : public QAbstractListModel {
    Q_OBJECT

public:
    // The roles, in the order of their numbers from Qt::UserRole.
    explicit LocalModelRows(QList<QByteArray> roles, QObject *parent = nullptr);

    const QList<QVariantMap> &rows() const { return m_rows; }
    void setRows(QList<QVariantMap> rows);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<QByteArray> m_roles;
    QList<QVariantMap> m_rows;
};

} // namespace tavik
