/*
 * Finds the two recorded tracks of a meeting and hands them to the MP3 exporter, which does the
 * mixing and encoding. Since exportMixedMP3 is a coroutine, its errors reach the caller when the
 * task is awaited.
 */
#include "app/export/MeetingAudioExportService.h"

#include "app/export/MeetingMP3Exporter.h"
#include "app/recording/MeetingAudioRecorder.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace tavik {

MeetingAudioExportError::MeetingAudioExportError(Case kind, QString folderPath, QString description)
    : Error(std::move(description)), m_kind(kind), m_folderPath(std::move(folderPath))
{
}

MeetingAudioExportError MeetingAudioExportError::missingRecording(const QString &folderPath)
{
    return MeetingAudioExportError(Case::missingRecording, folderPath, u"本机没有这场会议的完整录音，无法生成 MP3"_s);
}

namespace MeetingAudioExportService {

QCoro::Task<void> exportMixedMP3(QString meetingID, QString destinationPath)
{
    const QString folder = MeetingAudioRecorder::recordingDirectory(meetingID);
    const QString microphone = folder + u'/' + MeetingAudioRecorder::microphoneFileName;
    const QString system = folder + u'/' + MeetingAudioRecorder::systemFileName;
    // Both files must exist, even though the mix accepts tracks of different lengths. Whether they
    // hold any audio is left for the exporter to check.
    if (!QFileInfo::exists(microphone) || !QFileInfo::exists(system))
        throw MeetingAudioExportError::missingRecording(folder);
    auto task = MeetingMP3Exporter::exportTracks(microphone, system, destinationPath);
    co_await task;
}

} // namespace MeetingAudioExportService

} // namespace tavik
