#include "platform/files/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
    EXPECT_THROW(FileSystem::removeTreeInside(root + u"/link"_s, root), FileSystemError);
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
