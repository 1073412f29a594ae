#pragma once

#include "app/capture/CaptureApp.h"

#include <QAbstractListModel>
#include <QtQml/qqml.h>

#include <optional>
#include <vector>

namespace tavik {

// Capturable applications as the start screen lists them, in the order given, each row marked
// when it is the chosen one. A new choice changes only the marks of the rows it concerns. Main thread.
class CaptureAppListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The start screen's capturable applications")

    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1, // the process identifier
        NameRole,
        BundleIDRole,
        CategoryRole, // the category's raw word
        DetailTextRole, // the picker row's second line
        IsSelectedRole,
        AppRole, // the whole record as a captureApp, for a delegate that hands it on
    };
    Q_ENUM(Role)

    explicit CaptureAppListModel(QObject *parent = nullptr);

    const std::vector<CaptureApp> &apps() const { return m_apps; }
    int count() const { return int(m_apps.size()); }
    void setApps(std::vector<CaptureApp> apps);
    const std::optional<qint32> &selectedID() const { return m_selectedID; }
    void setSelectedID(std::optional<qint32> id);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    std::vector<CaptureApp> m_apps;
    std::optional<qint32> m_selectedID;
};

// Makes the application known to the views as the value type `captureApp`.
struct CaptureAppForeign {
    Q_GADGET
    QML_FOREIGN(tavik::CaptureApp)
    QML_VALUE_TYPE(captureApp)
};

} // namespace tavik
