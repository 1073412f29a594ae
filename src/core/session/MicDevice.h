#pragma once

#include <QString>

namespace tavik {

// One audio input device. `id` is the sound server's name for it and its identity in lists.
struct MicDevice {
    QString id;
    QString name;
    bool isBuiltIn = false;

    bool operator==(const MicDevice &) const = default;
};

} // namespace tavik
