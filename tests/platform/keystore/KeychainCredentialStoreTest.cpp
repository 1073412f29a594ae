/*
 * Exercises the credential stores with real reads and writes, each finished by awaitTask before
 * the next line runs. The keychain tests share one Secret Service entry on the session bus, so
 * they remove what they stored there before they end. A key saved by one store object has to be
 * readable from another and must not show up as plain text under the home directory. The last
 * keychain test cuts off the bus and expects an error instead of a file.
 */
#include "platform/keystore/KeychainCredentialStore.h"
#include "platform/keystore/KeyStoreError.h"

#include "AwaitTask.h"

#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <qt6keychain/keychain.h>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

const QString firstKey = u"tk-keyring-roundtrip-0123456789abcdef"_s;
const QString secondKey = u"tk-keyring-roundtrip-fedcba9876543210"_s;

// Files under the private test home that hold `needle`: a plaintext fallback would leave one.
QStringList filesContaining(const QByteArray &needle)
{
    QStringList hits;
    // Without QDir::Hidden the search would pass over dot files and everything inside folders such
    // as .config.
    QDirIterator it(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // Files of a million bytes or more and files that cannot be opened are skipped, so an
        // empty result speaks only for the smaller, readable ones.
        if (file.size() < 1'000'000 && file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            hits << file.fileName();
    }
    return hits;
}

} // namespace

TEST(KeychainCredentialStore, RoundTripThroughTheSecretService)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        << "run through scripts/test.sh, which starts the test Secret Service";
    // Writing nullopt deletes the entry, so a key left by an interrupted run cannot spoil the
    // first read below.
    tavik::test::awaitTask(KeychainCredentialStore(std::chrono::seconds(10)).writeAPIKey(std::nullopt));

    {
        KeychainCredentialStore store;
        EXPECT_EQ(tavik::test::awaitTask(store.readAPIKey()), std::nullopt);
        tavik::test::awaitTask(store.writeAPIKey(firstKey));
    }
    // A new store object, as after a restart, reads the key back; a second write replaces it.
    {
        KeychainCredentialStore store;
        EXPECT_EQ(tavik::test::awaitTask(store.readAPIKey()), firstKey);
        tavik::test::awaitTask(store.writeAPIKey(secondKey));
        EXPECT_EQ(tavik::test::awaitTask(store.readAPIKey()), secondKey);
    }
    // Searched while the second key is still stored: after the delete below, a plaintext copy
    // could be gone as well.
    EXPECT_TRUE(filesContaining(secondKey.toUtf8()).isEmpty())
        << filesContaining(secondKey.toUtf8()).join(u' ').toStdString();

    KeychainCredentialStore store;
    tavik::test::awaitTask(store.writeAPIKey(std::nullopt));
    EXPECT_EQ(tavik::test::awaitTask(store.readAPIKey()), std::nullopt);
    EXPECT_NO_THROW(tavik::test::awaitTask(store.writeAPIKey(std::nullopt))); // deleting what is not there is done
}

TEST(KeychainCredentialStore, AValueThatIsNotUtf8IsRefused)
{
    // The store's own write takes text, so the raw bytes go in through a job of the keychain
    // library under the same service and account. The byte 0xff never occurs in UTF-8.
    QKeychain::WritePasswordJob job(BackendCredentialStore::service);
    // The job lives on the stack; deleting itself when finished would free it a second time.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(BackendCredentialStore::account);
    job.setBinaryData(QByteArray("\xff\xfe\xfd", 3));
    QEventLoop loop;
    // Connected before the start, so that the end of the job cannot be missed and leave the loop
    // running.
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    ASSERT_EQ(job.error(), QKeychain::NoError) << job.errorString().toStdString();

    KeychainCredentialStore store;
    try {
        tavik::test::awaitTask(store.readAPIKey());
        ADD_FAILURE() << "no error";
    } catch (const KeyStoreError &error) {
        EXPECT_EQ(error, KeyStoreError::invalidValue());
    }
    // The entry that cannot be read can still be deleted, and must be, or it would outlast this
    // test.
    tavik::test::awaitTask(store.writeAPIKey(std::nullopt));
}

// Each test runs in its own process under ctest, so this one may point the session bus nowhere
// before anything connects to it.
TEST(KeychainCredentialStore, WithoutASecretServiceItFailsAndNeverFallsBackToAFile)
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavik-no-bus");
    KeychainCredentialStore store(std::chrono::seconds(5));
    try {
        tavik::test::awaitTask(store.writeAPIKey(firstKey));
        ADD_FAILURE() << "the write succeeded without a key store";
    } catch (const KeyStoreError &error) {
        EXPECT_EQ(error.kind(), KeyStoreError::Case::failure);
        // Both wordings are accepted, since the failure may come while saving or while updating.
        EXPECT_TRUE(error.description().startsWith(u"保存密钥环中的 API Key 失败（"_s)
                    || error.description().startsWith(u"更新密钥环中的 API Key 失败（"_s))
            << error.description().toStdString();
        // The key must not leak into a text that may be shown or logged.
        EXPECT_FALSE(error.description().contains(firstKey));
    }
    EXPECT_THROW(tavik::test::awaitTask(store.readAPIKey()), KeyStoreError);
    EXPECT_TRUE(filesContaining(firstKey.toUtf8()).isEmpty());
}

TEST(MemoryCredentialStore, KeepsTheKeyAcrossReads)
{
    MemoryCredentialStore store;
    tavik::test::awaitTask(store.writeAPIKey(firstKey));
    EXPECT_EQ(tavik::test::awaitTask(store.readAPIKey()), firstKey);
    // The second read shows that reading does not use the key up.
    EXPECT_EQ(tavik::test::awaitTask(store.readAPIKey()), firstKey);
}
