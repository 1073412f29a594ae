#pragma once

#include "core/backend/Segment.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace tavik {

// A meeting's transcript as the live history and the review list it: one row per segment in
// arrival order. A segment that comes again under its id replaces its row in place, so a caption
// stream of thousands of segments costs one inserted or changed row per message. Besides the
// segment's own fields, the owner supplies what it derives per segment (translation status, retry,
// latency) and says when that changed. Main thread.
class SegmentListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The view-model's transcript")

    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        MeetingIdRole,
        SourceRole,
        SpeakerRole,
        TextRole,
        TranslationRole,
        StartMsRole,
        EndMsRole,
        ConfidenceRole,
        TimingRole, // the wire form, or null
        // Supplied by the owner:
        TranslationStatusRole, // text, or null when the segment needs no status line
        CanRetryTranslationRole, // bool
        NetworkLatencyMillisecondsRole, // number, or null
    };
    Q_ENUM(Role)

    // The owner's value of a derived role for a segment.
    using Annotation = std::function<QVariant(const Segment &segment, Role role)>;

    explicit SegmentListModel(QObject *parent = nullptr);

    void setAnnotation(Annotation annotation) { m_annotation = std::move(annotation); }

    const QList<Segment> &segments() const { return m_segments; }
    int count() const { return int(m_segments.size()); }
    // The first segment with this id, or null.
    const Segment *find(qint64 id) const;

    // Replaces the first segment with the same id, or appends. True when it appended.
    bool upsert(const Segment &segment);
    // A new transcript at once (a meeting reset, a loaded review, a bulk rename).
    void reset(QList<Segment> segments);
    // The owner's derived values of one segment, or of every segment, changed.
    void refreshAnnotations(qint64 id);
    void refreshAllAnnotations();

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    // Row of the first segment of each id; ids are unique within a meeting, so a lookup replaces
    // the search from the start.
    QHash<qint64, qsizetype> m_rows;
    QList<Segment> m_segments;
    Annotation m_annotation;
};

} // namespace tavik
