#pragma once

#include <QString>

#include <optional>

namespace tavik {

// Where the backend API key lives: the desktop's key store, never a file. Both operations are
// synchronous, run on the main thread and throw BackendSettingsError.
class BackendCredentialStore {
public:
    static constexpr QLatin1StringView service{"com.tavik.app.backend"};
    static constexpr QLatin1StringView account{"client-api-key"};

    virtual ~BackendCredentialStore() = default;

    // Absent when no key is stored.
    virtual std::optional<QString> readAPIKey() = 0;
    // Stores `key`, or deletes the stored one when absent (a missing item counts as deleted).
    virtual void writeAPIKey(const std::optional<QString> &key) = 0;
};

} // namespace tavik
