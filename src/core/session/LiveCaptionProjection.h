#pragma once

#include "core/backend/Segment.h"
#include "core/backend/SubtitlePreview.h"

#include <QString>

#include <map>
#include <optional>

namespace tavik {

// Folds the final segments and streaming previews of both audio sources, which arrive out of order
// and repeatedly, into the one caption the live window shows: a source line with its speaker and a
// translation line, each with the identity of what it shows. A plain value without clock or I/O;
// its owner replaces it with a fresh one to reset it.
class LiveCaptionProjection {
public:
    LiveCaptionProjection();

    void apply(const Segment &segment);
    // Ignores a preview that is malformed, older than what is shown for its source or already
    // covered by a final caption; nothing changes then.
    void apply(const SubtitlePreview &preview);

    const std::optional<qint64> &sourceSegmentID() const { return m_sourceSegmentID; }
    const QString &sourceDisplayToken() const { return m_sourceDisplayToken; }
    const QString &speaker() const { return m_speaker; }
    const QString &source() const { return m_source; }
    const std::optional<qint64> &translationSegmentID() const { return m_translationSegmentID; }
    const QString &translationDisplayToken() const { return m_translationDisplayToken; }
    const QString &translation() const { return m_translation; }

    bool operator==(const LiveCaptionProjection &) const = default;

private:
    // Rank of a caption: the one that starts latest wins, then the one that ends later, then a
    // final caption over a preview, then the higher segment id or preview revision, then the source.
    struct CaptionOrder {
        qint64 startMs = 0;
        qint64 endMs = 0;
        qint64 finalPriority = 0;
        qint64 revision = 0;
        QString source;

        bool operator==(const CaptionOrder &) const = default;
        bool operator<(const CaptionOrder &other) const;
    };

    struct CaptionCandidate {
        CaptionOrder order;
        QString token;
        std::optional<qint64> segmentID;
        QString speaker;
        QString text;

        bool operator==(const CaptionCandidate &) const = default;
    };

    static bool shouldReplace(const CaptionCandidate *current, const CaptionCandidate &candidate);
    static void offer(std::map<QString, CaptionCandidate> &candidates, CaptionCandidate candidate);
    void project();

    std::optional<qint64> m_sourceSegmentID;
    QString m_sourceDisplayToken;
    QString m_speaker;
    QString m_source;
    std::optional<qint64> m_translationSegmentID;
    QString m_translationDisplayToken;
    QString m_translation;

    // One entry per audio source in each.
    std::map<QString, CaptionCandidate> m_finalSources;
    std::map<QString, CaptionCandidate> m_finalTranslations;
    std::map<QString, SubtitlePreview> m_previews;
    std::map<QString, CaptionCandidate> m_previewTranslations;
};

} // namespace tavik
