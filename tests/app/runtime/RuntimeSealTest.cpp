/*
 * Seals small folder trees in temporary directories, damages or varies them, and checks that the
 * library and the packaging tool reach the expected verdict. Trees come from one helper and are
 * signed with a key pair generated inside the running test, so tests share no files or keys. Where
 * a row alters a sealed tree, the order is build, seal, alter, verify, because a change made
 * earlier would become part of the seal. Outcomes are compared as whole messages, so rewording an
 * error in the library or the tool breaks these tests. The tool runs as a separate process and is
 * judged by its exit code and its standard error.
 */
#include "app/runtime/RuntimeSeal.h"
#include "app/runtime/LocalMLXRuntimeError.h"
#include "core/download/Ed25519.h"
#include "core/download/Sha256.h"
#include "RuntimeTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace tavik;
using tavik::test::outcomeOf;
using tavik::test::contents;
using tavik::test::writeFile;

namespace {

using test::team;

// The literal is split after \x7f because a hex escape swallows the hex digits that follow it, and
// E is one. The explicit length 4 takes the magic without the terminating zero; with the filler
// the result is 204 bytes, of which the magic alone is real ELF.
QByteArray elf()
{
    return QByteArray("\x7f"
                      "ELF",
                      4)
        + QByteArray(200, '\1');
}

// A runtime folder as packages carry it: the executable, its version, a library and a link to it.
void makeRuntime(const QString &root, bool withElf = true)
{
    // Both variants carry the execute bits, so withElf changes the content alone and a refusal
    // cannot come from the mode.
    writeFile(root + u"/tavik-local-mlx"_s, withElf ? elf() : QByteArray("#!/bin/sh\n"), true);
    writeFile(root + u"/version.txt"_s, "1.2.0");
    writeFile(root + u"/_internal/libopus.so"_s, "opus");
    // The target is relative to the link's own folder, so it resolves to the library beside it and
    // the signer accepts it. The writeFile call above has already made _internal, which the link
    // needs.
    QFile::link(u"libopus.so"_s, root + u"/_internal/libopus-link.so"_s);
}

} // namespace

