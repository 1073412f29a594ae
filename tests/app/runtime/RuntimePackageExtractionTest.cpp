#include "app/runtime/RuntimePackageExtraction.h"
#include "app/runtime/LocalMLXRuntimeError.h"
#include "core/download/Sha256.h"
#include "RuntimeTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace tavik;
using tavik::test::outcomeOf;

namespace {

struct Item {
    QByteArray name{};
    mode_t type = AE_IFREG;
    QByteArray content{}; // files
    QByteArray target{}; // links
    mode_t perm = 0644;
    QByteArray hardlink{}; // the earlier entry it links to
    mode_t storedType = 0; // a file type written into the ZIP's directory in place of `type`
};

// libarchive's ZIP writer stores no FIFO or device, so such an entry is written as a file and
// its type changed afterwards in the central directory (the Unix mode in the external attributes).
void storeType(const QString &path, const QByteArray &name, mode_t type)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const auto u16 = [&](qsizetype at) { return quint16(uchar(bytes[at])) | quint16(uchar(bytes[at + 1])) << 8; };
    for (qsizetype at = bytes.indexOf("PK\1\2"); at >= 0; at = bytes.indexOf("PK\1\2", at + 4)) {
        if (bytes.mid(at + 46, u16(at + 28)) != name)
            continue;
        const quint16 mode = quint16((u16(at + 40) & 07777) | type);
        bytes[at + 40] = char(mode & 0xff);
        bytes[at + 41] = char(mode >> 8);
        file.seek(0);
        file.write(bytes);
        return;
    }
    FAIL() << "no entry " << name.constData();
}

// A ZIP written with libarchive's own writer.
void writeZip(const QString &path, const std::vector<Item> &items)
{
    archive *writer = archive_write_new();
    archive_write_set_format_zip(writer);
    ASSERT_EQ(archive_write_open_filename(writer, QFile::encodeName(path).constData()), ARCHIVE_OK);
    for (const Item &item : items) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.constData());
        archive_entry_set_filetype(entry, item.type);
        archive_entry_set_perm(entry, item.perm);
        if (item.type == AE_IFLNK)
            archive_entry_set_symlink(entry, item.target.constData());
        if (!item.hardlink.isEmpty())
            archive_entry_set_hardlink(entry, item.hardlink.constData());
        archive_entry_set_size(entry, item.type == AE_IFREG ? item.content.size() : 0);
        archive_write_header(writer, entry);
        if (item.type == AE_IFREG && !item.content.isEmpty())
            archive_write_data(writer, item.content.constData(), item.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    for (const Item &item : items) {
        if (item.storedType != 0)
            storeType(path, item.name, item.storedType);
    }
}

} // namespace

TEST(RuntimePackageExtraction, EachEntryIsCheckedBeforeItIsWritten)
{
    const QString unsafe = u"运行组件包含不安全路径："_s;
    const Item good{"tavik.app/version.txt", AE_IFREG, "1.0"};
    const struct {
        const char *name;
        std::vector<Item> items;
        QString outcome; // "ok", or the expected description; "%ZIP%" is the package's path
    } cases[] = {
        {"plain folders, doubled and trailing separators",
         {{"a/", AE_IFDIR, {}, {}, 0755},
          {"a//b", AE_IFREG, "bee"},
          good,
          {"tavik.app/l", AE_IFLNK, {}, "version.txt", 0777}},
         u"ok"_s},
        {"resource-fork folder",
         {good, {"__MACOSX/", AE_IFDIR, {}, {}, 0755}, {"__MACOSX/._x", AE_IFREG, "x"}},
         unsafe + u"__MACOSX/"_s},
        {"resource-fork file", {good, {"tavik.app/._x", AE_IFREG, "x"}}, unsafe + u"tavik.app/._x"_s},
        {"dot-dot inside", {{"a/../x", AE_IFREG, "x"}}, unsafe + u"a/../x"_s},
        {"absolute name", {{"/abs", AE_IFREG, "x"}}, unsafe + u"/abs"_s},
        {"link to /etc", {{"l", AE_IFLNK, {}, "/etc", 0777}}, unsafe + u"l"_s},
        {"link up and out", {{"a/l", AE_IFLNK, {}, "../..", 0777}}, unsafe + u"a/l"_s},
        {"a file written through a link",
         {{"sub/", AE_IFDIR, {}, {}, 0755}, {"l", AE_IFLNK, {}, "sub", 0777}, {"l/evil", AE_IFREG, "x"}},
         unsafe + u"l/evil"_s},
        {"a device", {good, {"tavik.app/dev", AE_IFREG, {}, {}, 0644, {}, AE_IFCHR}}, unsafe + u"tavik.app/dev"_s},
        // Each link alone stays inside; the second walks through the first, which is the folder
        // itself, and so leads to the folder above.
        {"a chain of links",
         {good, {"y", AE_IFLNK, {}, ".", 0777}, {"z", AE_IFLNK, {}, "y/..", 0777}, {"z/canary", AE_IFREG, "x"}},
         unsafe + u"z"_s},
        {"a chain to a missing name",
         {{"a/", AE_IFDIR, {}, {}, 0755},
          {"a/y", AE_IFLNK, {}, "..", 0777},
          {"a/z", AE_IFLNK, {}, "y/../missing", 0777}},
         unsafe + u"a/z"_s},
        // The pass refuses what the names show; the tree check after it refuses a link to the
        // folder itself, which a later name could walk through.
        {"a link to the folder itself", {good, {"y", AE_IFLNK, {}, ".", 0777}}, u"%STAGING%/y"_s},
        // A ZIP read by libarchive yields no FIFO and no hard link (the one reads as a file, the
        // other is stored as an empty file), so the type check guards the device above.
        {"empty archive", {}, u"运行组件解压内容无效：%ZIP%"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString zip = dir.path() + u"/p.zip"_s;
        writeZip(zip, c.items);
        const QString staging = dir.path() + u"/runtimes/.staging-1"_s;
        QDir().mkpath(staging);
        QFile canary(dir.path() + u"/runtimes/canary"_s);
        ASSERT_TRUE(canary.open(QIODevice::WriteOnly));
        canary.write("canary");
        canary.close();
        QString expected = c.outcome;
        expected.replace(u"%ZIP%"_s, zip);
        expected.replace(u"%STAGING%"_s, unsafe + staging);
        EXPECT_EQ(outcomeOf([&] { extractRuntimePackage(zip, staging, {}); }), expected);
        // Nothing outside staging changed.
        EXPECT_EQ(QDir(dir.path() + u"/runtimes"_s).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList{u".staging-1"_s, u"canary"_s}));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList{u"p.zip"_s, u"runtimes"_s}));
        QFile check(canary.fileName());
        ASSERT_TRUE(check.open(QIODevice::ReadOnly));
        EXPECT_EQ(check.readAll(), "canary");
    }
}

