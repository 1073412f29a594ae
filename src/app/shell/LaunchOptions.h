#pragma once

#include "app/shell/LaunchArguments.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QVariant>

class QQmlEngine;
class QJSEngine;

namespace tavik {

// What the root view needs of the launch arguments: the demo stage it overlays for, and the
// display a pinned demo window goes to. Read once at start; constant afterwards.
class LaunchOptions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // A stage's raw value, or empty outside a demo launch.
    Q_PROPERTY(QString uiPreviewStage READ uiPreviewStageRawValue CONSTANT)
    // A display identifier, or null.
    Q_PROPERTY(QVariant previewDisplayID READ previewDisplayIDVariant CONSTANT)

public:
    explicit LaunchOptions(LaunchArguments::UIPreviewLaunch launch, QObject *parent = nullptr);

    // The instance main() built; a plain launch's options when there is none.
    static LaunchOptions *create(QQmlEngine *, QJSEngine *);
    static void setInstance(LaunchOptions *instance);

    const LaunchArguments::UIPreviewLaunch &launch() const { return m_launch; }
    QString uiPreviewStageRawValue() const;
    QVariant previewDisplayIDVariant() const;

    // The display identifier of each screen, in the platform's order.
    static QList<std::optional<quint32>> screenDisplayIDs();

private:
    LaunchArguments::UIPreviewLaunch m_launch;
};

} // namespace tavik
