#pragma once

#include "app/capture/CaptureApp.h"

#include <optional>
#include <vector>

namespace tavik {

struct PulseClientInfo;
struct PulseSinkInputInfo;

// Turns the server's playback streams into capturable applications, one per process.
namespace CaptureAppList {

// The process id a playback stream belongs to, from its own properties or its client's.
std::optional<qint32> processID(const PulseSinkInputInfo &input, const PulseClientInfo *client);

// Streams the server made itself, streams without a process and those of `excludedProcess`
// (0: none) are left out. In the server's order; see sorted().
std::vector<CaptureApp> fromStreams(const std::vector<PulseSinkInputInfo> &inputs,
                                    const std::vector<PulseClientInfo> &clients, qint32 excludedProcess);

// Recommended, then other, then system; within a category the higher classifier score first,
// then by name, case-insensitively in the user's locale. Ties keep their order.
std::vector<CaptureApp> sorted(std::vector<CaptureApp> apps);

} // namespace CaptureAppList

} // namespace tavik
