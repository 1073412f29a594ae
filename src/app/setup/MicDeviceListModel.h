/*
 * Declares a Qt list model whose rows come from one stored list, handed in whole by C++ code and
 * read by QML through roles. QML can name the type but cannot create it.
 */
#pragma once

#include "core/session/MicDevice.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace tavik {

// The microphones as the start screen's choice lists them, in the sound server's order. Main thread.
class MicDeviceListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The start screen's microphones")

    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        // Starts above the range Qt keeps for its own roles, so these cannot clash with built-in
        // ones.
        IdRole = Qt::UserRole + 1,
        NameRole,
        IsBuiltInRole,
    };
    Q_ENUM(Role)

    explicit MicDeviceListModel(QObject *parent = nullptr);

    const QList<MicDevice> &devices() const { return m_devices; }
    int count() const { return int(m_devices.size()); }
    void setDevices(QList<MicDevice> devices);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    QList<MicDevice> m_devices;
};

} // namespace tavik
