/*
 * Looks up icon names in desktop entry files that each test writes into two temporary folders, one
 * for the user and one for the system. SetUp fills the folders so that every way of matching an
 * entry has one to find, and a table then runs lists of candidates against them. Reading the name
 * of a process's executable is tested apart, on the test program itself.
 */
#include "DesktopEntryIcons.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

class DesktopEntryIconsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir(user.path()).mkpath(u"applications"_s));
        ASSERT_TRUE(QDir(system.path()).mkpath(u"applications"_s));
        // The same entry stands in both folders with different icons, so the icon returned tells
        // which folder was used.
        write(user, u"org.example.Meeting"_s, u"Icon=meeting-user\nExec=/opt/meet/meetd --flag\n"_s);
        write(system, u"org.example.Meeting"_s, u"Icon=meeting-system\n"_s);
        write(system, u"chat"_s, u"Icon=chat-icon\nStartupWMClass=ChatWindow\nExec=\"/usr/bin/chat-bin\" %U\n"_s);
        write(system, u"silent"_s, u"Exec=silent\n"_s);
        // A key of another group is not the entry's icon.
        write(system, u"other"_s, u"Exec=other\n[Desktop Action New]\nIcon=action-icon\n"_s);
    }

    static void write(const QTemporaryDir &dir, const QString &name, const QString &keys)
    {
        // A failed assertion leaves only this helper, not the test that called it: the lookup
        // would then fail for want of the entry.
        QFile file(dir.filePath(u"applications/"_s + name + u".desktop"_s));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write((u"[Desktop Entry]\nType=Application\nName="_s + name + u"\n"_s + keys).toUtf8());
    }

    // The order is the precedence: with the system folder first, the Meeting rows would give
    // meeting-system.
    QStringList dirs() const { return {user.filePath(u"applications"_s), system.filePath(u"applications"_s)}; }

    QTemporaryDir user;
    QTemporaryDir system;
};

TEST_F(DesktopEntryIconsTest, FindsTheEntryOfACandidate)
{
    struct Case {
        QStringList candidates;
        QString icon;
    };
    const Case cases[] = {
        {{u"org.example.Meeting"_s}, u"meeting-user"_s}, // the first folder wins
        {{u"Meeting"_s}, u"meeting-user"_s}, // the last part of a reverse-domain name
        {{u"meetd"_s}, u"meeting-user"_s}, // the command it runs
        {{u"chatwindow"_s}, u"chat-icon"_s}, // its window class, in any case
        {{u"chat-bin"_s}, u"chat-icon"_s},
        {{u""_s, u"chat"_s}, u"chat-icon"_s}, // an empty identifier falls to the executable
        {{u"silent"_s}, QString()}, // an entry without an icon
        {{u"other"_s}, QString()},
        {{u"../applications/chat"_s}, QString()}, // never a path
        {{u"unknown"_s}, QString()},
    };
    for (const Case &row : cases)
        EXPECT_EQ(DesktopEntryIcons::iconName(row.candidates, dirs()), row.icon)
            << row.candidates.join(u',').toStdString();
}

TEST(DesktopEntryIconsProcessTest, ReadsTheRunningExecutable)
{
    EXPECT_FALSE(DesktopEntryIcons::executableName(QCoreApplication::applicationPid()).isEmpty());
    // A process ID with no executable to read gives an empty name.
    EXPECT_TRUE(DesktopEntryIcons::executableName(0).isEmpty());
}

} // namespace
