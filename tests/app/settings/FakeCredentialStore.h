#pragma once

#include "core/backend/BackendSettingsError.h"
#include "platform/keystore/BackendCredentialStore.h"

#include <optional>

namespace tavik::test {

// What a key store holds, shared by every store object made on it (as the real one is).
struct FakeVault {
    std::optional<QString> key;
    int reads = 0;
    int writes = 0;
    std::optional<BackendSettingsError> readFailure;
    std::optional<BackendSettingsError> writeFailure;
};

class FakeCredentialStore final : public BackendCredentialStore {
public:
    explicit FakeCredentialStore(FakeVault &vault) : m_vault(vault) {}

    std::optional<QString> readAPIKey() override
    {
        ++m_vault.reads;
        if (m_vault.readFailure)
            throw *m_vault.readFailure;
        return m_vault.key;
    }

    void writeAPIKey(const std::optional<QString> &key) override
    {
        ++m_vault.writes;
        if (m_vault.writeFailure)
            throw *m_vault.writeFailure;
        m_vault.key = key;
    }

private:
    FakeVault &m_vault;
};

} // namespace tavik::test