// Each row seals a fresh runtime, applies one deviation and expects one exact message from the
// library, then the same message from the tool.
TEST(RuntimeSeal, Table)
{
    const Ed25519::KeyPair key = Ed25519::generate();
    const Ed25519::KeyPair otherKey = Ed25519::generate();
    const QStringList keys{QString::fromLatin1(key.publicKey.toBase64())};
    // Mismatches between folder and seal arrive behind this prefix, while a wrong team, a missing
    // ELF file and missing entitlements have messages of their own.
    const QString toolFailed = u"运行组件校验工具失败：tavik-seal（状态码 1）："_s;
    // The defaults describe a properly sealed runtime, so a row names just what differs. Rows are
    // filled by position, which is why one that changes a late field has to spell out the earlier
    // ones. An empty sealKey means the key whose public half the verifier knows.
    struct Case {
        const char *name;
        std::function<void(const QString &root)> change; // after sealing
        QString outcome;
        std::optional<QString> manifestTeam = team;
        QByteArray sealKey = {};
        QString sealTeam = team;
        bool withElf = true;
        QString sealedEntryPoint = u"tavik-local-mlx"_s;
    };
    const std::vector<Case> cases{
        {"intact", [](const QString &) {}, u"ok"_s},
        {"a changed byte", [](const QString &r) { writeFile(r + u"/version.txt"_s, "1.2.1"); },
         toolFailed + u"other content than sealed: version.txt"_s},
        {"an added file", [](const QString &r) { writeFile(r + u"/extra"_s, "x"); },
         toolFailed + u"not in the seal: extra"_s},
        {"a removed file", [](const QString &r) { QFile::remove(r + u"/version.txt"_s); },
         toolFailed + u"sealed but missing: version.txt"_s},
        {"a changed mode",
         [](const QString &r) {
             // The content stays as sealed and the mode becomes 0700, so this row shows that the
             // mode is compared in its own right.
             QFile::setPermissions(r + u"/version.txt"_s, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
         },
         toolFailed + u"another mode than sealed: version.txt"_s},
        {"a swapped link",
         [](const QString &r) {
             QFile::remove(r + u"/_internal/libopus-link.so"_s);
             // The new target, seen from _internal, is the version file in the root. It exists and
             // lies inside the folder, so the refusal comes from the recorded target and not from
             // a dangling or escaping link.
             QFile::link(u"../version.txt"_s, r + u"/_internal/libopus-link.so"_s);
         },
         toolFailed + u"another link target than sealed: _internal/libopus-link.so"_s},
        {"an added empty folder", [](const QString &r) { QDir().mkpath(r + u"/empty"_s); },
         toolFailed + u"not in the seal: empty"_s},
        {"another key", [](const QString &) {}, toolFailed + u"the seal is signed by no known key"_s, team,
         otherKey.privateKey},
        {"another team",
         [](const QString &) {},
         u"运行组件签名团队不匹配：期望 ABCDE12345，实际 ZZZZZ99999"_s,
         team,
         {},
         u"ZZZZZ99999"_s},
        {"no signature", [](const QString &r) { QFile::remove(r + u"/.tavik-seal.sig"_s); },
         toolFailed + u"the folder has no seal"_s},
        {"no team in the manifest", [](const QString &) {}, u"运行组件签名团队不匹配：期望 ABCDE12345，实际 缺失"_s,
         std::nullopt},
        {"no ELF", [](const QString &) {}, u"运行组件解压内容无效：%ROOT%"_s, team, {}, team, false},
        {"no entitlements",
         [](const QString &) {},
         u"运行组件缺少本地 MLX 所需的 JIT 权限"_s,
         team,
         {},
         team,
         true,
         u"version.txt"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString root = dir.path() + u"/1.2.0"_s;
        makeRuntime(root, c.withElf);
        // The entry point named here is the file the seal grants its entitlements to. The last row
        // names version.txt instead, so the real executable is left without them although the
        // folder matches its seal.
        FolderSeal::seal(root, c.sealTeam, c.sealedEntryPoint, c.sealKey.isEmpty() ? key.privateKey : c.sealKey);
        c.change(root);
        QString expected = c.outcome;
        // The temporary path is known only now, so the table carries a placeholder for it.
        expected.replace(u"%ROOT%"_s, root);
        EXPECT_EQ(
            outcomeOf([&] { RuntimeSeal::verify(root, root + u"/tavik-local-mlx"_s, c.manifestTeam, team, keys); }),
            expected);
        // The tool has no manifest and gets the team as an argument, so a missing manifest team
        // has no counterpart there.
        if (!c.manifestTeam)
            continue;
        // The packaging tool agrees.
        QProcess tool;
        tool.start(QStringLiteral(TAVIK_SEAL_PATH),
                   {u"verify"_s, u"--public-key"_s, keys.front(), u"--team"_s, team, root});
        ASSERT_TRUE(tool.waitForFinished(30000));
        EXPECT_EQ(tool.exitCode(), expected == u"ok"_s ? 0 : 1);
        // In this runtime form the tool prints the complete message, prefix included. In the
        // application form, tested further down, it prints the detail alone.
        if (expected != u"ok"_s)
            EXPECT_EQ(QString::fromUtf8(tool.readAllStandardError()).trimmed(), expected);
    }
}

// The offending items are added one at a time and removed again before the next, so each throw can
// be put down to the item just added.
TEST(RuntimeSeal, SignerRefusesLinksOutAndHardLinks)
{
    const Ed25519::KeyPair key = Ed25519::generate();
    QTemporaryDir dir;
    const QString root = dir.path() + u"/r"_s;
    makeRuntime(root);
    // From _internal the first step up reaches the root and the second leaves it, so the link
    // points beside r in the temporary directory. The target need not exist for the link to be
    // made.
    QFile::link(u"../../elsewhere"_s, root + u"/_internal/out"_s);
    EXPECT_THROW(FolderSeal::seal(root, team, u"tavik-local-mlx"_s, key.privateKey), std::runtime_error);
    QFile::remove(root + u"/_internal/out"_s);
    // This target lies inside the folder, yet an absolute link is refused too.
    ASSERT_TRUE(QFile::link(root + u"/version.txt"_s, root + u"/absolute"_s));
    EXPECT_THROW(FolderSeal::seal(root, team, u"tavik-local-mlx"_s, key.privateKey), std::runtime_error);
    QFile::remove(root + u"/absolute"_s);
    // QFile::link makes symbolic links, so the hard link needs the system call. It gives
    // version.txt a second name for the same inode.
    ASSERT_EQ(::link(QFile::encodeName(root + u"/version.txt"_s).constData(),
                     QFile::encodeName(root + u"/hard"_s).constData()),
              0);
    EXPECT_THROW(FolderSeal::seal(root, team, u"tavik-local-mlx"_s, key.privateKey), std::runtime_error);
    EXPECT_EQ(Ed25519::publicKeyOf(key.privateKey), key.publicKey);
}

// A tree made under umask 002 (or carrying a set-id bit) is refused at signing, naming the item: a
// root-owned installation drops those bits, so its modes could never match the seal.
TEST(RuntimeSeal, SignerRefusesGroupOrOtherWritableAndSetIdModes)
{
    const Ed25519::KeyPair key = Ed25519::generate();
    // The rows cover group write, other write, group write on a folder, set-user-id on a file and
    // set-group-id on a folder.
    const struct {
        const char *path;
        mode_t mode;
    } rows[] = {
        {"version.txt", 0664},      {"version.txt", 0646}, {"_internal", 0775},
        {"tavik-local-mlx", 04755}, {"_internal", 02755},
    };
    for (const auto &row : rows) {
        const QString item = QString::fromLatin1(row.path);
        // The mode is printed in octal, padded with zeros to four digits: 0664 reads as 0664 and
        // 04755 as 4755.
        const QString expected =
            u"refusing %1: mode %2 lets group or others write or sets an id (package under umask 022)"_s.arg(item).arg(
                uint(row.mode), 4, 8, QChar(u'0'));
        SCOPED_TRACE(expected.toStdString());
        QTemporaryDir dir;
        const QString root = dir.path() + u"/r"_s;
        makeRuntime(root);
        // chmod ignores the umask, so the row's exact mode is set whatever umask the test runs
        // under.
        ASSERT_EQ(::chmod(QFile::encodeName(root + u'/' + item).constData(), row.mode), 0);
        try {
            FolderSeal::seal(root, team, u"tavik-local-mlx"_s, key.privateKey);
            ADD_FAILURE() << "sealed";
        } catch (const std::runtime_error &error) {
            EXPECT_EQ(QString::fromUtf8(error.what()), expected);
        }
        // A refusal must leave no seal file behind, or a rejected folder could look sealed.
        EXPECT_FALSE(QFile::exists(root + u'/' + FolderSeal::sealFileName));
    }

    // The packaging tool says the same, as packaging scripts show it.
    QTemporaryDir dir;
    const QString app = dir.path() + u"/tavik.app"_s;
    writeFile(app + u"/bin/tavik"_s, "#!/bin/sh\n", true);
    ASSERT_EQ(::chmod(QFile::encodeName(app + u"/bin/tavik"_s).constData(), 0775), 0);
    const QString keyFile = dir.path() + u"/key"_s;
    QFile privateKey(keyFile);
    ASSERT_TRUE(privateKey.open(QIODevice::WriteOnly));
    privateKey.write(key.privateKey.toBase64());
    // Closing flushes the base64 text to disk before the tool opens the key file.
    privateKey.close();
    QProcess tool;
    tool.start(QStringLiteral(TAVIK_SEAL_PATH), {u"sign"_s, u"--key"_s, keyFile, u"--team"_s, team, u"--app"_s, app});
    ASSERT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(tool.exitCode(), 1);
    EXPECT_EQ(
        QString::fromUtf8(tool.readAllStandardError()).trimmed(),
        u"tavik-seal: refusing bin/tavik: mode 0775 lets group or others write or sets an id (package under umask 022)"_s);
}

// A folder named relative to the working folder seals and verifies as its absolute path does, for
// the library and the tool alike, in the runtime and the application form.
TEST(RuntimeSeal, RelativeFolderPathsMeanTheSameFolder)
{
    const Ed25519::KeyPair key = Ed25519::generate();
    const QString publicKey = QString::fromLatin1(key.publicKey.toBase64());
    QTemporaryDir dir;
    const QString root = dir.path() + u"/rt"_s;
    makeRuntime(root);
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    FolderSeal::seal(u"rt"_s, team, u"tavik-local-mlx"_s, key.privateKey);
    // The working directory belongs to the whole process, so it is restored at once. The check
    // below then uses the absolute path from elsewhere, which would expose a seal tied to the
    // relative name.
    QDir::setCurrent(previous);
    EXPECT_EQ(outcomeOf([&] { RuntimeSeal::verify(root, root + u"/tavik-local-mlx"_s, team, team, {publicKey}); }),
              u"ok"_s);

    // The child gets its own working directory, so the test's stays untouched. Success is an exit
    // code of 0 with nothing on standard error.
    const auto tool = [&](const QStringList &arguments) {
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.start(QStringLiteral(TAVIK_SEAL_PATH), arguments);
        process.waitForFinished(30000);
        return std::pair{process.exitCode(), QString::fromUtf8(process.readAllStandardError()).trimmed()};
    };
    using Run = std::pair<int, QString>;
    EXPECT_EQ(tool({u"verify"_s, u"--public-key"_s, publicKey, u"--team"_s, team, u"./rt/"_s}), (Run{0, {}}));

    // The application form: no entry point is granted anything, and no ELF file is needed.
    QFile::remove(root + u"/tavik-local-mlx"_s);
    writeFile(root + u"/bin/tavik"_s, "#!/bin/sh\n", true);
    const QString keyFile = dir.path() + u"/key"_s;
    QFile privateKey(keyFile);
    ASSERT_TRUE(privateKey.open(QIODevice::WriteOnly));
    privateKey.write(key.privateKey.toBase64());
    privateKey.close();
    // The folder still holds the seal of the runtime form, so this also shows that signing again
    // replaces it.
    EXPECT_EQ(tool({u"sign"_s, u"--key"_s, keyFile, u"--team"_s, team, u"--app"_s, u"rt"_s}), (Run{0, {}}));
    EXPECT_FALSE(FolderSeal::describe(root, team, {}).contains("entitlements"));
    EXPECT_EQ(outcomeOf([&] { FolderSeal::verify(root, team, {publicKey}); }), u"ok"_s);
    EXPECT_EQ(tool({u"verify"_s, u"--public-key"_s, publicKey, u"--team"_s, team, u"--app"_s, u"rt"_s}), (Run{0, {}}));
    // The new text has five bytes like the sealed 1.2.0, so the size matches and the content has
    // to decide.
    writeFile(root + u"/version.txt"_s, "9.9.9");
    EXPECT_EQ(tool({u"verify"_s, u"--public-key"_s, publicKey, u"--team"_s, team, u"--app"_s, u"rt"_s}),
              (Run{1, u"other content than sealed: version.txt"_s}));
    // The seal records each file's size: one grown since is refused before it is read.
    writeFile(root + u"/version.txt"_s, "1.2.0 and more");
    EXPECT_EQ(tool({u"verify"_s, u"--public-key"_s, publicKey, u"--team"_s, team, u"--app"_s, u"rt"_s}),
              (Run{1, u"another size than sealed: version.txt"_s}));
}

// Digests the extraction took as it wrote the files stand in for reading them: a file with a known
// digest is judged by it, one without is read.
TEST(RuntimeSeal, KnownDigestsStandInForReading)
{
    const Ed25519::KeyPair key = Ed25519::generate();
    const QStringList keys{QString::fromLatin1(key.publicKey.toBase64())};
    QTemporaryDir dir;
    const QString root = dir.path() + u"/1.2.0"_s;
    makeRuntime(root);
    FolderSeal::seal(root, team, u"tavik-local-mlx"_s, key.privateKey);
    const auto verify = [&](const FolderSeal::KnownDigests &known) {
        return outcomeOf([&] { RuntimeSeal::verify(root, root + u"/tavik-local-mlx"_s, team, team, keys, {}, known); });
    };
    // Ties the file now at that name to the digest of the given content, which need not be what
    // the file holds. The result is dereferenced unchecked, so the file must exist.
    const auto known = [&](const QString &relative, const QByteArray &content) {
        return *FolderSeal::knownDigestOf(root + u'/' + relative, Sha256::ofBytes(content));
    };
    const QString toolFailed = u"运行组件校验工具失败：tavik-seal（状态码 1）："_s;
    EXPECT_EQ(verify({{u"version.txt"_s, known(u"version.txt"_s, "1.2.0")},
                      {u"tavik-local-mlx"_s, known(u"tavik-local-mlx"_s, elf())}}),
              u"ok"_s);
    // The library on disk is still intact, so this refusal can only come from the supplied digest
    // being believed in place of a read.
    EXPECT_EQ(verify({{u"_internal/libopus.so"_s, known(u"_internal/libopus.so"_s, "other")}}),
              toolFailed + u"other content than sealed: _internal/libopus.so"_s);
    // A digest taken of another file than the one now at its name is not trusted: the name is read.
    const FolderSeal::KnownDigest stale = known(u"_internal/libopus.so"_s, "other");
    // The copy has the same bytes and the rename puts a different file at the name. Since the
    // supplied digest is wrong, ok proves that it was dropped and the file read.
    writeFile(dir.path() + u"/fresh"_s, contents(root + u"/_internal/libopus.so"_s));
    ASSERT_EQ(::rename(QFile::encodeName(dir.path() + u"/fresh"_s).constData(),
                       QFile::encodeName(root + u"/_internal/libopus.so"_s).constData()),
              0);
    EXPECT_EQ(verify({{u"_internal/libopus.so"_s, stale}}), u"ok"_s);
    const FolderSeal::KnownDigest current = known(u"version.txt"_s, "1.2.0");
    writeFile(dir.path() + u"/fresh"_s, "1.2.1");
    ASSERT_EQ(::rename(QFile::encodeName(dir.path() + u"/fresh"_s).constData(),
                       QFile::encodeName(root + u"/version.txt"_s).constData()),
              0);
    // The reverse case: the supplied digest agrees with the seal but the file now at the name does
    // not, so trusting it would let the change through.
    EXPECT_EQ(verify({{u"version.txt"_s, current}}), toolFailed + u"other content than sealed: version.txt"_s);
    writeFile(root + u"/version.txt"_s, "1.2.2");
    // A digest for the executable says nothing about version.txt, which is read and found changed.
    EXPECT_EQ(verify({{u"tavik-local-mlx"_s, known(u"tavik-local-mlx"_s, elf())}}),
              toolFailed + u"other content than sealed: version.txt"_s);
}
