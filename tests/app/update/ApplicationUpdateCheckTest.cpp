/*
 * Runs update checks against a local HTTP server and looks at the status text, the offered update,
 * the alert and the saved preferences. The server answers each request with the JSON that manifest
 * holds at that moment, unless a test has set answer, which then writes the raw reply; a change to
 * either takes effect at the next request. A check fetches the manifest, validates it, compares
 * version and then build, and uses its trigger to decide on the offer and the alert. The prompted
 * and ignored updates are remembered in the conf file, so several managers made one after another
 * on the same file act as successive launches.
 */
#include "AwaitTask.h"
#include "HostileServer.h"

#include "app/update/ApplicationUpdateManager.h"
#include "WaitFor.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;
using namespace tavik;
using tavik::test::HostileServer;

namespace {

const QString manifestTeam = u"TEAM123456"_s;
// A digest must have 64 lower-case hex digits. The table below shows that 63 digits or capitals
// make the manifest invalid.
const QString digest = QString(64, u'a');

// A manager whose install can be marked as running, as the download would.
class TestUpdateManager final : public ApplicationUpdateManager {
public:
    using ApplicationUpdateManager::ApplicationUpdateManager;
    using ApplicationUpdateManager::setDownloading;
};

class ApplicationUpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Listening comes first, since the port is part of the package address that
        // validManifest() builds.
        ASSERT_TRUE(server.listen());
        server.setHandler([this](const test::RawRequest &request, QTcpSocket &socket) {
            // Tested before answer, because the redirect test leaves its answer in place: the
            // redirected request would otherwise get the same redirect again.
            if (request.target == "/moved")
                socket.write(HostileServer::answer(200, QJsonDocument(manifest).toJson()));
            else if (answer)
                answer(request, socket);
            else
                socket.write(HostileServer::answer(200, QJsonDocument(manifest).toJson()));
        });
        manifest = validManifest();
    }

    QString host() const { return u"127.0.0.1:"_s + QString::number(server.port()); }

    // With the default settings this is an update: the same version 1.4.2, but build 58 against
    // the running 57. Address and team match settings(), so a test breaks one rule by changing one
    // key.
    QJsonObject validManifest() const
    {
        return {{u"schema_version"_s, 1},
                {u"app_id"_s, u"com.tavik.app"_s},
                {u"version"_s, u"1.4.2"_s},
                {u"build"_s, u"58"_s},
                {u"package_url"_s, QString(u"http://"_s + host() + u"/tavik/updates/tavik-1.4.2-58.zip"_s)},
                {u"package_sha256"_s, digest},
                {u"package_size"_s, 1024},
                {u"team_id"_s, manifestTeam},
                {u"release_notes"_s, u"修复问题"_s}};
    }

    ApplicationUpdateSettings settings(const QString &version = u"1.4.2"_s, const QString &build = u"57"_s) const
    {
        return {.currentVersion = version,
                .currentBuild = build,
                .updateHost = host(),
                .teamID = manifestTeam,
                .caFile = {},
                .scheme = u"http"_s};
    }

    std::unique_ptr<TestUpdateManager> manager(const ApplicationUpdateSettings &s)
    {
        return std::make_unique<TestUpdateManager>(conf(), s);
    }
    std::unique_ptr<TestUpdateManager> manager() { return manager(settings()); }

    QString conf() const { return dir.filePath(u"tavik.conf"_s); }
    // Opens the conf file anew and so shows what was stored, not what a manager holds. A key that
    // isn't set reads as an empty string.
    QString preference(const QString &key) const
    {
        return QSettings(conf(), QSettings::IniFormat).value(key).toString();
    }

    void check(ApplicationUpdateManager &updates, ApplicationUpdateManager::Trigger trigger)
    {
        test::awaitTask(updates.check(trigger));
    }

    QTemporaryDir dir;
    HostileServer server;
    QJsonObject manifest;
    // When empty, requests get the manifest. It is called on each request, so it must not refer to
    // anything that has gone by then.
    HostileServer::Handler answer;
};

using Trigger = ApplicationUpdateManager::Trigger;