TEST(RuntimePackageExtraction, WritesModesWithoutSetIdAndHashesFiles)
{
    QTemporaryDir dir;
    const QString zip = dir.path() + u"/p.zip"_s;
    QByteArray large(256 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char((i * 7919) >> 3);
    writeZip(zip,
             {{"r/", AE_IFDIR, {}, {}, 0755},
              {"r/run", AE_IFREG, "#!/bin/sh\n", {}, 04755},
              {"r/data", AE_IFREG, "data", {}, 0640},
              {"r/large", AE_IFREG, large}});
    const QString staging = dir.path() + u"/s"_s;
    QDir().mkpath(staging);
    const ExtractedPackage extracted = extractRuntimePackage(zip, staging, {});
    EXPECT_EQ(extracted.entries, 4);
    EXPECT_EQ(extracted.fileDigests.value(u"r/run"_s).sha256, Sha256::ofBytes("#!/bin/sh\n"));
    EXPECT_EQ(extracted.fileDigests.value(u"r/data"_s).sha256, Sha256::ofBytes("data"));
    EXPECT_EQ(extracted.fileDigests.value(u"r/large"_s).sha256, Sha256::ofBytes(large));
    EXPECT_EQ(extracted.fileDigests.size(), 3);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(staging + u"/r/run"_s).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat(QFile::encodeName(staging + u"/r/data"_s).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    // The pass stops once the files pass their ceiling, before the rest is written.
    const QString bounded = dir.path() + u"/bounded"_s;
    QDir().mkpath(bounded);
    EXPECT_EQ(outcomeOf([&] { extractRuntimePackage(zip, bounded, {}, large.size()); }),
              u"运行组件解压内容超过上限：262144 字节"_s);
    QFile stopped(bounded + u"/r/large"_s);
    EXPECT_NE(stopped.open(QIODevice::ReadOnly) ? stopped.readAll() : QByteArray(), large)
        << "the block past it is not written";

    // A cut archive is a failure of the pass, and a cancel ends it.
    QFile whole(zip);
    ASSERT_TRUE(whole.open(QIODevice::ReadWrite));
    whole.resize(whole.size() / 2);
    whole.close();
    const QString cut = dir.path() + u"/cut"_s;
    QDir().mkpath(cut);
    const QString cutOutcome = outcomeOf([&] { extractRuntimePackage(zip, cut, {}); });
    EXPECT_TRUE(cutOutcome.startsWith(u"运行组件校验工具失败：libarchive（状态码 1）："_s)) << cutOutcome.toStdString();
    CancelSource cancel;
    cancel.cancel();
    EXPECT_THROW(extractRuntimePackage(zip, cut, cancel.token()), CancelledError);
}

TEST(RuntimePackageExtraction, EntryPointAndLinkWalk)
{
    const QString unsafe = u"运行组件包含不安全路径："_s;
    EXPECT_EQ(safeDescendant(u"tavik.app/libexec/local-mlx/tavik-local-mlx"_s, u"/s/"_s),
              u"/s/tavik.app/libexec/local-mlx/tavik-local-mlx"_s);
    for (const QString &bad : {u"/abs"_s, u"a//b"_s, u"a/./b"_s, u"a/../b"_s, u""_s, u"a/"_s})
        EXPECT_EQ(outcomeOf([&] { safeDescendant(bad, u"/s"_s); }), unsafe + bad) << bad.toStdString();

    QTemporaryDir dir;
    const QString root = dir.path() + u"/root"_s;
    QDir().mkpath(root + u"/sub"_s);
    ASSERT_TRUE(QFile::link(u"sub"_s, root + u"/inside"_s));
    ASSERT_TRUE(QFile::link(u"missing"_s, root + u"/dangling-inside"_s));
    EXPECT_EQ(outcomeOf([&] { validateExtractedTree(root, {}); }), u"ok"_s);
    ASSERT_TRUE(QFile::link(u"../../elsewhere"_s, root + u"/sub/out"_s));
    EXPECT_EQ(outcomeOf([&] { validateExtractedTree(root, {}); }), unsafe + root + u"/sub/out"_s);
    EXPECT_EQ(outcomeOf([&] { validateExtractedTree(dir.path() + u"/none"_s, {}); }),
              u"运行组件解压内容无效："_s + dir.path() + u"/none"_s);
}
