#pragma once

#include "core/backend/Segment.h"
#include "core/backend/SubtitlePreview.h"
#include "core/session/LiveCaptionProjection.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QVariant>

#include <optional>

namespace tavik {

class SegmentListModel;

// The live window's one caption: the meeting's final segments and streaming previews folded into
// a source line with its speaker and a translation line, published as three texts, with the token
// of the caption each line shows and the segment behind it. Every store notifies, also of an equal
// value. Main thread.
class LiveCaption final : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

    Q_PROPERTY(QString speaker READ speaker NOTIFY speakerChanged)
    Q_PROPERTY(QString source READ source NOTIFY sourceChanged)
    Q_PROPERTY(QString translation READ translation NOTIFY translationChanged)
    Q_PROPERTY(QString sourceDisplayToken READ sourceDisplayToken NOTIFY sourceChanged)
    Q_PROPERTY(QString translationDisplayToken READ translationDisplayToken NOTIFY translationChanged)
    // The segments change with the translation line, which every present publishes last.
    Q_PROPERTY(QVariant sourceSegment READ sourceSegmentVariant NOTIFY translationChanged)
    Q_PROPERTY(QVariant translationSegment READ translationSegmentVariant NOTIFY translationChanged)
    Q_PROPERTY(bool isSourceTranslationPending READ isSourceTranslationPending NOTIFY translationChanged)

public:
    // `transcript`, where the lines' segments are looked up, must outlive the caption.
    explicit LiveCaption(const SegmentListModel &transcript, QObject *parent = nullptr);

    const QString &speaker() const { return m_speaker; }
    const QString &source() const { return m_source; }
    const QString &translation() const { return m_translation; }
    // Which caption each line shows: a new token is a new caption, not a refinement.
    const QString &sourceDisplayToken() const { return m_projection.sourceDisplayToken(); }
    const QString &translationDisplayToken() const { return m_projection.translationDisplayToken(); }
    // The segments behind the two lines, while the transcript holds them; none for a preview.
    std::optional<Segment> sourceSegment() const;
    std::optional<Segment> translationSegment() const;
    // The same in their wire form; null when a preview or nothing is shown.
    QVariant sourceSegmentVariant() const;
    QVariant translationSegmentVariant() const;
    // The source line shows a final segment whose translation is not on the translation line yet.
    bool isSourceTranslationPending() const;

    void present(const SubtitlePreview &preview);
    void present(const Segment &segment);
    // Rebuilds the caption from the transcript alone, after bulk changes to it.
    void refreshFromTranscript();
    // A new meeting: the emptied caption, published.
    void reset();
    // Publishes the caption's three texts again.
    void publish();

    // A speaker's rename reaches the caption's speaker line.
    void renameSpeaker(QString name) { storeSpeaker(std::move(name)); }

Q_SIGNALS:
    void speakerChanged();
    void sourceChanged();
    void translationChanged();

private:
    void storeSpeaker(QString text) { assign(m_speaker, std::move(text), &LiveCaption::speakerChanged); }
    void storeSource(QString text) { assign(m_source, std::move(text), &LiveCaption::sourceChanged); }
    void storeTranslation(QString text) { assign(m_translation, std::move(text), &LiveCaption::translationChanged); }
    void assign(QString &field, QString value, void (LiveCaption::*changed)())
    {
        field = std::move(value);
        Q_EMIT(this->*changed)();
    }

    const SegmentListModel &m_transcript;
    LiveCaptionProjection m_projection;
    QString m_speaker;
    QString m_source;
    QString m_translation;
};

} // namespace tavik
