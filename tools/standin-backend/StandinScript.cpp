/*
 * Turns a JSON test script into calls on the backend and its realtime side, in two phases. The
 * first reads and checks each known section and queues a closure for it; a helper that meets a bad
 * value throws, which leaves the queue unused. The second runs the queue. The order of the calls
 * is that of the code below and not of the members in the JSON, so a script that needs another
 * order has to be sent as several scripts.
 */
#include "StandinScript.h"

#include "StandinBackend.h"
#include "StandinRealtime.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <functional>

using namespace Qt::StringLiterals;

namespace tavik::standin {

namespace {

// A script error: thrown while reading, so that nothing is applied from a faulty script.
struct ScriptError {
    QString text;
};

// Rejects misspelt members, which would otherwise be ignored and leave a test running without its
// fault: "drop_after_msg" in the audio section is an error, not a default.
void onlyKnown(const QJsonObject &object, const QString &where, const QStringList &known)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!known.contains(it.key()))
            throw ScriptError{u"unknown member %1 in %2"_s.arg(it.key(), where)};
    }
}

QJsonObject objectAt(const QJsonObject &parent, const QString &key)
{
    const QJsonValue value = parent.value(key);
    if (!value.isObject())
        throw ScriptError{key + u" must be an object"_s};
    return value.toObject();
}

// An absent member gives the fallback, but an explicit null is an error. toInt() returns 0 for a
// number that is not a whole int, so the comparison catches both fractions and overflow: 1.5 and
// 3000000000 become 0 and differ, while 3.0 passes as 3.
int intAt(const QJsonObject &object, const QString &key, int fallback)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return fallback;
    if (!value.isDouble() || value.toDouble() != double(value.toInt()))
        throw ScriptError{key + u" must be an integer"_s};
    return value.toInt();
}

bool boolAt(const QJsonObject &object, const QString &key, bool fallback)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return fallback;
    if (!value.isBool())
        throw ScriptError{key + u" must be true or false"_s};
    return value.toBool();
}

DropStyle dropStyleAt(const QJsonObject &object, const QString &key)
{
    const QString text = object.value(key).toString(u"abort"_s);
    if (text == u"abort"_s)
        return DropStyle::abort;
    if (text == u"close"_s)
        return DropStyle::closeFrame;
    if (text == u"alternate"_s)
        return DropStyle::alternate;
    throw ScriptError{key + u" must be abort, close or alternate"_s};
}

// An absent channel means both, and both is returned as the empty string, which is how
// StandinRealtime names the two channels together.
QString channelAt(const QJsonObject &object)
{
    const QString channel = object.value(u"channel"_s).toString(u"both"_s);
    if (channel == u"both"_s)
        return QString();
    if (channel != u"audio"_s && channel != u"subtitles"_s)
        throw ScriptError{u"channel must be audio, subtitles or both"_s};
    return channel;
}

RetryOutcome retryOutcome(const QJsonValue &value)
{
    static const std::pair<QString, RetryOutcome> names[] = {
        {u"translate"_s, RetryOutcome::translate},        {u"fail"_s, RetryOutcome::fail},
        {u"other_meeting"_s, RetryOutcome::otherMeeting}, {u"other_segment"_s, RetryOutcome::otherSegment},
        {u"untranslated"_s, RetryOutcome::untranslated},
    };
    for (const auto &[name, outcome] : names) {
        if (value.toString() == name)
            return outcome;
    }
    // Reached when no name matched; a value that is not a string reads as empty text and ends here
    // too.
    throw ScriptError{u"translation_retry outcomes are translate, fail, other_meeting, other_segment, untranslated"_s};
}

// Gives the exact bytes to send. A string goes out as written, which also allows text that is not
// valid JSON; an object or array is written compactly. An absent body is empty, while a number, a
// boolean or null is an error.
QByteArray bodyOf(const QJsonValue &value)
{
    if (value.isUndefined())
        return {};
    if (value.isString())
        return value.toString().toUtf8(); // sent as written: "{\"detail\": \"Not Found\"}" keeps its space
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    throw ScriptError{u"body must be a string, an object or an array"_s};
}

} // namespace

