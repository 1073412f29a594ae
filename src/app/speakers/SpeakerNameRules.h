#pragma once

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <QVariantMap>

#include <optional>

class QQmlEngine;
class QJSEngine;

namespace tavik {

// The batch speaker editor's rules in the form its view calls them. Main thread only.
class SpeakerNameRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The segment whose chip the demo stage "live-speaker-editor" shows with its editor open;
    // null outside a demo launch.
    Q_PROPERTY(QVariant previewEditorSegmentID READ previewEditorSegmentID CONSTANT)

public:
    // `previewEditorSegmentID`: a demo launch's, chosen by main. No default: Qt 6.4's QML builds a
    // default-constructible singleton itself instead of asking create() for main's.
    explicit SpeakerNameRules(std::optional<qint64> previewEditorSegmentID, QObject *parent = nullptr);

    // The instance main() built; one without a demo segment when there is none.
    static SpeakerNameRules *create(QQmlEngine *, QJSEngine *);
    static void setInstance(SpeakerNameRules *instance);

    QVariant previewEditorSegmentID() const;

    // `drafts`: each field's text by the speaker's current name.
    Q_INVOKABLE bool hasBatchEdits(const QStringList &speakers, const QVariantMap &drafts) const;
    // Old name → new name, trimmed; empty when no field holds a new name.
    Q_INVOKABLE QVariantMap batchRenames(const QStringList &speakers, const QVariantMap &drafts) const;
    // The fields' order once the labels became `current`; `renames` as batchRenames gave them.
    Q_INVOKABLE QStringList keepPlaces(const QStringList &shown, const QVariantMap &renames,
                                       const QStringList &current) const;

private:
    std::optional<qint64> m_previewEditorSegmentID;
};

} // namespace tavik
