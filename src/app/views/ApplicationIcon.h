#pragma once

#include <QIcon>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavik {

// A running application's icon from its desktop entry and the icon theme, looked up again
// whenever the application changes. `available` is false when none is found; the view then
// shows its own symbol.
class ApplicationIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int processID READ processID WRITE setProcessID NOTIFY applicationChanged)
    // The application's identifier or binary name, as the application list gives it.
    Q_PROPERTY(QString applicationID READ applicationID WRITE setApplicationID NOTIFY applicationChanged)
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)

public:
    explicit ApplicationIcon(QQuickItem *parent = nullptr);

    int processID() const { return m_processID; }
    void setProcessID(int processID);
    QString applicationID() const { return m_applicationID; }
    void setApplicationID(const QString &applicationID);
    bool available() const { return !m_icon.isNull(); }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void applicationChanged();
    void availableChanged();

private:
    void resolve();

    int m_processID = 0;
    QString m_applicationID;
    QIcon m_icon;
};

} // namespace tavik
