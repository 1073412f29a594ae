#pragma once

#include <QColor>
#include <QLatin1StringView>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QQmlEngine;
class QJSEngine;
class QSettings;

namespace tavik {

// The colour of the live caption text, stored as three components in 0…1 (absent: 1, white) in
// the preferences file main chooses: the user's, or a demo launch's throwaway one.
class LiveCaptionAppearance : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor textColor READ textColor NOTIFY textColorChanged)

public:
    static constexpr QLatin1StringView redKey{"liveCaption.text.red"};
    static constexpr QLatin1StringView greenKey{"liveCaption.text.green"};
    static constexpr QLatin1StringView blueKey{"liveCaption.text.blue"};

    // Reads the colour from the INI file at `storePath`.
    explicit LiveCaptionAppearance(const QString &storePath, QObject *parent = nullptr);
    // The instance main() built; one on the user's preferences when there is none.
    static LiveCaptionAppearance *create(QQmlEngine *, QJSEngine *);
    static void setInstance(LiveCaptionAppearance *instance);

    // Once, before any window exists, on the user's preferences: brings stored components back
    // into 0…1.
    static void prepareForLaunch(const QString &preferencesPath);

    QColor textColor() const { return m_textColor; }
    // Reads the store again, after the settings changed it.
    Q_INVOKABLE void reload();
    // Stores the colour's sRGB components (its alpha is dropped) and shows it at once; an invalid
    // colour stores nothing.
    Q_INVOKABLE void setTextColor(const QColor &color);

Q_SIGNALS:
    void textColorChanged();

private:
    QString m_storePath;
    QColor m_textColor = Qt::white;
};

} // namespace tavik
