/*
 * Keeps a list of segments and a hash from id to row in step, and tells attached views which rows
 * changed. Writes come through upsert for one segment or reset for the whole list; rows are not
 * removed singly, so a stored row number holds until the next reset. Views read through data,
 * which takes plain fields from the segment and asks the owner's callback for the derived ones.
 */
#include "app/meeting/SegmentListModel.h"

namespace tavik {

namespace {

// These must match the roles that data hands to the owner's callback: the refresh methods would
// not announce one left out here.
const QList<int> annotationRoles{SegmentListModel::TranslationStatusRole, SegmentListModel::CanRetryTranslationRole,
                                 SegmentListModel::NetworkLatencyMillisecondsRole};

} // namespace

SegmentListModel::SegmentListModel(QObject *parent) : QAbstractListModel(parent) {}

const Segment *SegmentListModel::find(qint64 id) const
{
    // The pointer returned below goes into the list's own storage, so use it before the next
    // upsert or reset, which may move or free the segments.
    const auto row = m_rows.constFind(id);
    return row == m_rows.cend() ? nullptr : &m_segments.at(*row);
}

bool SegmentListModel::upsert(const Segment &segment)
{
    if (const auto row = m_rows.constFind(segment.id); row != m_rows.cend()) {
        // The id is unchanged, so the row map stays as it is; the signal names no roles, which
        // makes views reread the whole row.
        m_segments[*row] = segment;
        const QModelIndex changed = index(int(*row));
        Q_EMIT dataChanged(changed, changed);
        return false;
    }
    // The size before the append is the new row: with three segments the new one gets row 3,
    // announced before the list grows, as Qt requires.
    const qsizetype row = m_segments.size();
    beginInsertRows({}, int(row), int(row));
    m_segments.append(segment);
    m_rows.insert(segment.id, row);
    endInsertRows();
    Q_EMIT countChanged();
    return true;
}

void SegmentListModel::reset(QList<Segment> segments)
{
    beginResetModel();
    m_segments = std::move(segments);
    m_rows.clear();
    m_rows.reserve(m_segments.size());
    for (qsizetype row = 0; row < m_segments.size(); ++row) {
        // With ids 7, 9, 7 the map holds 7 at row 0 and 9 at row 1; row 2 is still listed, but
        // find and upsert reach row 0 for id 7.
        if (!m_rows.contains(m_segments.at(row).id))
            m_rows.insert(m_segments.at(row).id, row);
    }
    endResetModel();
    Q_EMIT countChanged();
}

void SegmentListModel::refreshAnnotations(qint64 id)
{
    if (const auto row = m_rows.constFind(id); row != m_rows.cend()) {
        const QModelIndex changed = index(int(*row));
        Q_EMIT dataChanged(changed, changed, annotationRoles);
    }
}

void SegmentListModel::refreshAllAnnotations()
{
    // An empty list has no valid first or last index to announce.
    if (!m_segments.isEmpty())
        Q_EMIT dataChanged(index(0), index(count() - 1), annotationRoles);
}

int SegmentListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant SegmentListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Segment &segment = m_segments.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TextRole:
        return segment.text;
    case IdRole:
        return segment.id;
    case MeetingIdRole:
        return segment.meeting_id;
    case SourceRole:
        return segment.source;
    case SpeakerRole:
        return segment.speaker;
    case TranslationRole:
        return segment.translation;
    case StartMsRole:
        return segment.start_ms;
    case EndMsRole:
        return segment.end_ms;
    case ConfidenceRole:
        return segment.confidence;
    case TimingRole:
        return segment.timing ? QVariant(segment.timing->toJson().toVariantMap()) : QVariant();
    case TranslationStatusRole:
    case CanRetryTranslationRole:
    case NetworkLatencyMillisecondsRole:
        // Until setAnnotation has supplied a callback, these roles read as null.
        return m_annotation ? m_annotation(segment, Role(role)) : QVariant();
    default:
        return {};
    }
}

QHash<int, QByteArray> SegmentListModel::roleNames() const
{
    // The wire names, so that views read a row as they would read the segment's JSON.
    return {
        {IdRole, "id"},
        {MeetingIdRole, "meeting_id"},
        {SourceRole, "source"},
        {SpeakerRole, "speaker"},
        {TextRole, "text"},
        {TranslationRole, "translation"},
        {StartMsRole, "start_ms"},
        {EndMsRole, "end_ms"},
        {ConfidenceRole, "confidence"},
        {TimingRole, "timing"},
        {TranslationStatusRole, "translationStatus"},
        {CanRetryTranslationRole, "canRetryTranslation"},
        {NetworkLatencyMillisecondsRole, "networkLatencyMilliseconds"},
    };
}

} // namespace tavik
