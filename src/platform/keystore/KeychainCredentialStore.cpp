#include "platform/keystore/KeychainCredentialStore.h"

#include "core/backend/BackendSettingsError.h"

#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// A job that has not finished by the deadline is reported as this status (outside QtKeychain's
// own codes).
constexpr qint32 timedOutStatus = -1;

// QtKeychain only offers asynchronous jobs; the store's callers need the answer now, so the job
// runs in a local event loop bounded by `timeout`.
template<typename Job>
bool runJob(Job &job, std::chrono::milliseconds timeout)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(BackendCredentialStore::account);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    job.start();
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return finished;
}

BackendSettingsError failure(const QString &operation, const QKeychain::Job &job, bool finished)
{
    if (!finished)
        return BackendSettingsError::keychainFailure(operation, timedOutStatus, u"密钥服务没有响应"_s);
    return BackendSettingsError::keychainFailure(operation, static_cast<qint32>(job.error()),
                                                 job.errorString());
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(std::chrono::milliseconds timeout) : m_timeout(timeout) {}

std::optional<QString> KeychainCredentialStore::readAPIKey()
{
    QKeychain::ReadPasswordJob job(service);
    const bool finished = runJob(job, m_timeout);
    if (finished && job.error() == QKeychain::EntryNotFound)
        return std::nullopt;
    if (!finished || job.error() != QKeychain::NoError)
        throw failure(u"读取"_s, job, finished);
    const QByteArray bytes = job.binaryData();
    QString key = QString::fromUtf8(bytes);
    if (key.toUtf8() != bytes)
        throw BackendSettingsError::invalidKeychainValue();
    return key;
}

void KeychainCredentialStore::writeAPIKey(const std::optional<QString> &key)
{
    if (!key) {
        QKeychain::DeletePasswordJob job(service);
        const bool finished = runJob(job, m_timeout);
        if (finished && (job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound))
            return;
        throw failure(u"删除"_s, job, finished);
    }
    // The Secret Service replaces an item with the same attributes, so one write covers both the
    // update and the first save; the failure names whichever of the two it was.
    bool existed = true;
    try {
        existed = readAPIKey().has_value();
    } catch (const BackendSettingsError &) {
    }
    QKeychain::WritePasswordJob job(service);
    job.setBinaryData(key->toUtf8());
    const bool finished = runJob(job, m_timeout);
    if (finished && job.error() == QKeychain::NoError)
        return;
    throw failure(existed ? u"更新"_s : u"保存"_s, job, finished);
}

} // namespace tavik
