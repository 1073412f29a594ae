#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QUrl>

namespace tavik {

class JsonObjectReader;
struct ApplicationUpdateSettings;

// What the update service announces; the root view shows version, build and release notes.
struct ApplicationUpdateManifest {
    Q_GADGET
    QML_ANONYMOUS
    Q_PROPERTY(QString version MEMBER version CONSTANT)
    Q_PROPERTY(QString build MEMBER build CONSTANT)
    Q_PROPERTY(QString releaseNotes MEMBER releaseNotes CONSTANT)

public:
    QString version;
    QString build;
    QString releaseNotes;
    // Initialised here so that the views' tests can name just the three fields above.
    qint64 schemaVersion = 1;
    QString appID{};
    QUrl packageURL{};
    QString packageSHA256{};
    qint64 packageSize = 0;
    QString teamID{};

    // Names one update among all announced ones ("1.4.0-112").
    QString identity() const { return version + u'-' + build; }

    // Every key is required; unknown keys are ignored. Throws JsonDecodingError.
    static ApplicationUpdateManifest fromJson(const JsonObjectReader &reader);

    // Throws ApplicationUpdateError (invalidManifest, insecureURL) or ApplicationVersionError.
    void validate(const ApplicationUpdateSettings &settings) const;

    bool operator==(const ApplicationUpdateManifest &) const = default;
};

// Accepts only the update service's scheme on the update host itself; throws insecureURL.
void validateRemoteURL(const QUrl &url, const ApplicationUpdateSettings &settings);

} // namespace tavik
