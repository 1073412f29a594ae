#pragma once

#include "core/download/Ed25519.h"
#include "core/seal/FolderSeal.h"
#include "updater/FolderTree.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace tavik::test {

using namespace Qt::StringLiterals;

// Installation folders made of a few files: bin/tavik writes its label to $TAVIK_TEST_MARKER when
// started, so a test sees which folder was started; a link and an odd mode show that both survive.
inline void writeFile(const QString &path, const QByteArray &content, mode_t mode = 0644)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QByteArray appInfo(const QByteArray &label, const QByteArray &version = "1.4.2", const QByteArray &build = "58",
                          const QByteArray &id = "com.tavik.app")
{
    return R"({"id":")" + id + R"(","version":")" + version + R"(","build":")" + build + R"(","label":")" + label
        + "\"}";
}

inline void makeApp(const QString &folder, const QByteArray &label, mode_t programMode = 0755,
                    const QByteArray &version = "1.4.2", const QByteArray &build = "58")
{
    writeFile(folder + QStringLiteral("/bin/tavik"), "#!/bin/sh\necho " + label + " > \"$TAVIK_TEST_MARKER\"\n",
              programMode);
    writeFile(folder + QStringLiteral("/share/tavik/app-info.json"), appInfo(label, version, build));
    writeFile(folder + QStringLiteral("/share/tavik/private"), "x", 0750);
    QFile::link(QStringLiteral("tavik/app-info.json"), folder + QStringLiteral("/share/info-link"));
}

// Which of the test's installations a folder is: the label its app-info.json carries.
inline QByteArray labelOf(const QString &folder)
{
    QFile file(folder + QStringLiteral("/share/tavik/app-info.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.readAll();
    const qsizetype start = text.indexOf(R"("label":")");
    return start < 0 ? text : text.mid(start + 9, text.indexOf('"', start + 9) - start - 9);
}

inline mode_t modeOf(const QString &path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode;
}

// The messages of a log, without their time and prefix.
inline QStringList logMessages(const QString &path)
{
    static const QRegularExpression line(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ tavik updater: (.*)$"));
    QStringList messages;
    const QStringList lines = QString::fromUtf8(readFile(path)).split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].isEmpty() && i == lines.size() - 1)
            break;
        const QRegularExpressionMatch match = line.match(lines[i]);
        messages.append(match.hasMatch() ? match.captured(1) : QStringLiteral("<malformed> ") + lines[i]);
    }
    return messages;
}

