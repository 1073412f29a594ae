#pragma once

#include "core/backend/BackendConnectionConfiguration.h"

#include <QString>

namespace tavik {

// Where the backend connection in use is read. Its owner parses the address once, when it comes
// in, and keeps the result: a read parses nothing. Main thread.
class BackendConnectionSource {
public:
    virtual ~BackendConnectionSource() = default;

    // The current connection; throws why there is none (an address that does not parse, a key
    // that is needed but still being read or unreadable, an unreadable preferences file).
    virtual BackendConnectionConfiguration connectionConfiguration() const = 0;
    // The key is still being read at launch: a check now could only report the reading as a failure.
    virtual bool isAwaitingCredentials() const = 0;
    // The server address as logs may show it: without user info, "invalid" when it is none.
    virtual QString serverAddressForLog() const = 0;
};

} // namespace tavik
