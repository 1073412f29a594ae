// A meeting's review: speakers and voice memory, the export and the playback, with their state.
#include "app/review/MeetingReview.h"

#include "app/export/MeetingAudioExportService.h"
#include "app/export/MeetingExportService.h"
#include "core/backend/TavikClientError.h"
#include "core/export/MeetingMarkdownBuilder.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// Labels typed on different keyboards may differ only in composition; they name one speaker.
bool sameText(const QString &a, const QString &b)
{
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

const QString *mappedLabel(const std::map<QString, QString> &mapping, const QString &label)
{
    for (const auto &[from, to] : mapping) {
        if (sameText(from, label))
            return &to;
    }
    return nullptr;
}

} // namespace

MeetingReview::MeetingReview(MeetingReviewHost &host, Clock &clock, std::unique_ptr<SaveFileDialog> saveDialog,
                             std::unique_ptr<MeetingAudioPlayer> player, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_clock(clock)
    , m_saveDialog(std::move(saveDialog))
    , m_player(std::move(player))
{
}

MeetingReview::~MeetingReview() = default;

void MeetingReview::clearForStart()
{
    m_player->stop();
    storeSelectedPlaybackSegmentID(std::nullopt);
    storePlaybackError(std::nullopt);
    storeError(std::nullopt);
    storeSummary(std::nullopt);
    storeReady(false);
}

void MeetingReview::showOutcome(std::optional<MeetingSummary> summary, std::optional<SummaryMetrics> metrics)
{
    storeSummary(std::move(summary));
    storeSummaryMetrics(std::move(metrics));
    storeReady(true);
}

namespace {

QVariant optionalVariant(const auto &value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

} // namespace

QVariant MeetingReview::summaryVariant() const
{
    return m_summary ? QVariant(m_summary->toJson().toVariantMap()) : QVariant();
}

QVariant MeetingReview::summaryMetricsVariant() const
{
    return m_summaryMetrics ? QVariant(m_summaryMetrics->toJson().toVariantMap()) : QVariant();
}

QVariant MeetingReview::errorVariant() const
{
    return optionalVariant(m_error);
}

QVariant MeetingReview::speakerEditErrorVariant() const
{
    return optionalVariant(m_speakerEditError);
}

QVariant MeetingReview::selectedPlaybackSegmentIDVariant() const
{
    return optionalVariant(m_selectedPlaybackSegmentID);
}

QVariant MeetingReview::playbackErrorVariant() const
{
    return optionalVariant(m_playbackError);
}

QVariant MeetingReview::durationMillisecondsVariant() const
{
    return optionalVariant(durationMilliseconds());
}

void MeetingReview::storeSummary(std::optional<MeetingSummary> summary)
{
    m_summary = std::move(summary);
    Q_EMIT summaryChanged();
}

void MeetingReview::storeReady(bool ready)
{
    m_isReady = ready;
    Q_EMIT readyChanged();
}

void MeetingReview::storeError(std::optional<QString> error)
{
    m_error = std::move(error);
    Q_EMIT errorChanged();
    Q_EMIT gatesChanged();
}

void MeetingReview::storeExporting(bool exporting)
{
    m_isExporting = exporting;
    Q_EMIT isExportingChanged();
    Q_EMIT gatesChanged();
}

void MeetingReview::storeStartingNewMeeting(bool starting)
{
    m_isStartingNewMeeting = starting;
    Q_EMIT isStartingNewMeetingChanged();
    Q_EMIT gatesChanged();
}

void MeetingReview::storeEditingSpeaker(bool editing)
{
    m_isEditingSpeaker = editing;
    Q_EMIT isEditingSpeakerChanged();
    Q_EMIT gatesChanged();
}

void MeetingReview::storeSpeakerEditError(std::optional<QString> error)
{
    m_speakerEditError = std::move(error);
    Q_EMIT speakerEditErrorChanged();
}

void MeetingReview::storeSelectedPlaybackSegmentID(std::optional<qint64> id)
{
    m_selectedPlaybackSegmentID = id;
    Q_EMIT selectedPlaybackSegmentIDChanged();
}

void MeetingReview::storePlaybackError(std::optional<QString> error)
{
    m_playbackError = std::move(error);
    Q_EMIT playbackErrorChanged();
}

void MeetingReview::showError(const QString &message)
{
    m_host.showReviewNotice(UserNotice{UserNotice::Level::error, message, UserNotice::Presentation::persistent});
}

bool MeetingReview::canExport() const
{
    return m_host.reviewPhase() == MeetingPhase::review && !m_host.reviewMeetingID().isEmpty()
        && !m_host.reviewSegments().isEmpty() && !isBusy();
}


QStringList MeetingReview::speakerLabels() const
{
    struct Label {
        QString text;
        QList<uint> scalars;
    };
    std::vector<Label> labels;
    for (const Segment &segment : m_host.reviewSegments()) {
        if (segment.speaker.isEmpty() || sameText(segment.speaker, u"我"_s))
            continue;
        QList<uint> scalars = segment.speaker.normalized(QString::NormalizationForm_C).toUcs4();
        if (std::none_of(labels.cbegin(), labels.cend(), [&](const Label &seen) { return seen.scalars == scalars; }))
            labels.push_back({segment.speaker, std::move(scalars)});
    }
    // QString's own order compares UTF-16 units, which misplaces characters above U+FFFF.
    std::sort(labels.begin(), labels.end(), [](const Label &a, const Label &b) {
        return std::lexicographical_compare(a.scalars.cbegin(), a.scalars.cend(), b.scalars.cbegin(), b.scalars.cend());
    });
    QStringList result;
    for (const Label &label : labels)
        result << label.text;
    return result;
}

bool MeetingReview::canEditSpeakers() const
{
    const MeetingPhase phase = m_host.reviewPhase();
    return (phase == MeetingPhase::live || phase == MeetingPhase::review) && !m_host.reviewMeetingID().isEmpty()
        && !isBusy() && !m_isDiscarding;
}

void MeetingReview::failSpeakerEdit(const QString &message)
{
    storeSpeakerEditError(message);
    showError(message);
}

QCoro::Task<bool> MeetingReview::renameSpeakers(std::map<QString, QString> mapping,
                                                std::optional<qint64> rememberingSegmentID,
                                                std::optional<QString> personID)
{
    if (!canEditSpeakers() || mapping.empty()) {
        qCCritical(lcApp).noquote() << u"speaker rename rejected phase=%1 meeting=%2"_s.arg(
            MeetingPhases::rawValue(m_host.reviewPhase()), m_host.reviewMeetingID());
        co_return false;
    }
    storeEditingSpeaker(true);
    storeSpeakerEditError(std::nullopt);

    QPointer<MeetingReview> self(this);
    const QString meetingID = m_host.reviewMeetingID();
    // A discard or a new meeting while a request was out: its answer belongs to no screen shown now.
    const auto left = [&] { return !self || m_host.reviewMeetingID() != meetingID; };
    std::optional<QString> failure;
    try {
        std::shared_ptr<MeetingBackendClient> client = m_host.reviewClient();
        std::map<QString, QString> changes;
        for (const auto &[from, to] : mapping) {
            if (!sameText(from, to))
                changes.emplace(from, to);
        }
        if (!changes.empty()) {
            auto renaming = client->renameSpeakers(meetingID, std::move(changes));
            co_await renaming;
            if (left())
                co_return endAbandonedEdit(self);
        }
        auto listing = client->listSegments(meetingID);
        std::vector<Segment> reloaded = co_await listing;
        if (left())
            co_return endAbandonedEdit(self);
        m_host.replaceReviewSegments(QList<Segment>(reloaded.cbegin(), reloaded.cend()));
        if (const QString *label = mappedLabel(mapping, m_host.reviewLiveSpeaker()))
            m_host.renameReviewLiveSpeaker(*label);
        if (m_host.reviewPhase() == MeetingPhase::review && m_isReady) {
            auto loading = client->getSummary(meetingID);
            MeetingSummary summary = co_await loading;
            if (left())
                co_return endAbandonedEdit(self);
            storeSummary(std::move(summary));
        }
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    if (left())
        co_return endAbandonedEdit(self);
    if (failure) {
        failSpeakerEdit(u"说话人名称更新失败："_s + *failure);
        qCCritical(lcApp).noquote() << u"speaker rename failed meeting=%1 error=%2"_s.arg(meetingID, *failure);
        storeEditingSpeaker(false);
        co_return false;
    }

    if (rememberingSegmentID) {
        auto remembering = rememberEditedVoice(*rememberingSegmentID, mapping.cbegin()->second, personID);
        const bool remembered = co_await remembering;
        if (left())
            co_return endAbandonedEdit(self);
        if (!remembered) {
            storeEditingSpeaker(false);
            co_return false;
        }
    }
    const QString done = m_host.reviewPhase() == MeetingPhase::live ? u"说话人名称已更新，后续实时字幕将使用新名称"_s
                                                                     : u"说话人名称已更新，全文档和总结已替换"_s;
    m_host.showReviewNotice(UserNotice{UserNotice::Level::info, done, UserNotice::Presentation::persistent});
    storeEditingSpeaker(false);
    co_return true;
}

bool MeetingReview::endAbandonedEdit(const QPointer<MeetingReview> &self)
{
    if (self) {
        qCInfo(lcApp).noquote() << u"speaker edit dropped after the meeting was left"_s;
        self->storeEditingSpeaker(false);
    }
    return false;
}

QCoro::Task<bool> MeetingReview::correctSpeaker(Segment segment, QString speaker, bool rememberVoice,
                                                std::optional<QString> personID)
{
    const QString meetingID = m_host.reviewMeetingID();
    if (!canEditSpeakers() || !sameText(segment.meeting_id, meetingID))
        co_return false;
    storeEditingSpeaker(true);
    storeSpeakerEditError(std::nullopt);
    QPointer<MeetingReview> self(this);
    const auto left = [&] { return !self || m_host.reviewMeetingID() != meetingID; };

    if (rememberVoice && sameText(segment.speaker, speaker)) {
        auto remembering = rememberEditedVoice(segment.id, speaker, personID);
        const bool remembered = co_await remembering;
        if (left())
            co_return endAbandonedEdit(self);
        storeEditingSpeaker(false);
        co_return remembered;
    }

    Segment updated = segment;
    std::optional<QString> failure;
    try {
        std::shared_ptr<MeetingBackendClient> client = m_host.reviewClient();
        auto updating = client->updateSpeaker(segment.id, speaker);
        updated = co_await updating;
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    if (left())
        co_return endAbandonedEdit(self);
    if (failure) {
        failSpeakerEdit(u"说话人归属更新失败："_s + *failure);
        qCCritical(lcApp).noquote() << u"manual speaker correction failed meeting=%1 segment=%2 error=%3"_s.arg(
            meetingID, QString::number(segment.id), *failure);
        storeEditingSpeaker(false);
        co_return false;
    }
    // Answered while the meeting was being finished: the finalization in progress may not
    // hold the correction, so it ends first and then runs again below.
    if (m_finalization.isRunning()) {
        auto finalized = m_finalization.wait();
        co_await finalized;
        if (left())
            co_return endAbandonedEdit(self);
    }

    storeSummary(std::nullopt);
    storeReady(false);
    QList<Segment> corrected = m_host.reviewSegments();
    const auto replaced = std::find_if(corrected.begin(), corrected.end(),
                                       [&](const Segment &candidate) { return candidate.id == updated.id; });
    if (replaced != corrected.end())
        *replaced = updated;
    m_host.replaceReviewSegments(std::move(corrected));

    bool result = true;
    if (rememberVoice) {
        auto remembering = rememberEditedVoice(segment.id, speaker, personID);
        result = co_await remembering;
        if (left())
            co_return endAbandonedEdit(self);
    }
    qCInfo(lcApp).noquote() << u"manual speaker correction saved meeting=%1 segment=%2"_s.arg(
        meetingID, QString::number(segment.id));

    // The transcript and summary of the review were built with the old label: finish again.
    if (m_host.reviewPhase() == MeetingPhase::review) {
        m_host.enterReviewPhase(MeetingPhase::finishing);
        storeError(std::nullopt);
        auto finalizing = finalize(m_finishGeneratesSummary);
        co_await finalizing;
        if (!self)
            co_return false;
    }
    storeEditingSpeaker(false);
    co_return result;
}

QCoro::Task<bool> MeetingReview::rememberEditedVoice(qint64 segmentID, QString name, std::optional<QString> personID)
{
    QPointer<MeetingReview> self(this);
    const QString meetingID = m_host.reviewMeetingID();
    std::optional<QString> failure;
    try {
        std::shared_ptr<MeetingBackendClient> client = m_host.reviewClient();
        auto remembering = client->rememberVoice(segmentID, std::move(name), std::move(personID));
        co_await remembering;
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    // The caller drops the outcome of a meeting that was left meanwhile.
    if (!self || m_host.reviewMeetingID() != meetingID)
        co_return false;
    if (!failure)
        co_return true;
    failSpeakerEdit(u"本场姓名已保存，但声纹登记失败："_s + *failure);
    qCCritical(lcApp).noquote() << u"voice enrollment failed after name edit meeting=%1 segment=%2 error=%3"_s.arg(
        m_host.reviewMeetingID(), QString::number(segmentID), *failure);
    co_return false;
}

QCoro::Task<SpeakerMemoryLibrary> MeetingReview::loadSpeakerMemoryLibrary()
{
    std::shared_ptr<MeetingBackendClient> client = m_host.reviewClient();
    auto loading = client->speakerMemoryLibrary();
    co_return co_await loading;
}

QCoro::Task<void> MeetingReview::forgetRememberedPerson(QString personID)
{
    auto editing = editVoiceLibrary(
        [personID](MeetingBackendClient &client) { return client.forgetPerson(personID); });
    co_await editing;
}

QCoro::Task<void> MeetingReview::renameRememberedPerson(QString personID, QString name)
{
    auto editing = editVoiceLibrary(
        [personID, name](MeetingBackendClient &client) { return client.renameRememberedPerson(personID, name); });
    co_await editing;
}

QCoro::Task<void> MeetingReview::editVoiceLibrary(std::function<QCoro::Task<void>(MeetingBackendClient &)> request)
{
    if (!canEditSpeakers())
        throw TavikClientError::speakerMemoryUnsupported();
    storeEditingSpeaker(true);
    QPointer<MeetingReview> self(this);
    std::exception_ptr failure;
    try {
        std::shared_ptr<MeetingBackendClient> client = m_host.reviewClient();
        auto sending = request(*client);
        co_await sending;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        storeEditingSpeaker(false);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<SpeakerMemoryDiagnosis> MeetingReview::loadSpeakerMemoryDiagnosis(qint64 segmentID)
{
    std::shared_ptr<MeetingBackendClient> client = m_host.reviewClient();
    auto loading = client->speakerMemoryDiagnosis(segmentID);
    co_return co_await loading;
}

QCoro::Task<void> MeetingReview::exportMarkdown()
{
    if (!canExport()) {
        showError(u"会议记录尚未准备好，无法导出"_s);
        co_return;
    }
    // The model may start another meeting while this one is written: every step names this one.
    const QString meetingID = m_host.reviewMeetingID();
    storeExporting(true);
    QPointer<MeetingReview> self(this);

    QString markdown;
    std::optional<QString> fallbackReason = m_error;
    bool useFallback = !m_isReady;
    if (m_isReady) {
        try {
            std::shared_ptr<MeetingBackendClient> client = m_host.reviewClient();
            auto exporting = client->exportMarkdown(meetingID);
            markdown = co_await exporting;
        } catch (const std::exception &error) {
            useFallback = true;
            fallbackReason = describeError(error);
        }
        if (!self)
            co_return;
        if (useFallback) {
            qCCritical(lcApp).noquote()
                << u"server markdown export failed; using local transcript fallback meeting=%1 error=%2"_s.arg(
                       meetingID, *fallbackReason);
        }
    }
    if (useFallback) {
        auto building = buildLocalMarkdownFallback(meetingID, fallbackReason);
        markdown = co_await building;
        if (!self)
            co_return;
    }

    std::optional<QString> destination;
    try {
        auto choosing = MeetingExportService::chooseMarkdownDestination(*m_saveDialog, meetingID);
        destination = co_await choosing;
    } catch (const std::exception &error) {
        if (self) {
            m_host.reportReviewFailure(error, u"导出失败"_s);
            storeExporting(false);
        }
        co_return;
    }
    if (!self)
        co_return;
    if (!destination) {
        qCInfo(lcApp).noquote() << u"markdown export cancelled meeting=%1"_s.arg(meetingID);
        storeExporting(false);
        co_return;
    }

    try {
        MeetingExportService::writeMarkdown(*destination, markdown);
    } catch (const std::exception &error) {
        m_host.reportReviewFailure(error, u"导出失败"_s);
        storeExporting(false);
        co_return;
    }

    // Encoded on the thread pool; the main thread stays responsive and isExporting stays raised.
    const QString audioPath = MeetingExportService::audioDestination(*destination);
    std::optional<QString> audioFailure;
    try {
        auto encoding = MeetingAudioExportService::exportMixedMP3(meetingID, audioPath);
        co_await encoding;
    } catch (const std::exception &error) {
        audioFailure = describeError(error);
    }
    if (!self)
        co_return;
    const QString markdownName = QFileInfo(*destination).fileName();
    if (audioFailure) {
        qCCritical(lcApp).noquote()
            << u"meeting audio export failed after markdown export meeting=%1 markdown=%2 error=%3"_s.arg(
                   meetingID, *destination, *audioFailure);
        m_host.showReviewNotice(UserNotice{UserNotice::Level::warning,
                                           u"已导出 "_s + markdownName + u"，但 MP3 未生成："_s + *audioFailure,
                                           UserNotice::Presentation::persistent});
    } else {
        qCInfo(lcApp).noquote() << u"meeting record exported meeting=%1 markdown=%2 audio=%3"_s.arg(
            meetingID, *destination, audioPath);
        m_host.showReviewNotice(UserNotice{UserNotice::Level::info,
                                           u"已导出 "_s + markdownName + u" 和 "_s + QFileInfo(audioPath).fileName(),
                                           UserNotice::Presentation::persistent});
    }
    storeExporting(false);
}

QCoro::Task<QString> MeetingReview::buildLocalMarkdownFallback(QString meetingID, std::optional<QString> reason)
{
    QList<Segment> chosen = m_host.reviewSegments();
    QPointer<MeetingReview> self(this);
    std::optional<std::vector<Segment>> persisted;
    std::optional<QString> failure;
    try {
        std::shared_ptr<MeetingBackendClient> client = m_host.reviewClient();
        auto listing = client->listSegments(meetingID);
        persisted = co_await listing;
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    if (failure) {
        qCCritical(lcApp).noquote()
            << u"persisted segment refresh failed; exporting current client transcript meeting=%1 error=%2"_s.arg(
                   meetingID, *failure);
    } else if (self && !persisted->empty()) {
        chosen = QList<Segment>(persisted->cbegin(), persisted->cend());
        m_host.replaceReviewSegments(chosen);
    }
    std::optional<MeetingSummary> summary = self ? m_summary : std::nullopt;
    co_return MeetingMarkdownBuilder::build(meetingID, std::vector<Segment>(chosen.cbegin(), chosen.cend()),
                                            summary, reason);
}

std::optional<qint64> MeetingReview::durationMilliseconds() const
{
    if (m_summary && m_summary->duration_ms && *m_summary->duration_ms >= 0)
        return m_summary->duration_ms;
    if (m_host.reviewSegments().isEmpty())
        return std::nullopt;
    const auto latest = std::max_element(m_host.reviewSegments().cbegin(), m_host.reviewSegments().cend(),
                                         [](const Segment &a, const Segment &b) { return a.end_ms < b.end_ms; });
    if (latest->end_ms < 0)
        return std::nullopt;
    return latest->end_ms;
}

void MeetingReview::seekPlayback(qint64 positionMilliseconds, std::optional<qint64> selectedSegmentID)
{
    storeSelectedPlaybackSegmentID(selectedSegmentID);
    // The player's seek pauses and clamps into the recording.
    m_player->seek(positionMilliseconds);
    storePlaybackError(std::nullopt);
}

void MeetingReview::selectPlaybackSegment(const Segment &segment)
{
    if (m_host.reviewSessionMode() != MeetingExperienceMode::meeting)
        return;
    seekPlayback(segment.start_ms, segment.id);
    qCInfo(lcApp).noquote() << u"meeting playback position selected meeting=%1 segment=%2 start_ms=%3"_s.arg(
        m_host.reviewMeetingID(), QString::number(segment.id), QString::number(segment.start_ms));
}

void MeetingReview::seekPlayback(qint64 positionMilliseconds)
{
    if (m_host.reviewSessionMode() != MeetingExperienceMode::meeting)
        return;
    const qint64 position = std::clamp<qint64>(positionMilliseconds, 0, m_player->durationMilliseconds());
    std::optional<qint64> selected;
    for (auto segment = m_host.reviewSegments().crbegin(); segment != m_host.reviewSegments().crend(); ++segment) {
        if (segment->start_ms <= position) {
            selected = segment->id;
            break;
        }
    }
    seekPlayback(position, selected);
    qCInfo(lcApp).noquote() << u"meeting playback position scrubbed meeting=%1 position_ms=%2 segment=%3"_s.arg(
        m_host.reviewMeetingID(), QString::number(position), selected ? QString::number(*selected) : u"none"_s);
}

void MeetingReview::togglePlayback()
{
    if (m_host.reviewPhase() != MeetingPhase::review || m_host.reviewSessionMode() != MeetingExperienceMode::meeting) {
        storePlaybackError(u"请在会议记录生成后回听录音"_s);
        return;
    }
    if (m_player->durationMilliseconds() < 1) {
        storePlaybackError(u"当前会议没有可播放的本地录音"_s);
        return;
    }
    try {
        m_player->togglePlayback();
    } catch (const std::exception &error) {
        const QString description = describeError(error);
        storePlaybackError(description);
        qCCritical(lcApp).noquote() << u"meeting playback failed meeting=%1 error=%2"_s.arg(m_host.reviewMeetingID(),
                                                                                            description);
        return;
    }
    storePlaybackError(std::nullopt);
}

} // namespace tavik
