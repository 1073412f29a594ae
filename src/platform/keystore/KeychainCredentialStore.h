#pragma once

#include "platform/keystore/BackendCredentialStore.h"

#include <chrono>

namespace tavik {

// The API key in the Secret Service through QtKeychain. Never falls back to a plaintext file:
// without a key store every operation fails. A job that has not answered within `timeout` fails.
class KeychainCredentialStore final : public BackendCredentialStore {
public:
    explicit KeychainCredentialStore(std::chrono::milliseconds timeout = std::chrono::seconds(15));

    QCoro::Task<std::optional<QString>> readAPIKey() override;
    QCoro::Task<void> writeAPIKey(std::optional<QString> key) override;

private:
    std::chrono::milliseconds m_timeout;
};

} // namespace tavik
