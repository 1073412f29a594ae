/*
 * Checks a model catalog in two stages: decoding JSON into a document, then validating entries and
 * their files. Decoding settles only shape and types, so a document can decode and still break the
 * rules; the stages are therefore tested apart. Each table row states its result as a string
 * obtained through one helper, which makes success, a decoder error and a rule's message
 * comparable. The message texts are part of what is checked, so rewording one breaks these tests.
 */
#include "core/download/ModelCatalogManifest.h"
#include "core/util/Json.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// Sixteen digits four times over: the 64 hexadecimal digits of a SHA-256. The digest cases below
// are cut or altered from it.
const QString hex = u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"_s;

// The description of what `action` throws, "decoding" for a decoder error, or "ok".
QString outcome(const std::function<void()> &action)
{
    try {
        action();
    } catch (const JsonDecodingError &) {
        // Decoder errors collapse to one word because the tables care that decoding failed, not
        // how it is phrased. An exception of neither caught type passes through and fails the
        // test.
        return u"decoding"_s;
    } catch (const Error &error) {
        return error.description();
    }
    return u"ok"_s;
}

ModelArtifactFile file(const QString &url, const QString &path, const QString &sha256)
{
    return {.path = path, .url = QUrl(url), .sha256 = sha256};
}

} // namespace

