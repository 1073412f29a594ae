#pragma once

#include "core/util/Error.h"

#include <QString>

namespace tavik {

class FileSystemError;
class SoundFileError;

// A file operation on a meeting's recording or export that failed, in the user's words: the
// platform's sound-file and file-system errors, put into the texts the review shows.
class MeetingFileError : public Error {
public:
    enum class Case {
        openFailed,
        readFailed,
        writeFailed,
        closeFailed,
        createFolderFailed,
        removeFailed,
        moveFailed,
        attributesUnreadable,
        outsideFolder,
    };

    static MeetingFileError from(const SoundFileError &error);
    static MeetingFileError from(const FileSystemError &error);
    // An audio file that opens but is not what the recording writes.
    static MeetingFileError unreadableFormat(const QString &path, const QString &reason);

    Case kind() const { return m_kind; }
    const QString &path() const { return m_path; }
    bool operator==(const MeetingFileError &other) const
    {
        return m_kind == other.m_kind && m_path == other.m_path && description() == other.description();
    }

private:
    MeetingFileError(Case kind, QString path, QString description);
    Case m_kind;
    QString m_path;
};

// Runs `work`, turning the platform's file errors into MeetingFileError.
template<typename Work>
decltype(auto) withMeetingFileErrors(Work &&work);

} // namespace tavik

#include "platform/audio/SoundFile.h"
#include "platform/files/FileSystem.h"

namespace tavik {

template<typename Work>
decltype(auto) withMeetingFileErrors(Work &&work)
{
    try {
        return work();
    } catch (const SoundFileError &error) {
        throw MeetingFileError::from(error);
    } catch (const FileSystemError &error) {
        throw MeetingFileError::from(error);
    }
}

} // namespace tavik
