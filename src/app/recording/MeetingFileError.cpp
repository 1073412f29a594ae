/*
 * Turns the platform's sound-file and file-system errors into one error type whose description is
 * a finished Chinese sentence naming the path. Each overload of from() switches on the source
 * error's kind and picks the matching case and wording. withMeetingFileErrors in the header
 * reaches both overloads from its catch clauses.
 */
#include "app/recording/MeetingFileError.h"

using namespace Qt::StringLiterals;

namespace tavik {

MeetingFileError::MeetingFileError(Case kind, QString path, QString description)
    : Error(std::move(description)), m_kind(kind), m_path(std::move(path))
{
}

MeetingFileError MeetingFileError::from(const SoundFileError &error)
{
    const QString &path = error.path();
    const QString tail = path + u"："_s + error.reason();
    switch (error.kind()) {
    case SoundFileError::Case::openFailed:
        return MeetingFileError(Case::openFailed, path, u"无法打开音频文件 "_s + tail);
    case SoundFileError::Case::readFailed:
        return MeetingFileError(Case::readFailed, path, u"无法读取音频文件 "_s + tail);
    case SoundFileError::Case::writeFailed:
        return MeetingFileError(Case::writeFailed, path, u"无法写入音频文件 "_s + tail);
    case SoundFileError::Case::closeFailed:
        break;
    }
    // closeFailed leaves the switch to end here, so the function still returns a value if the kind
    // matches none of the labels.
    return MeetingFileError(Case::closeFailed, path, u"无法关闭音频文件 "_s + tail);
}

MeetingFileError MeetingFileError::from(const FileSystemError &error)
{
    const QString &path = error.path();
    switch (error.kind()) {
    case FileSystemError::Case::createFolderFailed:
        return MeetingFileError(Case::createFolderFailed, path, u"无法创建文件夹 "_s + path + u"："_s + error.reason());
    case FileSystemError::Case::removeFailed:
        return MeetingFileError(Case::removeFailed, path, u"无法删除 "_s + path + u"："_s + error.reason());
    case FileSystemError::Case::moveFailed:
        // For a move, path() is the destination and otherPath() the source, so the sentence names
        // otherPath() first.
        return MeetingFileError(Case::moveFailed, path,
                                u"无法把 "_s + error.otherPath() + u" 移到 "_s + path + u"："_s + error.reason());
    case FileSystemError::Case::attributesUnreadable:
        return MeetingFileError(Case::attributesUnreadable, path,
                                u"无法读取文件属性 "_s + path + u"："_s + error.reason());
    case FileSystemError::Case::writeFailed:
        return MeetingFileError(Case::writeFailed, path, u"无法写入 "_s + path + u"："_s + error.reason());
    case FileSystemError::Case::outsideFolder:
        break;
    }
    // Here otherPath() is the folder that the path had to lie in. The text states that rule itself
    // and uses no reason().
    return MeetingFileError(Case::outsideFolder, path,
                            u"拒绝删除 "_s + path + u"：它不在 "_s + error.otherPath() + u" 之内"_s);
}

MeetingFileError MeetingFileError::unreadableFormat(const QString &path, const QString &reason)
{
    // Shares openFailed with a file that would not open, so kind() cannot tell the two apart; only
    // the reason in the description does.
    return MeetingFileError(Case::openFailed, path, u"无法打开音频文件 "_s + path + u"："_s + reason);
}

} // namespace tavik
