#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace tavik {

// The batch speaker editor's rules in the form its view calls them. Main thread only.
class SpeakerNameRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The segment whose chip the demo stage "live-speaker-editor" shows with its editor open.
    Q_PROPERTY(QVariant previewEditorSegmentID READ previewEditorSegmentID CONSTANT)

public:
    explicit SpeakerNameRules(QObject *parent = nullptr);

    QVariant previewEditorSegmentID() const;

    // `drafts`: each field's text by the speaker's current name.
    Q_INVOKABLE bool hasBatchEdits(const QStringList &speakers, const QVariantMap &drafts) const;
    // Old name → new name, trimmed; empty when no field holds a new name.
    Q_INVOKABLE QVariantMap batchRenames(const QStringList &speakers, const QVariantMap &drafts) const;
};

} // namespace tavik
