#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavik {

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

    // Names one update among all announced ones ("1.4.0-112").
    QString identity() const { return version + u'-' + build; }

    bool operator==(const ApplicationUpdateManifest &) const = default;
};

} // namespace tavik
