/*
 * Runs the real signer program over one small folder again and again, swapping a single link
 * between runs, and checks its exit code and error text. The rows share the folder and key, and
 * the last row is one that must be sealed, so the seal read at the end describes the tree as it
 * then stands.
 */
#include "UpdaterFixture.h"

#include "core/download/Ed25519.h"
#include "core/seal/FolderSeal.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik::test;

namespace {

// The signer refuses a link by where it leads, resolving the links it meets in the folder, not by
// how it is spelt; what it seals records each file's size.
TEST(FolderSealSigning, ALinkIsSealedOnlyWhereItLeadsInsideTheFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + u"/tavik.app"_s;
    writeFile(folder + u"/a/b/c/file"_s, "content");
    writeFile(folder + u"/top"_s, "top");
    // s is the folder's top, written from three folders down.
    ASSERT_TRUE(QFile::link(u"../../.."_s, folder + u"/a/b/c/s"_s));
    const QString key = dir.path() + u"/seal.key"_s;
    writeFile(key, tavik::Ed25519::generate().privateKey.toBase64(), 0600);

    const struct {
        const char *name;
        // Resolved from a/b/c, where the link lies. For example, ../c/s/.. reads as a/b/c, but s
        // is the top, so the final ".." is already outside.
        QString target;
        bool sealed;
    } rows[] = {
        {"out through a link, inside as spelt", u"s/../../../../etc/passwd"_s, false},
        {"out through a link to a link", u"../c/s/.."_s, false},
        {"absolute", folder + u"/top"_s, false},
        {"inside through a link", u"s/a/b/c/file"_s, true},
        {"dangling inside", u"s/nothing/../../x"_s, false},
        {"plainly inside", u"file"_s, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString link = folder + u"/a/b/c/link"_s;
        // QFile::link does not replace an existing name, so the previous row's link has to go
        // first.
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(row.target, link));
        QProcess signer;
        signer.start(QStringLiteral(TAVIK_SEAL_PATH),
                     {u"sign"_s, u"--key"_s, key, u"--team"_s, u"SEALTEAM01"_s, u"--app"_s, folder});
        ASSERT_TRUE(signer.waitForFinished(60'000));
        const QString said = QString::fromUtf8(signer.readAllStandardError());
        EXPECT_EQ(signer.exitCode(), row.sealed ? 0 : 1) << said.toStdString();
        // Exit code 1 could come from another failure; the message shows that this link was the
        // cause.
        if (!row.sealed) {
            EXPECT_TRUE(said.contains(u"refusing a/b/c/link: a link that leads out"_s)) << said.toStdString();
        }
    }
    const QJsonArray entries = QJsonDocument::fromJson(readFile(folder + u'/' + tavik::FolderSeal::sealFileName))
                                   .object()[u"entries"_s]
                                   .toArray();
    for (const QJsonValue &entry : entries) {
        // "content" is 7 bytes long.
        if (entry[u"path"_s] == u"a/b/c/file"_s)
            EXPECT_EQ(entry[u"size"_s].toInteger(), 7);
    }
}

} // namespace
