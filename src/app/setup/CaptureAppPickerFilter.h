#pragma once

#include "app/capture/CaptureApp.h"

#include <QObject>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace tavik {

// The meeting-application picker's view of a list: the sections for the current search, the
// system-process count and the state to show. It is handed the list as the model publishes it
// ([{id, name, bundleID, category}]) and keeps no application data of its own.
class CaptureAppPickerFilter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList apps READ apps WRITE setApps NOTIFY inputChanged)
    // A process identifier, or null.
    Q_PROPERTY(QVariant selectedAppID READ selectedAppID WRITE setSelectedAppID NOTIFY inputChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY inputChanged)
    Q_PROPERTY(bool showsSystemProcesses READ showsSystemProcesses WRITE setShowsSystemProcesses NOTIFY inputChanged)
    Q_PROPERTY(bool isRefreshing READ isRefreshing WRITE setRefreshing NOTIFY inputChanged)

    // Rows: {id, name, bundleID, category, detailText, isSelected}.
    Q_PROPERTY(QVariantList recommended READ recommended NOTIFY resultsChanged)
    Q_PROPERTY(QVariantList other READ other NOTIFY resultsChanged)
    // Empty while the system processes are hidden.
    Q_PROPERTY(QVariantList system READ system NOTIFY resultsChanged)
    Q_PROPERTY(int systemMatchCount READ systemMatchCount NOTIFY resultsChanged)
    // "searching", "list", "onlySystem" or "nothingFound".
    Q_PROPERTY(QString results READ results NOTIFY resultsChanged)
    Q_PROPERTY(QString nothingFoundMessage READ nothingFoundMessage NOTIFY resultsChanged)
    // The selected row, or null when the identifier is absent or matches no application.
    Q_PROPERTY(QVariant selectedApp READ selectedApp NOTIFY resultsChanged)

public:
    explicit CaptureAppPickerFilter(QObject *parent = nullptr);

    QVariantList apps() const { return m_appsVariant; }
    void setApps(const QVariantList &apps);
    QVariant selectedAppID() const { return m_selectedAppID; }
    void setSelectedAppID(const QVariant &id);
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    bool showsSystemProcesses() const { return m_showsSystemProcesses; }
    void setShowsSystemProcesses(bool shows);
    bool isRefreshing() const { return m_isRefreshing; }
    void setRefreshing(bool refreshing);

    QVariantList recommended() const { return rows(CaptureApplicationCategory::recommended); }
    QVariantList other() const { return rows(CaptureApplicationCategory::other); }
    QVariantList system() const;
    int systemMatchCount() const;
    QString results() const;
    QString nothingFoundMessage() const;
    QVariant selectedApp() const;

Q_SIGNALS:
    void inputChanged();
    void resultsChanged();

private:
    std::optional<qint32> selectedID() const;
    QVariantList rows(CaptureApplicationCategory category) const;
    QVariantMap row(const CaptureApp &app) const;
    void changed();

    QVariantList m_appsVariant;
    std::vector<CaptureApp> m_apps;
    QVariant m_selectedAppID;
    QString m_searchText;
    bool m_showsSystemProcesses = false;
    bool m_isRefreshing = false;
};

} // namespace tavik
