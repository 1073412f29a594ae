#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace tavik {

// Where the backend API key lives: the desktop's key store, never a file. Both operations are
// awaited without blocking the main thread (an unlock prompt may take a while), run on the main
// thread and fail with KeyStoreError.
class BackendCredentialStore {
public:
    static constexpr QLatin1StringView service{"com.tavik.app.backend"};
    static constexpr QLatin1StringView account{"client-api-key"};

    virtual ~BackendCredentialStore() = default;

    // Absent when no key is stored.
    virtual QCoro::Task<std::optional<QString>> readAPIKey() = 0;
    // Stores `key`, or deletes the stored one when absent (a missing item counts as deleted).
    virtual QCoro::Task<void> writeAPIKey(std::optional<QString> key) = 0;
};

// A key store that lives and dies with the process: demo launches use it, so that nothing they do
// reaches the user's real key store.
class MemoryCredentialStore final : public BackendCredentialStore {
public:
    // QCoro 0.8 moves from an lvalue handed to co_return, so the stored key is copied first.
    QCoro::Task<std::optional<QString>> readAPIKey() override { co_return std::optional<QString>(m_key); }
    QCoro::Task<void> writeAPIKey(std::optional<QString> key) override
    {
        m_key = std::move(key);
        co_return;
    }

private:
    std::optional<QString> m_key;
};

} // namespace tavik
