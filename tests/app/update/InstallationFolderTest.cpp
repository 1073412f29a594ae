/*
 * Checks that an installation folder is found from the path of its executable, directly or through
 * a symbolic link, and that the answer is empty when share/tavik/app-info.json is gone or the path
 * leads nowhere.
 */
#include "app/update/InstallationFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

TEST(InstallationFolderTest, FoundFromTheExecutableWhereverItWasInstalledOrLinkedFrom)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + u"/moved here/tavik.app"_s;
    ASSERT_TRUE(QDir().mkpath(folder + u"/bin"_s));
    ASSERT_TRUE(QDir().mkpath(folder + u"/share/tavik"_s));
    QFile program(folder + u"/bin/tavik"_s);
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.close();
    QFile info(folder + u"/share/tavik/app-info.json"_s);
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.close();
    ASSERT_TRUE(QFile::link(folder + u"/bin/tavik"_s, dir.path() + u"/tavik"_s));

    // Canonical like the answers it is compared with, which matters where the temporary directory
    // is itself reached through a link.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    EXPECT_EQ(InstallationFolder::containing(folder + u"/bin/tavik"_s), canonical);
    EXPECT_EQ(InstallationFolder::containing(dir.path() + u"/tavik"_s), canonical) << "a link on the PATH";
    EXPECT_EQ(InstallationFolder::updaterProgram(canonical), canonical + u"/libexec/tavik-updater"_s);

    // The executable stays in place, so only the missing app-info.json can account for the empty
    // answer.
    QFile::remove(folder + u"/share/tavik/app-info.json"_s);
    EXPECT_EQ(InstallationFolder::containing(folder + u"/bin/tavik"_s), QString()) << "not an installation folder";
    EXPECT_EQ(InstallationFolder::containing(dir.path() + u"/nothing"_s), QString());
}
