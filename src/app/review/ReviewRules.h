#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

Q_MOC_INCLUDE("app/meeting/SegmentListModel.h")

namespace tavik {

class SegmentListModel;

// The review screen's rules (ReviewPolicy) in the form its views call them: phases as raw values,
// the summary and metrics in their wire form (null when absent), tabs by their labels, and an
// empty text where the rule gives none. Main thread only.
class ReviewRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double timelineHeight READ timelineHeight CONSTANT)
    Q_PROPERTY(double timelineThumbSize READ timelineThumbSize CONSTANT)

public:
    explicit ReviewRules(QObject *parent = nullptr);

    double timelineHeight() const;
    double timelineThumbSize() const;

    Q_INVOKABLE QStringList availableTabs(const QString &phase, bool finishGeneratesSummary,
                                          const QVariant &reviewError, const QVariant &reviewSummary) const;
    // The chosen tab when the state offers it, else the transcript.
    Q_INVOKABLE QString effectiveTab(const QString &selected, const QString &phase, bool finishGeneratesSummary,
                                     const QVariant &reviewError, const QVariant &reviewSummary) const;
    Q_INVOKABLE QString initialTab(const QString &phase, const QVariant &reviewError) const;
    // The tab to switch to, or empty to keep the user's.
    Q_INVOKABLE QString tabAfterPhaseChange(const QString &phase, bool reviewReady, const QVariant &reviewError) const;
    Q_INVOKABLE QString tabAfterReviewErrorChange(const QVariant &reviewError, const QVariant &reviewSummary) const;
    // {eyebrow, title, subtitle}
    Q_INVOKABLE QVariantMap headerTexts(const QString &phase, bool finishGeneratesSummary,
                                        const QVariant &reviewSummary, const QString &finalizationTitle,
                                        const QString &finalizationSubtitle) const;
    Q_INVOKABLE bool hasGeneratedSummary(bool finishGeneratesSummary, const QVariant &reviewSummary) const;

    Q_INVOKABLE QString mediaTimeText(double milliseconds) const;
    Q_INVOKABLE QString performanceText(const QVariant &summaryMetrics) const;
    Q_INVOKABLE QString metadataAccessibilityText(double durationMilliseconds, const QVariant &summaryMetrics) const;

    // [{speaker, lines: [{id, text}]}]
    Q_INVOKABLE QVariantList speakerBlocks(tavik::SegmentListModel *segments) const;
    Q_INVOKABLE QString transcriptMainLine(const QString &text, const QString &translation) const;
    Q_INVOKABLE QString transcriptTranslationLine(const QString &text, const QString &translation) const;

    Q_INVOKABLE QString selectedSpeakerLabel(tavik::SegmentListModel *segments, const QVariant &selectedID) const;
    Q_INVOKABLE QString playbackAccessibilityValue(double positionMilliseconds, double durationMilliseconds) const;
    Q_INVOKABLE double timelineProgressWidth(double position, double duration, double width) const;
    Q_INVOKABLE double timelineMarkerOffset(double startMilliseconds, double duration, double width) const;
    Q_INVOKABLE double timelineThumbOffset(double position, double duration, double width) const;
    Q_INVOKABLE double timelineMilliseconds(double x, double width, double duration) const;
};

} // namespace tavik