std::optional<QString> applyStandinScript(StandinBackend &backend, StandinRealtime &realtime, const QJsonObject &script)
{
    // Read everything first; apply only once the whole script has been understood.
    std::vector<std::function<void()>> steps;
    try {
        onlyKnown(script, u"the script"_s,
                  {u"audio"_s, u"subtitles"_s, u"refuse_upgrades"_s, u"hold_acks"_s, u"release_acks"_s, u"drop_now"_s,
                   u"finish"_s, u"finalization_stages"_s, u"translation_retry"_s, u"http"_s, u"subtitle_messages"_s});
        if (script.contains(u"audio"_s)) {
            const QJsonObject audio = objectAt(script, u"audio"_s);
            onlyKnown(
                audio, u"audio"_s,
                {u"drop_after_messages"_s, u"drop_after_ms"_s, u"drop_style"_s, u"ack_delay_ms"_s, u"withhold_acks"_s});
            // Starts from the defaults, so a script replaces the whole audio behaviour: a second
            // script with only "ack_delay_ms" also ends an earlier "drop_after_ms".
            AudioChannelBehaviour behaviour;
            behaviour.dropAfterMessages = intAt(audio, u"drop_after_messages"_s, -1);
            behaviour.dropAfterMs = intAt(audio, u"drop_after_ms"_s, -1);
            behaviour.dropStyle = dropStyleAt(audio, u"drop_style"_s);
            behaviour.ackDelayMs = intAt(audio, u"ack_delay_ms"_s, 0);
            behaviour.withholdAcks = boolAt(audio, u"withhold_acks"_s, false);
            // The behaviour is captured by value because it is gone when the steps run. The
            // references stay good, as the steps run before this function returns.
            steps.push_back([&realtime, behaviour] { realtime.setAudioBehaviour(behaviour); });
        }
        if (script.contains(u"subtitles"_s)) {
            const QJsonObject subtitles = objectAt(script, u"subtitles"_s);
            onlyKnown(subtitles, u"subtitles"_s,
                      {u"drop_after_messages"_s, u"drop_after_ms"_s, u"drop_style"_s, u"heartbeat_ms"_s,
                       u"segment_ms"_s, u"previews"_s, u"translation_delay_ms"_s, u"silence_dbfs"_s,
                       u"speech_to_text_ms"_s});
            SubtitleChannelBehaviour behaviour;
            behaviour.dropAfterMessages = intAt(subtitles, u"drop_after_messages"_s, -1);
            behaviour.dropAfterMs = intAt(subtitles, u"drop_after_ms"_s, -1);
            behaviour.dropStyle = dropStyleAt(subtitles, u"drop_style"_s);
            // These fallbacks are the struct's own defaults, so the values stay defined in one
            // place: without "segment_ms" a segment still covers 2000 ms.
            behaviour.heartbeatMs = intAt(subtitles, u"heartbeat_ms"_s, behaviour.heartbeatMs);
            behaviour.segmentMs = intAt(subtitles, u"segment_ms"_s, behaviour.segmentMs);
            behaviour.previews = boolAt(subtitles, u"previews"_s, behaviour.previews);
            behaviour.translationDelayMs = intAt(subtitles, u"translation_delay_ms"_s, -1);
            // Set only when present, because the default is minus infinity, which no integer
            // fallback could express and which lets every chunk be heard.
            if (subtitles.contains(u"silence_dbfs"_s))
                behaviour.silenceDbfs = intAt(subtitles, u"silence_dbfs"_s, 0);
            behaviour.speechToTextMs = intAt(subtitles, u"speech_to_text_ms"_s, 0);
            steps.push_back([&realtime, behaviour] { realtime.setSubtitleBehaviour(behaviour); });
        }
        if (script.contains(u"refuse_upgrades"_s)) {
            const QJsonObject refusal = objectAt(script, u"refuse_upgrades"_s);
            onlyKnown(refusal, u"refuse_upgrades"_s, {u"channel"_s, u"status"_s, u"for_ms"_s, u"times"_s});
            const QString channel = channelAt(refusal);
            const int status = intAt(refusal, u"status"_s, 503);
            // A duration wins over a count: with "for_ms" present, "times" passes the name check
            // but is not read.
            if (refusal.contains(u"for_ms"_s)) {
                const int duration = intAt(refusal, u"for_ms"_s, 0);
                steps.push_back(
                    [&realtime, channel, status, duration] { realtime.refuseUpgradesFor(channel, status, duration); });
            } else {
                const int times = intAt(refusal, u"times"_s, 1);
                // A counted refusal is scripted once per channel, so each has its own count:
                // "both" with 2 times refuses two audio and two subtitle upgrades, not two in
                // total.
                steps.push_back([&realtime, channel, status, times] {
                    for (const QString &name :
                         channel.isEmpty() ? QStringList{u"audio"_s, u"subtitles"_s} : QStringList{channel})
                        realtime.refuseUpgrades(name, status, times);
                });
            }
        }
        if (script.contains(u"hold_acks"_s)) {
            const QJsonObject hold = objectAt(script, u"hold_acks"_s);
            onlyKnown(hold, u"hold_acks"_s, {u"for_ms"_s});
            // Without "for_ms" the hold has no end of its own and lasts until a release, for which
            // a later script can use "release_acks".
            const std::optional<int> duration = hold.contains(u"for_ms"_s) ? std::optional(intAt(hold, u"for_ms"_s, 0))
                                                                           : std::nullopt;
            steps.push_back([&realtime, duration] { realtime.holdAcknowledgements(duration); });
        }
        // Queued after the hold, so a script with both members holds and then releases at once.
        // The value false does the same as leaving the member out.
        if (boolAt(script, u"release_acks"_s, false))
            steps.push_back([&realtime] { realtime.releaseAcknowledgements(); });
        if (script.contains(u"drop_now"_s)) {
            const QJsonObject dropNow = objectAt(script, u"drop_now"_s);
            onlyKnown(dropNow, u"drop_now"_s, {u"channel"_s, u"style"_s});
            const QString channel = channelAt(dropNow);
            const DropStyle style = dropStyleAt(dropNow, u"style"_s);
            // Queued after the behaviours and refusals above, so a client that reconnects because
            // of this drop already meets the new ones.
            steps.push_back([&realtime, channel, style] { realtime.dropChannels(channel, style); });
        }
        if (script.contains(u"finish"_s)) {
            const QJsonObject finish = objectAt(script, u"finish"_s);
            onlyKnown(finish, u"finish"_s, {u"delay_ms"_s, u"summary"_s});
            FinishBehaviour behaviour;
            behaviour.delayMs = intAt(finish, u"delay_ms"_s, 0);
            if (finish.contains(u"summary"_s)) {
                // The decoder throws its own exception type, which the outer handler does not
                // catch; it is turned into a script error here so that it comes back as text.
                try {
                    behaviour.summary = JsonCodec<MeetingSummary>::decode(finish.value(u"summary"_s), u"summary"_s);
                } catch (const JsonDecodingError &e) {
                    throw ScriptError{u"finish.summary: "_s + e.description()};
                }
            }
            steps.push_back([&backend, behaviour] { backend.setFinishBehaviour(behaviour); });
        }
        if (script.contains(u"finalization_stages"_s)) {
            QStringList stages;
            for (const QJsonValue &stage : script.value(u"finalization_stages"_s).toArray())
                stages.append(stage.toString());
            steps.push_back([&backend, stages] { backend.scriptFinalizationStages(stages); });
        }
        if (script.contains(u"translation_retry"_s)) {
            QList<RetryOutcome> outcomes;
            for (const QJsonValue &outcome : script.value(u"translation_retry"_s).toArray())
                outcomes.append(retryOutcome(outcome));
            // Outcomes are handed over one by one in the order of the array, after all of them
            // have been recognised; one unknown name rejects the whole script.
            steps.push_back([&backend, outcomes] {
                for (RetryOutcome outcome : outcomes)
                    backend.scriptTranslationRetry(outcome);
            });
        }
        // An absent member reads as an empty array, so the loop is skipped. Entries are queued in
        // the order they are listed.
        for (const QJsonValue &value : script.value(u"http"_s).toArray()) {
            const QJsonObject entry = value.toObject();
            onlyKnown(entry, u"http"_s,
                      {u"method"_s, u"path"_s, u"times"_s, u"status"_s, u"body"_s, u"content_type"_s, u"delay_ms"_s,
                       u"drop"_s, u"apply_first"_s});
            const QByteArray method = entry.value(u"method"_s).toString().toLatin1();
            const QString path = entry.value(u"path"_s).toString();
            if (method.isEmpty() || !path.startsWith(u'/'))
                throw ScriptError{u"an http entry needs a method and a path starting with /"_s};
            ScriptedAnswer answer;
            // Without "status" the answer keeps the default of ScriptedAnswer; the 200 passed here
            // is never used, since the member is known to exist.
            if (entry.contains(u"status"_s))
                answer.status = intAt(entry, u"status"_s, 200);
            answer.body = bodyOf(entry.value(u"body"_s));
            answer.contentType = entry.value(u"content_type"_s).toString(u"application/json"_s).toLatin1();
            answer.delayMs = intAt(entry, u"delay_ms"_s, 0);
            answer.closeWithoutAnswer = boolAt(entry, u"drop"_s, false);
            answer.applyFirst = boolAt(entry, u"apply_first"_s, false);
            const int times = intAt(entry, u"times"_s, 1);
            steps.push_back([&backend, method, path, answer, times] { backend.script(method, path, answer, times); });
        }
        for (const QJsonValue &value : script.value(u"subtitle_messages"_s).toArray()) {
            const QJsonObject entry = value.toObject();
            onlyKnown(entry, u"subtitle_messages"_s, {u"meeting_id"_s, u"message"_s});
            const QString meetingID = entry.value(u"meeting_id"_s).toString();
            // The message takes the same forms as an HTTP body, so a string can carry deliberately
            // broken text to the subtitle channels.
            const QByteArray message = bodyOf(entry.value(u"message"_s));
            steps.push_back([&realtime, meetingID, message] { realtime.sendSubtitleMessage(meetingID, message); });
        }
    } catch (const ScriptError &error) {
        return error.text;
    }
    // Reached only when the whole script was read without an error. The steps run in this call,
    // one after another, so their effects are in place when it returns.
    for (const auto &step : steps)
        step();
    return std::nullopt;
}

std::optional<QString> applyStandinScriptFile(StandinBackend &backend, StandinRealtime &realtime, const QString &path)
{
    QFile file(path);
    // A file that cannot be opened, text that is not JSON and a top-level array all end in the
    // same error below, because none gives a document that holds an object.
    const QJsonDocument script = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll())
                                                                : QJsonDocument();
    if (!script.isObject())
        return QStringLiteral("cannot read a JSON object from %1").arg(path);
    return applyStandinScript(backend, realtime, script.object());
}

} // namespace tavik::standin
