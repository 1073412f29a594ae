#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavik {

// The settings tabs' texts (SettingsPolicy) in the form their views call them.
class SettingsRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // What the key field shows while empty: the required prefix and an ellipsis.
    Q_PROPERTY(QString apiKeyPrompt READ apiKeyPrompt CONSTANT)

public:
    explicit SettingsRules(QObject *parent = nullptr);

    QString apiKeyPrompt() const;

    Q_INVOKABLE QString backgroundOpacityText(double opacity) const;
    Q_INVOKABLE QString downloadPercentText(double progress) const;
    Q_INVOKABLE QString versionText(const QString &version, const QString &build) const;
    Q_INVOKABLE QString byteCountText(qint64 downloaded, qint64 total) const;
};

} // namespace tavik
