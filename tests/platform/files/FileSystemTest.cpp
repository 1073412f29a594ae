#include "platform/files/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QUuid>

#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

void write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList listing(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Changed an hour ago, long before this process started: as an earlier run left it.
void age(const QString &path)
{
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

QString backupName(const QString &of)
{
    return u".backup-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u'-' + of;
}

// Each path written to disk, with whether the watched place held anything at that moment.
class SyncLog {
public:
    explicit SyncLog(QString watched) : m_watched(std::move(watched))
    {
        FileSystem::observeSyncsForTests([this](const QString &path) {
            const std::lock_guard hold(m_lock);
            m_entries.append(path + (FileSystem::entryExists(m_watched) ? u" (in place)"_s : u""_s));
        });
    }
    ~SyncLog() { FileSystem::observeSyncsForTests({}); }
    QStringList entries()
    {
        const std::lock_guard hold(m_lock);
        return m_entries;
    }

private:
    QString m_watched;
    std::mutex m_lock;
    QStringList m_entries;
};

} // namespace

// A folder comes in over nothing, over an older one (which goes, leaving no backup), and a failed
// move leaves the older one where it was.
TEST(FileSystem, ReplaceFolder)
{
    QTemporaryDir dir;
    const QString root = dir.path() + u"/models"_s;
    write(root + u"/.staging-1/a.bin"_s, "new");
    FileSystem::replaceFolder(root + u"/.staging-1"_s, root + u"/m"_s);
    EXPECT_EQ(read(root + u"/m/a.bin"_s), "new");

    write(root + u"/.staging-2/a.bin"_s, "newer");
    write(root + u"/m/old-only"_s, "x");
    FileSystem::replaceFolder(root + u"/.staging-2"_s, root + u"/m"_s);
    EXPECT_EQ(read(root + u"/m/a.bin"_s), "newer");
    EXPECT_FALSE(QFileInfo::exists(root + u"/m/old-only"_s));
    EXPECT_EQ(listing(root), QStringList{u"m"_s});

    // From another folder of the same file system; the old one's backup is made beside it.
    write(dir.path() + u"/elsewhere/deep/a.bin"_s, "deep");
    FileSystem::replaceFolder(dir.path() + u"/elsewhere/deep"_s, root + u"/m"_s);
    EXPECT_EQ(read(root + u"/m/a.bin"_s), "deep");
    EXPECT_EQ(listing(root), QStringList{u"m"_s});

    const QString missing = root + u"/.staging-missing"_s;
    try {
        FileSystem::replaceFolder(missing, root + u"/m"_s);
        ADD_FAILURE() << "no error";
    } catch (const FileSystemError &error) {
        EXPECT_EQ(error.kind(), FileSystemError::Case::moveFailed);
    }
    EXPECT_EQ(read(root + u"/m/a.bin"_s), "deep");
    EXPECT_EQ(listing(root), QStringList{u"m"_s});
}

// The removal checks where its target resolves: nothing outside its folder goes, the folder
// itself neither.
TEST(FileSystem, RemoveTreeInside)
{
    QTemporaryDir dir;
    const QString root = dir.path() + u"/root"_s;
    write(dir.path() + u"/outside/keep.txt"_s, "k");
    write(root + u"/inner/file"_s, "f");
    ASSERT_TRUE(QFile::link(dir.path() + u"/outside"_s, root + u"/link"_s));
    // Through a link to a folder outside: refused. The link itself goes as a link.
    EXPECT_THROW(FileSystem::removeTreeInside(root + u"/link/keep.txt"_s, root), FileSystemError);
    FileSystem::removeTreeInside(root + u"/link"_s, root);
    EXPECT_FALSE(FileSystem::entryExists(root + u"/link"_s));
    EXPECT_EQ(read(dir.path() + u"/outside/keep.txt"_s), "k");
    EXPECT_THROW(FileSystem::removeTreeInside(root, root), FileSystemError);
    EXPECT_THROW(FileSystem::removeTreeInside(dir.path() + u"/outside/keep.txt"_s, root), FileSystemError);
    EXPECT_TRUE(QFileInfo::exists(dir.path() + u"/outside/keep.txt"_s));

    ASSERT_TRUE(QFile::link(u"file"_s, root + u"/inner/to-file"_s));
    FileSystem::removeTreeInside(root + u"/inner"_s, root);
    EXPECT_FALSE(QFileInfo::exists(root + u"/inner"_s));
    FileSystem::removeTreeInside(root + u"/inner"_s, root); // gone already: nothing to do
}

TEST(FileSystem, WriteFileAtomically)
{
    QTemporaryDir dir;
    const QString path = dir.path() + u"/marker.txt"_s;
    FileSystem::writeFileAtomically(path, "1.2.0\n");
    FileSystem::writeFileAtomically(path, "1.3.0\n");
    EXPECT_EQ(read(path), "1.3.0\n");
    EXPECT_EQ(listing(dir.path()), QStringList{u"marker.txt"_s});
    try {
        FileSystem::writeFileAtomically(dir.path() + u"/missing/marker.txt"_s, "x");
        ADD_FAILURE() << "no error";
    } catch (const FileSystemError &error) {
        EXPECT_EQ(error.kind(), FileSystemError::Case::writeFailed);
    }
}

// Nothing counts as in place before it is on disk: every file and folder of the tree is synced
// before the move, the folder that holds it after; a replaced marker's folder as well.
TEST(FileSystem, ReplaceFolderSyncsTheTreeThenItsPlace)
{
    QTemporaryDir dir;
    const QString root = dir.path() + u"/models"_s;
    // Over nothing, then over the older copy (which has no b.bin).
    for (const QString &name : {u"a.bin"_s, u"b.bin"_s}) {
        SCOPED_TRACE(name.toStdString());
        write(root + u"/.staging-1/sub/"_s + name, "new");
        SyncLog log(root + u"/m/sub/"_s + name);
        FileSystem::replaceFolder(root + u"/.staging-1"_s, root + u"/m"_s);
        EXPECT_EQ(log.entries(),
                  (QStringList{root + u"/.staging-1/sub/"_s + name, root + u"/.staging-1/sub"_s,
                               root + u"/.staging-1"_s, root + u" (in place)"_s}));
    }
    SyncLog log(dir.path() + u"/marker.txt"_s);
    FileSystem::writeFileAtomically(dir.path() + u"/marker.txt"_s, "1.2.0\n");
    EXPECT_EQ(log.entries(), QStringList{dir.path() + u" (in place)"_s});
}

// The sweep takes what an earlier run left: never what a worker of any run holds, and a backup
// only once its place holds an entry again; a backup whose place is empty goes back there, one
// that names no place stays.
TEST(FileSystem, LeftoversHeldOrNotProvenAbandonedStay)
{
    QTemporaryDir dir;
    const QString root = dir.path() + u"/models"_s;
    write(root + u"/.staging-HELD/weights.bin"_s, "w");
    write(root + u"/.staging-OLD/weights.bin"_s, "w");
    write(root + u"/m/a.bin"_s, "new");
    const QString done = backupName(u"m"_s);
    write(root + u'/' + done + u"/a.bin"_s, "old");
    const QString orphan = backupName(u"gone"_s);
    write(root + u'/' + orphan + u"/a.bin"_s, "only copy");
    write(root + u"/.backup-UNNAMED/a.bin"_s, "unknown");
    for (const QString &name : {u".staging-HELD"_s, u".staging-OLD"_s, done, orphan, u".backup-UNNAMED"_s})
        age(root + u'/' + name);

    {
        // A download of another run works in its staging folder.
        const FileSystem::ScratchLock held(root + u"/.staging-HELD"_s);
        ASSERT_TRUE(held.isHeld());
        const FileSystem::Leftovers swept = FileSystem::removeLeftovers(root, {u".staging-*"_s, u".backup-*"_s});
        EXPECT_EQ(swept.removed, (QStringList{done, u".staging-OLD"_s}));
        EXPECT_EQ(swept.restored, QStringList{orphan});
        EXPECT_EQ(read(root + u"/.staging-HELD/weights.bin"_s), "w");
        EXPECT_EQ(read(root + u"/gone/a.bin"_s), "only copy");
        EXPECT_EQ(read(root + u"/m/a.bin"_s), "new");
        EXPECT_EQ(read(root + u"/.backup-UNNAMED/a.bin"_s), "unknown");
    }
    // Its worker gone, the folder is a leftover like any other.
    EXPECT_EQ(FileSystem::removeLeftovers(root, {u".staging-*"_s}).removed, QStringList{u".staging-HELD"_s});
}
