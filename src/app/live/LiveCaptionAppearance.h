#pragma once

#include <QColor>
#include <QLatin1StringView>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QQmlEngine;
class QJSEngine;
class QSettings;

namespace tavik {

// The colour of the live caption text, stored as three components in 0…1 (absent: 1, white) in
// the user's preferences file, or in a throw-away demo suite that every demo launch empties.
class LiveCaptionAppearance : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor textColor READ textColor NOTIFY textColorChanged)

public:
    static constexpr QLatin1StringView redKey{"liveCaption.text.red"};
    static constexpr QLatin1StringView greenKey{"liveCaption.text.green"};
    static constexpr QLatin1StringView blueKey{"liveCaption.text.blue"};
    static constexpr QLatin1StringView previewSuiteName{"com.tavik.app.ui-preview"};
    static constexpr QLatin1StringView backgroundOpacityArgumentPrefix{"--ui-preview-background-opacity="};

    // What the background-opacity argument asks for; a refused one ends a demo launch with a
    // failure status.
    struct BackgroundOpacityRequest {
        enum class Status { absent, requested, refused };
        Status status = Status::absent;
        double opacity = 0;
        bool operator==(const BackgroundOpacityRequest &) const = default;
    };

    // Reads the colour from the INI file at `storePath`.
    explicit LiveCaptionAppearance(const QString &storePath, QObject *parent = nullptr);
    // The process's store, chosen by its launch arguments.
    static LiveCaptionAppearance *create(QQmlEngine *, QJSEngine *);

    // A demo launch: some argument starts with "--ui-preview=".
    static bool isUIPreview(const QStringList &arguments);
    // The file that holds the colours: `preferencesPath` itself, or the demo suite beside it.
    static QString storePath(const QString &preferencesPath, const QStringList &arguments);
    // Once, before any window exists: empties the demo suite, or brings stored components back
    // into 0…1.
    static void prepareForLaunch(const QString &preferencesPath, const QStringList &arguments);
    static BackgroundOpacityRequest requestedPreviewBackgroundOpacity(const QStringList &arguments);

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
