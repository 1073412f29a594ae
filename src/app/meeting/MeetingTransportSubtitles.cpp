// The subtitle channel's receive loop: captions, previews and events in arrival order, each
// handled before the next message is taken.
#include "app/meeting/MeetingTransport.h"

#include "app/meeting/MeetingTransportDelegate.h"
#include "core/util/Json.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

using namespace Qt::StringLiterals;

namespace tavik {

void MeetingTransport::listenForSubtitles(QString meetingID)
{
    if (!m_subtitleChannel)
        return;
    RealtimeChannel *channel = m_subtitleChannel.get();
    startTask(Task::subtitleLoop,
              [this, channel, meetingID](CancelToken token) { return receiveSubtitles(*channel, meetingID, token); });
}

QCoro::Task<void> MeetingTransport::receiveSubtitles(RealtimeChannel &channel, QString meetingID, CancelToken token)
{
    const CancelToken lifetime = m_lifetime.token();
    // Nothing of the transport is touched once it is gone, the loop was cancelled, or the channel
    // was replaced: a closed channel's failure is no failure of the meeting.
    const auto over = [&] {
        return lifetime.isCancelled() || token.isCancelled() || m_subtitleChannel.get() != &channel;
    };

    while (!over()) {
        std::optional<SubtitleMessage> message;
        try {
            auto receiving = channel.receiveSubtitle();
            message = co_await receiving;
        } catch (const JsonDecodingError &error) {
            // The client has logged the message's size and the decoding error. One message the
            // client cannot read does not stop the captions: the next one may well be fine.
            if (over())
                co_return;
            qCWarning(lcApp).noquote() << u"subtitle message skipped meeting=%1 error=%2"_s.arg(meetingID,
                                                                                                error.description());
            continue;
        } catch (const std::exception &error) {
            if (over())
                co_return;
            const QString reason = describeError(error);
            qCCritical(lcApp).noquote() << u"subtitle receive failed meeting=%1 error=%2"_s.arg(
                meetingID, describeErrorForLog(error));
            m_delegate.transportChannelFailed(u"subtitles"_s, reason);
            co_return;
        }
        if (over())
            co_return;

        // A heartbeat only says that the channel lives; it ends no failure episode.
        if (!std::holds_alternative<SubtitleHeartbeat>(*message))
            noteChannelActivity(Channel::subtitles);
        if (const auto *segment = std::get_if<Segment>(&*message)) {
            qCDebug(lcApp).noquote() << u"received subtitle segment id=%1 meeting=%2 start_ms=%3 end_ms=%4"_s.arg(
                QString::number(segment->id), segment->meeting_id, QString::number(segment->start_ms),
                QString::number(segment->end_ms));
            m_delegate.transportSegment(*segment);
        } else if (const auto *event = std::get_if<SubtitleEvent>(&*message)) {
            m_delegate.transportEvent(*event);
        } else if (const auto *preview = std::get_if<SubtitlePreview>(&*message)) {
            qCDebug(lcApp).noquote()
                << u"received streaming preview meeting=%1 source=%2 seq=%3 revision=%4 provider_revision=%5 "
                   u"final=%6 start_ms=%7 end_ms=%8"_s.arg(
                       preview->meeting_id, preview->source, QString::number(preview->seq),
                       QString::number(preview->revision), QString::number(preview->provider_revision),
                       boolText(preview->final), QString::number(preview->start_ms), QString::number(preview->end_ms));
            m_delegate.transportPreview(*preview);
        } else if (const auto *previewError = std::get_if<SubtitlePreviewEvent>(&*message)) {
            m_delegate.transportPreviewError(*previewError);
        }
    }
}

} // namespace tavik
