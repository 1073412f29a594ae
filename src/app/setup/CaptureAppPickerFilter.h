#pragma once

#include "app/setup/CaptureAppListModel.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <QVariant>

#include <optional>

namespace tavik {

// The meeting-application picker's view of a list: the sections for the current search, the
// system-process count and the state to show. It is handed the list as the captures publish it
// and keeps no application data beyond its sections.
class CaptureAppPickerFilter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavik::CaptureAppListModel *apps READ apps WRITE setApps NOTIFY inputChanged)
    // A process identifier, or null.
    Q_PROPERTY(QVariant selectedAppID READ selectedAppID WRITE setSelectedAppID NOTIFY inputChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY inputChanged)
    Q_PROPERTY(bool showsSystemProcesses READ showsSystemProcesses WRITE setShowsSystemProcesses NOTIFY inputChanged)
    Q_PROPERTY(bool isRefreshing READ isRefreshing WRITE setRefreshing NOTIFY inputChanged)

    Q_PROPERTY(tavik::CaptureAppListModel *recommended READ recommended CONSTANT)
    Q_PROPERTY(tavik::CaptureAppListModel *other READ other CONSTANT)
    // Empty while the system processes are hidden.
    Q_PROPERTY(tavik::CaptureAppListModel *system READ system CONSTANT)
    Q_PROPERTY(int systemMatchCount READ systemMatchCount NOTIFY resultsChanged)
    // "searching", "list", "onlySystem" or "nothingFound".
    Q_PROPERTY(QString results READ results NOTIFY resultsChanged)
    Q_PROPERTY(QString nothingFoundMessage READ nothingFoundMessage NOTIFY resultsChanged)
    // The selected application as the value type captureApp, or nothing when the identifier is
    // absent or matches no application.
    Q_PROPERTY(QVariant selectedApp READ selectedApp NOTIFY resultsChanged)

public:
    explicit CaptureAppPickerFilter(QObject *parent = nullptr);

    CaptureAppListModel *apps() const { return m_source; }
    void setApps(CaptureAppListModel *apps);
    QVariant selectedAppID() const { return m_selectedAppID; }
    void setSelectedAppID(const QVariant &id);
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    bool showsSystemProcesses() const { return m_showsSystemProcesses; }
    void setShowsSystemProcesses(bool shows);
    bool isRefreshing() const { return m_isRefreshing; }
    void setRefreshing(bool refreshing);

    CaptureAppListModel *recommended() { return &m_recommended; }
    CaptureAppListModel *other() { return &m_other; }
    CaptureAppListModel *system() { return &m_system; }
    int systemMatchCount() const;
    QString results() const;
    QString nothingFoundMessage() const;
    QVariant selectedApp() const;

Q_SIGNALS:
    void inputChanged();
    void resultsChanged();

private:
    const std::vector<CaptureApp> &sourceApps() const;
    std::optional<qint32> selectedID() const;
    // An input changed: the sections and the results follow.
    void changed();
    void refresh();

    QPointer<CaptureAppListModel> m_source;
    QVariant m_selectedAppID;
    QString m_searchText;
    bool m_showsSystemProcesses = false;
    bool m_isRefreshing = false;
    CaptureAppListModel m_recommended;
    CaptureAppListModel m_other;
    CaptureAppListModel m_system;
};

} // namespace tavik