// Items whose names start with ".tavik-" beside the installation folder: what a run must not leave.
inline QStringList leftovers(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral(".tavik-*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

struct ProgramRun {
    int status = -1;
    QString standardError;
};

inline ProgramRun runProgram(const QString &program, const QStringList &arguments,
                             const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.waitForFinished(60'000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardError())};
}

inline bool waitForFile(const QString &path, int milliseconds = 10'000)
{
    for (int waited = 0; waited < milliseconds; waited += 20) {
        if (QFile::exists(path) && !readFile(path).isEmpty())
            return true;
        ::usleep(20'000);
    }
    return false;
}

// The user the tests run the installer as, and who owns the staged folders.
inline constexpr uid_t user = 65534;

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Blanks, quotes and a backslash in every path the installer is given.
        root = dir.path() + u"/a b 'q' \"d\" back\\slash"_s;
        parent = root + u"/Apps"_s;
        current = parent + u"/tavik.app"_s;
        staged = root + u"/home/.local/share/tavik/updates/staged-1.4.2-58.app"_s;
        state = root + u"/state"_s;
        marker = root + u"/marker"_s;
        makeApp(current, "old", 0755, "1.4.1", "57");
        makeApp(staged, "new");
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"XDG_STATE_HOME"_s, state);
        environment.insert(u"TAVIK_TEST_MARKER"_s, marker);
    }

    QString log() const { return state + u"/tavik-updater.log"_s; }
    QString started(const QString &pid) const
    {
        return u"started current="_s + current + u" staged="_s + staged + u" pid="_s + pid;
    }

    // The id of a process that has ended.
    static QString gonePid()
    {
        QProcess process;
        process.start(u"true"_s, {});
        process.waitForStarted();
        const qint64 pid = process.processId();
        process.waitForFinished();
        return QString::number(pid);
    }

    // What a copy made durable, with the label of what the installation's path held just then.
    struct Synced {
        QString path;
        QByteArray label;
    };
    std::function<void(const QString &)> recordSyncs(std::vector<Synced> &synced) const
    {
        return [this, &synced](const QString &path) { synced.push_back({path, labelOf(current)}); };
    }

    // A power cut after the swap must not leave short or empty files at the installation's path:
    // each file and folder of the copy of `from` was on disk while the old folder still held the
    // path, and the folder that holds the path after the swap.
    void expectDurable(const std::vector<Synced> &synced, const QString &from) const
    {
        static const QRegularExpression incoming(u"^(.*)/\\.tavik-incoming-[^/]*\\.app(/.*)?$"_s);
        QStringList before;
        bool parentAfter = false;
        for (const Synced &item : synced) {
            const QRegularExpressionMatch match = incoming.match(item.path);
            if (match.hasMatch() && match.captured(1) == parent && item.label == "old")
                before.append(match.captured(2));
            parentAfter = parentAfter || (item.path == parent && item.label == "new");
        }
        tavik::updater::FolderTree::walk(from, [&](const QString &path, const struct stat &info) {
            if (!S_ISLNK(info.st_mode))
                EXPECT_TRUE(before.contains(path.mid(from.size()))) << "not synced: " << path.toStdString();
        });
        EXPECT_TRUE(parentAfter) << "the swap itself is not synced";
    }

    ProgramRun install(const QStringList &arguments)
    {
        return runProgram(QStringLiteral(TAVIK_UPDATER_PATH), arguments, environment);
    }

    QTemporaryDir dir;
    QString root, parent, current, staged, state, marker;
    QProcessEnvironment environment;
};

// The rest needs root: to run the installer as an ordinary user under a folder that user cannot
// write, and to run the swap program as pkexec would.
class PrivilegedUpdaterTest : public UpdaterTest {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root";
        UpdaterTest::SetUp();
        // Everyone may pass through; only the user's own folders are theirs.
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        userFolder = root + u"/user"_s;
        QDir().mkpath(userFolder);
        ASSERT_EQ(::chown(QFile::encodeName(userFolder).constData(), user, user), 0);
        environment.insert(u"XDG_STATE_HOME"_s, userFolder + u"/state"_s);
        environment.insert(u"TAVIK_TEST_MARKER"_s, userFolder + u"/marker"_s);
        environment.insert(u"HOME"_s, userFolder);
        marker = userFolder + u"/marker"_s;
    }

    void chownTree(const QString &path, uid_t owner)
    {
        tavik::updater::FolderTree::walk(path, [owner](const QString &item, const struct stat &) {
            ASSERT_EQ(::lchown(QFile::encodeName(item).constData(), owner, owner), 0);
        });
    }

    QString userFolder;
};

class SwapProgramTest : public PrivilegedUpdaterTest {
protected:
    void SetUp() override
    {
        PrivilegedUpdaterTest::SetUp();
        if (IsSkipped())
            return;
        home = root + u"/home"_s;
        swap = current + u"/libexec/tavik-update-swap"_s;
        ASSERT_TRUE(QDir().mkpath(current + u"/libexec"_s));
        ASSERT_TRUE(QFile::copy(QStringLiteral(TAVIK_SWAP_PATH), swap));
        ::chmod(QFile::encodeName(swap).constData(), 0755);
#ifndef TAVIK_DEVELOPER_OVERRIDES
        GTEST_SKIP() << "gives the swap program its keys through developer overrides";
#endif
        keys = tavik::Ed25519::generate();
        sealStaged();
        environment.insert(u"PKEXEC_UID"_s, QString::number(user));
        environment.insert(u"TAVIK_DEV_UPDATER_HOME"_s, home);
        environment.insert(u"TAVIK_DEV_RUNTIME_TEAM_ID"_s, team);
        environment.insert(u"TAVIK_DEV_RUNTIME_SEAL_KEYS"_s, publicKey());
    }

    QString publicKey() const
    {
        return QString::fromLatin1(keys.publicKey.toBase64());
    }

    // As the application leaves it after staging: sealed, and the user's.
    void sealStaged()
    {
        tavik::FolderSeal::seal(staged, team, {}, keys.privateKey);
        chownTree(staged, user);
    }

    // Rewrites the staged seal's entries and signs the result with the team's key, as a signer
    // with other rules would; the entries are put back in order.
    void resealStaged(const std::function<void(QJsonArray &entries)> &change)
    {
        const QString path = staged + u'/' + tavik::FolderSeal::sealFileName;
        QJsonObject document = QJsonDocument::fromJson(readFile(path)).object();
        QJsonArray entries = document.value(u"entries"_s).toArray();
        change(entries);
        QList<QJsonValue> sorted(entries.begin(), entries.end());
        std::sort(sorted.begin(), sorted.end(), [](const QJsonValue &a, const QJsonValue &b) {
            return a.toObject().value(u"path"_s).toString() < b.toObject().value(u"path"_s).toString();
        });
        entries = QJsonArray();
        for (const QJsonValue &entry : sorted)
            entries.append(entry);
        document.insert(u"entries"_s, entries);
        const QByteArray json = QJsonDocument(document).toJson(QJsonDocument::Compact);
        writeFile(path, json);
        writeFile(staged + u'/' + tavik::FolderSeal::signatureFileName,
                  tavik::Ed25519::sign(keys.privateKey, json).toBase64());
        chownTree(staged, user);
    }

    ProgramRun runSwap(const QString &from, const QString &to)
    {
        return runProgram(swap, {u"install"_s, from, to}, environment);
    }

    struct AnsweredInstall {
        ProgramRun installer;
        QStringList vector;
        ProgramRun swap;
    };
    // The installer as the user runs it, with the test answering for pkexec: the vector the
    // installer hands to pkexec runs here as root, and its standard error and status go back
    // through the stand-in.
    AnsweredInstall installAnswering(const QString &stagedPath)
    {
        const QString record = userFolder + u"/pkexec-arguments"_s;
        const QString answer = userFolder + u"/pkexec-answer"_s;
        for (const QString &path : {record, answer, QString(answer + u"-stderr"_s)})
            QFile::remove(path);
        QProcessEnvironment asked = environment;
        asked.insert(u"TAVIK_DEV_PKEXEC"_s, QStringLiteral(TAVIK_PKEXEC_DOUBLE));
        asked.insert(u"PKEXEC_DOUBLE_RECORD"_s, record);
        asked.insert(u"PKEXEC_DOUBLE_ANSWER"_s, answer);
        QProcess installer;
        installer.setProcessEnvironment(asked);
        installer.start(u"setpriv"_s,
                        {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s, u"--"_s,
                         QStringLiteral(TAVIK_UPDATER_PATH), current, stagedPath, gonePid()});
        AnsweredInstall run;
        if (waitForFile(record, 60'000)) {
            run.vector = QString::fromUtf8(readFile(record)).split(QChar(0), Qt::SkipEmptyParts);
            QStringList arguments = run.vector;
            const QString program = arguments.takeFirst();
            run.swap = runProgram(program, arguments, environment);
            writeFile(answer + u"-stderr"_s, run.swap.standardError.toUtf8());
            writeFile(answer, QByteArray::number(run.swap.status));
        } else {
            ADD_FAILURE() << "the installer never asked for authorization";
            installer.kill();
        }
        installer.waitForFinished(60'000);
        run.installer = {installer.exitStatus() == QProcess::NormalExit ? installer.exitCode() : -1,
                         QString::fromUtf8(installer.readAllStandardError())};
        return run;
    }

    const QString team = u"SWAPTEAM01"_s;
    tavik::Ed25519::KeyPair keys;
    QString home, swap;
};

} // namespace tavik::test
