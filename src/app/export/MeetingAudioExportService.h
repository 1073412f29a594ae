#pragma once

#include "core/util/Error.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace tavik {

class MeetingAudioExportError : public Error {
public:
    enum class Case { missingRecording };

    static MeetingAudioExportError missingRecording(const QString &folderPath);

    Case kind() const { return m_kind; }
    const QString &folderPath() const { return m_folderPath; }
    bool operator==(const MeetingAudioExportError &other) const
    {
        return m_kind == other.m_kind && m_folderPath == other.m_folderPath;
    }

private:
    MeetingAudioExportError(Case kind, QString folderPath, QString description);
    Case m_kind;
    QString m_folderPath;
};

// Exports the local recording of a meeting as one MP3 at `destinationPath`.
namespace MeetingAudioExportService {

// Throws MeetingAudioRecorderError for an identifier that names no folder, missingRecording
// when a track is absent, and whatever the MP3 export throws.
QCoro::Task<void> exportMixedMP3(QString meetingID, QString destinationPath);

} // namespace MeetingAudioExportService

} // namespace tavik