TEST(ModelCatalogManifest, DecodesStrictlyAndWholly)
{
    struct Case {
        const char *name;
        QByteArray body;
        QString expected;
    };
    // Ends in a closing brace, which the unknown-keys case chops off to append another key before
    // closing the object again.
    const QByteArray fileEntry = R"({"path":"a.bin","url":"https://h/a","sha256":"x"})";
    const Case cases[] = {
        {"minimal", R"({"schema_version":1,"models":[]})", u"ok"_s},
        {"schema as string", R"({"schema_version":"1","models":[]})", u"decoding"_s},
        {"models missing", R"({"schema_version":1})", u"decoding"_s},
        {"unknown keys ignored",
         R"({"schema_version":1,"x":2,"models":[{"id":"m","y":[],"files":[)" + fileEntry.chopped(1) + R"(,"z":1}]}]})",
         u"ok"_s},
        {"files null is absent", R"({"schema_version":1,"models":[{"id":"m","files":null,"package_url":null}]})",
         u"ok"_s},
        {"another entry without id", R"({"schema_version":1,"models":[{"id":"m","files":[]},{"files":[]}]})",
         u"decoding"_s},
        {"file without sha256",
         R"({"schema_version":1,"models":[{"id":"m","files":[{"path":"a","url":"https://h/a"}]}]})", u"decoding"_s},
        {"url not a URL",
         R"({"schema_version":1,"models":[{"id":"m","files":[{"path":"a","url":"http://[x","sha256":"x"}]}]})",
         u"decoding"_s},
        {"id of wrong type", R"({"schema_version":1,"models":[{"id":7}]})", u"decoding"_s},
        {"not JSON", "{", u"decoding"_s},
    };
    // Each body is decoded inside the lambda, so a throwing case is reported under its name and
    // the remaining ones still run.
    for (const Case &c : cases)
        EXPECT_EQ(outcome([&] { ModelCatalogDocument::decode(c.body); }), c.expected) << c.name;

    // Decoding lets through a plain http package and a digest of "zz", since neither is a matter
    // of JSON shape. An empty file list counts as no list, so the entry is a package.
    const ModelCatalogDocument document = ModelCatalogDocument::decode(
        R"({"schema_version":1,"models":[{"id":"m","package_url":"http://h/p.zip","package_sha256":"zz","files":[]}]})");
    ASSERT_EQ(document.models.size(), 1u);
    EXPECT_EQ(document.models[0].packageURL, QUrl(u"http://h/p.zip"_s));
    EXPECT_FALSE(document.models[0].isFileList());
}

TEST(ModelCatalogManifest, EntryRule)
{
    const QString invalid = u"模型清单缺少有效的模型文件或压缩包"_s;
    const ModelArtifactFile one = file(u"https://h/a"_s, u"a"_s, hex);
    struct Case {
        const char *name;
        ModelArtifactManifest entry;
        QString expected;
        bool fileList;
    };
    // An entry needs either a non-empty file list or a package URL together with its digest. The
    // URL alone is refused, while "zz" passes because this rule looks for the digest's presence,
    // not its form. With both kinds present the entry counts as a file list.
    const Case cases[] = {
        {"files empty, no package", {.id = u"m"_s, .files = std::vector<ModelArtifactFile>{}}, invalid, false},
        {"nothing", {.id = u"m"_s}, invalid, false},
        {"only the URL", {.id = u"m"_s, .packageURL = QUrl(u"https://h/p"_s)}, invalid, false},
        {"files empty, package",
         {.id = u"m"_s,
          .packageURL = QUrl(u"https://h/p"_s),
          .packageSHA256 = hex,
          .files = std::vector<ModelArtifactFile>{}},
         u"ok"_s,
         false},
        {"http package, digest not hex",
         {.id = u"m"_s, .packageURL = QUrl(u"http://h/p"_s), .packageSHA256 = u"zz"_s},
         u"ok"_s,
         false},
        {"files and package",
         {.id = u"m"_s, .packageURL = QUrl(u"https://h/p"_s), .packageSHA256 = hex, .files = std::vector{one}},
         u"ok"_s,
         true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(outcome([&] { ModelCatalogRules::validate(c.entry); }), c.expected) << c.name;
        EXPECT_EQ(c.entry.isFileList(), c.fileList) << c.name;
    }
}

TEST(ModelCatalogManifest, FileRulesInTheirOrder)
{
    const QString insecure = u"模型包必须使用 HTTPS"_s;
    const QString invalid = u"模型清单缺少有效的模型文件或压缩包"_s;
    const QString badDigest = u"模型清单中的 SHA-256 无效"_s;
    struct Case {
        const char *name;
        ModelArtifactFile entry;
        QString expected;
    };
    // The checks run in the order scheme, path, digest, and the first failure decides the message.
    // So http with "../a" reports the scheme, and "/a" with digest "x" reports the path. A ".."
    // component is refused at the start or in the middle, but "." and an empty component are
    // accepted. For the digest, chopping one digit leaves 63, and adding "g" restores the length
    // but not the alphabet; capitals are fine.
    const Case cases[] = {
        {"plain", file(u"https://h/a"_s, u"dir/a.bin"_s, hex), u"ok"_s},
        {"https in capitals", file(u"HTTPS://h/a"_s, u"a"_s, hex), u"ok"_s},
        {"http", file(u"http://h/a"_s, u"a"_s, hex), insecure},
        {"no scheme", file(u"h/a"_s, u"a"_s, hex), insecure},
        {"http and a bad path", file(u"http://h/a"_s, u"../a"_s, hex), insecure},
        {"empty path", file(u"https://h/a"_s, QString(), hex), invalid},
        {"absolute path", file(u"https://h/a"_s, u"/a"_s, hex), invalid},
        {"dots first", file(u"https://h/a"_s, u"../a"_s, hex), invalid},
        {"dots between", file(u"https://h/a"_s, u"a/../b"_s, hex), invalid},
        {"empty component", file(u"https://h/a"_s, u"a//b"_s, hex), u"ok"_s},
        {"single dot", file(u"https://h/a"_s, u"./a"_s, hex), u"ok"_s},
        {"63 digits", file(u"https://h/a"_s, u"a"_s, hex.chopped(1)), badDigest},
        {"a letter past f", file(u"https://h/a"_s, u"a"_s, hex.chopped(1) + u'g'), badDigest},
        {"upper case", file(u"https://h/a"_s, u"a"_s, hex.toUpper()), u"ok"_s},
        {"bad path before bad digest", file(u"https://h/a"_s, u"/a"_s, u"x"_s), invalid},
    };
    for (const Case &c : cases)
        EXPECT_EQ(outcome([&] { ModelCatalogRules::validate(c.entry); }), c.expected) << c.name;
}

TEST(ModelCatalogManifest, ErrorTexts)
{
    EXPECT_EQ(ModelDownloadError::extractionFailed(1).description(), u"模型包解压失败（状态码 1）"_s);
    // The expected digest comes first and the actual one second, both printed in the letter case
    // they were given.
    EXPECT_EQ(ModelDownloadError::checksumMismatch(u"ABC"_s, u"abd"_s).description(),
              u"模型校验失败：期望 ABC，实际 abd"_s);
    EXPECT_EQ(ModelDownloadError::downloadAlreadyActive(u"m"_s).description(), u"模型正在下载：m"_s);
    EXPECT_EQ(ModelDownloadError::modelIsNotDownloadable(u"m"_s).description(), u"模型不由本机下载：m"_s);
    EXPECT_EQ(ModelDownloadError::modelMissingFromManifest(u"m"_s).description(), u"模型清单中没有模型：m"_s);
}