TEST_F(ApplicationUpdateCheckTest, ManifestAndVersionCasesEndInTheirStatus)
{
    struct Row {
        const char *name;
        // Edits a fresh valid manifest, so each row differs from an accepted one just by what it
        // sets here.
        std::function<void(QJsonObject &)> change;
        QString status;
        bool offered;
        QString running = u"1.4.2"_s;
        QString runningBuild = u"57"_s;
    };
    const QString invalid = u"更新检查失败：更新清单无效"_s;
    const QString insecure = u"更新检查失败：更新地址必须是 "_s + host() + u" 的 HTTPS 地址"_s;
    const std::vector<Row> rows = {
        {"same build", [](QJsonObject &m) { m[u"build"_s] = u"57"_s; }, u"已是最新版本（1.4.2，构建 57）"_s, false},
        {"newer build", [](QJsonObject &) {}, u"发现新版本 1.4.2（构建 58）"_s, true},
        {"trailing zero version, newer build", [](QJsonObject &m) { m[u"version"_s] = u"1.4.2.0"_s; },
         u"发现新版本 1.4.2.0（构建 58）"_s, true},
        {"older version with a higher build", [](QJsonObject &m) { m[u"build"_s] = u"99"_s; },
         u"已是最新版本（1.4.3，构建 10）"_s, false, u"1.4.3"_s, u"10"_s},
        {"running build not a number counts as 0", [](QJsonObject &m) { m[u"build"_s] = u"1"_s; },
         u"发现新版本 1.4.2（构建 1）"_s, true, u"1.4.2"_s, u"57x"_s},
        {"two components", [](QJsonObject &m) { m[u"version"_s] = u"1.4"_s; }, invalid, false},
        {"five components", [](QJsonObject &m) { m[u"version"_s] = u"1.4.2.1.0"_s; }, invalid, false},
        {"build with a letter", [](QJsonObject &m) { m[u"build"_s] = u"57a"_s; }, invalid, false},
        {"upper-case digest", [](QJsonObject &m) { m[u"package_sha256"_s] = QString(64, u'A'); }, invalid, false},
        {"short digest", [](QJsonObject &m) { m[u"package_sha256"_s] = QString(63, u'a'); }, invalid, false},
        {"empty package", [](QJsonObject &m) { m[u"package_size"_s] = 0; }, invalid, false},
        {"schema 2", [](QJsonObject &m) { m[u"schema_version"_s] = 2; }, invalid, false},
        {"other app", [](QJsonObject &m) { m[u"app_id"_s] = u"com.tavik.App"_s; }, invalid, false},
        {"other team", [](QJsonObject &m) { m[u"team_id"_s] = u"OTHER12345"_s; }, invalid, false},
        {"package on another scheme",
         [this](QJsonObject &m) { m[u"package_url"_s] = QString(u"https://"_s + host() + u"/p.zip"_s); }, insecure,
         false},
        {"package on another host", [](QJsonObject &m) { m[u"package_url"_s] = u"http://127.0.0.2/p.zip"_s; }, insecure,
         false},
        {"package on a sub-domain", [](QJsonObject &m) { m[u"package_url"_s] = u"http://a.127.0.0.1/p.zip"_s; },
         insecure, false},
        {"running version not a version", [](QJsonObject &) {}, u"更新检查失败：应用版本无效：1.2-beta"_s, false,
         u"1.2-beta"_s},
        {"running version missing reads 0.0.0", [](QJsonObject &) {}, u"发现新版本 1.4.2（构建 58）"_s, true, QString(),
         QString()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        manifest = validManifest();
        row.change(manifest);
        auto updates = manager(settings(row.running, row.runningBuild));
        check(*updates, Trigger::manual);
        EXPECT_EQ(updates->statusText(), row.status);
        EXPECT_EQ(updates->availableUpdate().has_value(), row.offered);
        // The error message must be set for the failure statuses and for no others.
        EXPECT_EQ(updates->errorMessage().has_value(), row.status.startsWith(u"更新检查失败："_s));
        EXPECT_FALSE(updates->isChecking());
    }
    // The manifest is chosen by processor architecture, so the expected path is built from the
    // machine running the test.
    EXPECT_EQ(server.requests().back().target,
              "/tavik/updates/linux-" + QSysInfo::buildCpuArchitecture().toLatin1() + ".json");
}

TEST_F(ApplicationUpdateCheckTest, UndecodableManifestsAndBadAnswersFailKeepingTheOffer)
{
    auto updates = manager();
    // Makes the offer that the failing checks below must leave in place.
    check(*updates, Trigger::manual);
    ASSERT_TRUE(updates->availableUpdate());

    struct Row {
        const char *name;
        QByteArray wire;
        QString status; // empty: any decoding failure
    };
    // The body is valid on purpose: the 404 and 302 rows can then fail only through their status
    // or redirect, not through their content.
    const QByteArray body = QJsonDocument(validManifest()).toJson();
    QJsonObject noNotes = validManifest();
    noNotes.remove(u"release_notes"_s);
    QJsonObject badURL = validManifest();
    badURL[u"package_url"_s] = u"http://[::1"_s;
    QJsonObject sizeAsText = validManifest();
    sizeAsText[u"package_size"_s] = u"1024"_s;
    const QString invalidResponse = u"更新检查失败：更新服务器响应无效"_s;
    const std::vector<Row> rows = {
        {"404", HostileServer::answer(404, body), invalidResponse},
        {"500", HostileServer::answer(500), invalidResponse},
        {"redirect off the update host", HostileServer::answer(302, body, {{"location", "http://127.0.0.2:1/x"}}),
         invalidResponse},
        {"redirect to https on the update host",
         HostileServer::answer(302, body, {{"location", "https://127.0.0.1:1/x"}}), invalidResponse},
        {"missing key", HostileServer::answer(200, QJsonDocument(noNotes).toJson()), {}},
        {"package_url not a URL", HostileServer::answer(200, QJsonDocument(badURL).toJson()), {}},
        {"size as text", HostileServer::answer(200, QJsonDocument(sizeAsText).toJson()), {}},
        {"not JSON", HostileServer::answer(200, "<html>"), {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Refers to the row of this pass, which is alive while the check runs; the next pass or
        // the redirect step replaces it before another request is made.
        answer = [&row](const test::RawRequest &, QTcpSocket &socket) { socket.write(row.wire); };
        check(*updates, Trigger::manual);
        if (row.status.isEmpty())
            EXPECT_TRUE(updates->statusText().startsWith(u"更新检查失败："_s)) << updates->statusText().toStdString();
        else
            EXPECT_EQ(updates->statusText(), row.status);
        EXPECT_TRUE(updates->availableUpdate()) << "a failed check keeps the earlier offer";
    }

    // A redirect on the update host itself is followed.
    answer = [](const test::RawRequest &, QTcpSocket &socket) {
        socket.write(HostileServer::answer(301, {}, {{"location", "/moved"}}));
    };
    check(*updates, Trigger::manual);
    EXPECT_EQ(updates->statusText(), u"发现新版本 1.4.2（构建 58）"_s);
    // The last request shows that the redirect was really followed, since the offer alone was
    // there before.
    EXPECT_EQ(server.requests().back().target, "/moved");
}

TEST_F(ApplicationUpdateCheckTest, PromptedAndIgnoredHoldAcrossManagersOnOneConf)
{
    {
        auto first = manager();
        check(*first, Trigger::automatic);
        ASSERT_TRUE(first->presentedUpdate()) << "first automatic check of a new update shows the alert";
        // The id is version and build joined by a hyphen, so another build of the same version
        // counts as another update.
        EXPECT_EQ(preference(u"application-update.prompted-update-id"_s), u"1.4.2-58"_s);
    }
    {
        auto next = manager();
        check(*next, Trigger::automatic);
        EXPECT_TRUE(next->availableUpdate());
        EXPECT_FALSE(next->presentedUpdate()) << "already prompted at an earlier launch";
        next->ignoreAvailableUpdate();
        EXPECT_EQ(next->statusText(), u"已忽略版本 1.4.2"_s);
        EXPECT_FALSE(next->availableUpdate());
        // The offer is already gone, so this second call has nothing to ignore and must leave the
        // stored id as it was.
        next->ignoreAvailableUpdate();
        EXPECT_EQ(preference(u"application-update.ignored-update-id"_s), u"1.4.2-58"_s);
    }
    {
        auto later = manager();
        check(*later, Trigger::automatic);
        EXPECT_FALSE(later->availableUpdate());
        EXPECT_FALSE(later->presentedUpdate());
        EXPECT_EQ(later->statusText(), u"已忽略版本 1.4.2"_s);
        // An ignored update holds back automatic checks only. A manual check brings the offer
        // back, but without the alert.
        check(*later, Trigger::manual);
        EXPECT_TRUE(later->availableUpdate()) << "a manual check offers an ignored update";
        EXPECT_FALSE(later->presentedUpdate());
    }
    // Build 59 gives the id 1.4.2-59, which matches neither the ignored nor the prompted id, so
    // the running install is the one thing left to hold the alert back.
    manifest[u"build"_s] = u"59"_s;
    {
        auto installing = manager();
        installing->setDownloading(true);
        check(*installing, Trigger::automatic);
        EXPECT_TRUE(installing->availableUpdate());
        EXPECT_FALSE(installing->presentedUpdate()) << "no alert while an install runs";
        // The update is recorded as prompted although no alert was shown, so a later launch would
        // not raise one for build 59 either.
        EXPECT_EQ(preference(u"application-update.prompted-update-id"_s), u"1.4.2-59"_s);
    }
    manifest[u"build"_s] = u"60"_s;
    {
        auto fresh = manager();
        check(*fresh, Trigger::automatic);
        EXPECT_TRUE(fresh->presentedUpdate()) << "a different update is neither ignored nor prompted";
        // The same build as the running one, so there is no longer an update to offer.
        manifest[u"build"_s] = u"57"_s;
        check(*fresh, Trigger::automatic);
        EXPECT_FALSE(fresh->presentedUpdate()) << "an up-to-date answer clears the alert";
        EXPECT_FALSE(fresh->availableUpdate());
    }
}

TEST_F(ApplicationUpdateCheckTest, ManualRequestsDuringACheckRunOnceAfterIt)
{
    QPointer<QTcpSocket> held;
    // Keeps the socket and sends nothing, which holds the check open for as long as the test
    // needs.
    answer = [&held](const test::RawRequest &, QTcpSocket &socket) { held = &socket; };
    auto updates = manager();
    // The check begins with the call, not with the await, so it is already under way on the next
    // line. The task is kept to be awaited once the answer has been sent.
    auto launch = updates->check(Trigger::automatic);
    ASSERT_TRUE(updates->isChecking());
    ASSERT_TRUE(tavik::test::waitFor([&] { return held != nullptr; }));

    // Returns without waiting for the open check: it notes the wish for another one and says so in
    // the status.
    test::awaitTask(updates->check(Trigger::manual));
    EXPECT_EQ(updates->statusText(), u"正在检查更新，随后会再次检查"_s);
    test::awaitTask(updates->check(Trigger::manual));
    // An automatic request during a check adds nothing to the queue.
    test::awaitTask(updates->check(Trigger::automatic));

    // Cleared before the held reply goes out, because the queued check starts after it and would
    // otherwise be held too.
    answer = nullptr;
    held->write(HostileServer::answer(200, QJsonDocument(manifest).toJson()));
    test::awaitTask(std::move(launch));
    EXPECT_FALSE(updates->presentedUpdate()) << "a manual check is pending";
    // As with a running install, the update counts as prompted even though the pending manual
    // check kept the alert away.
    EXPECT_EQ(preference(u"application-update.prompted-update-id"_s), u"1.4.2-58"_s);

    ASSERT_TRUE(tavik::test::waitFor([&] { return server.requests().size() == 2 && !updates->isChecking(); }));
    // Leaves time for a wrong third request to arrive; without the wait the count could be read
    // too early.
    QTest::qWait(200);
    EXPECT_EQ(server.requests().size(), 2u) << "one queued check, however often it was asked for";
    EXPECT_EQ(updates->statusText(), u"发现新版本 1.4.2（构建 58）"_s);
    EXPECT_FALSE(updates->presentedUpdate());
}

TEST_F(ApplicationUpdateCheckTest, WithoutAnUpdateHostOnlyAManualCheckSaysSo)
{
    ApplicationUpdateSettings none = settings();
    // An empty host means that no update service is set up. The automatic check then leaves the
    // first status as it is, so a launch shows no error, while the manual one reports it.
    none.updateHost.clear();
    auto updates = manager(none);
    check(*updates, Trigger::automatic);
    EXPECT_EQ(updates->statusText(), u"尚未检查更新"_s);
    EXPECT_FALSE(updates->errorMessage());
    check(*updates, Trigger::manual);
    EXPECT_EQ(updates->statusText(), u"更新检查失败：此版本未配置更新服务"_s);
    EXPECT_EQ(updates->errorMessage(), std::optional(u"此版本未配置更新服务"_s));
    // Neither check may reach the network, even though the test server is listening.
    EXPECT_TRUE(server.requests().empty());
}

} // namespace
