/*
 * Limits what a demo writes: the save dialog returns an empty answer without opening, and
 * useFolder redirects the data and cache folders through environment variables. useFolder has to
 * run before writeMeetingRecording, so that the silent recording lands in the demo's folder.
 */
#include "app/demo/UIPreviewFiles.h"

#include "app/demo/UIPreviewFixtures.h"
#include "app/recording/MeetingAudioRecorder.h"
#include "core/util/LogCategories.h"

#include <QDir>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tavik {

QCoro::Task<SaveDialogAnswer> UIPreviewSaveFileDialog::run(SaveDialogRequest)
{
    qCCritical(lcApp).noquote() << "markdown export ignored in UI preview mode";
    co_return SaveDialogAnswer{};
}

namespace UIPreviewFiles {

void useFolder(const QString &folder)
{
    const QDir root(folder);
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath(u"data"_s)));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root.filePath(u"cache"_s)));
}

void writeMeetingRecording()
{
    constexpr qint64 sampleRate = 16000;
    constexpr qint64 chunkMs = 1000;
    qint64 endMs = 0;
    for (const QList<Segment> *transcript : {&UIPreviewFixtures::segments(), &UIPreviewFixtures::meetingSegments()}) {
        for (const Segment &segment : *transcript)
            endMs = std::max(endMs, segment.end_ms);
    }
    MeetingAudioRecorder recorder(UIPreviewFixtures::meetingID.toString());
    // 16000 * 1000 / 1000 * 2 gives 32000 zero bytes, shared by every chunk.
    const QByteArray silence(sampleRate * chunkMs / 1000 * 2, '\0');
    qint64 seq = 0;
    // Rounds up to whole chunks: an end of 16500 ms gives 17, the last ending at 17000. Both
    // tracks share each seq and time span.
    for (qint64 startMs = 0; startMs < endMs; startMs += chunkMs) {
        ++seq;
        for (const QString &source : {u"mic"_s, u"system"_s})
            recorder.append(AudioChunk{source, silence, sampleRate, seq, startMs, startMs + chunkMs, 0, nullptr});
    }
    recorder.close();
}

} // namespace UIPreviewFiles

} // namespace tavik
