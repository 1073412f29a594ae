#pragma once

#include "platform/keystore/BackendCredentialStore.h"

#include <chrono>

namespace tavik {

// The API key in the Secret Service through QtKeychain. Never falls back to a plaintext file:
// without a key store every operation fails.
class KeychainCredentialStore final : public BackendCredentialStore {
public:
    explicit KeychainCredentialStore(std::chrono::milliseconds timeout = std::chrono::seconds(15));

    std::optional<QString> readAPIKey() override;
    void writeAPIKey(const std::optional<QString> &key) override;

private:
    std::chrono::milliseconds m_timeout;
};

} // namespace tavik
