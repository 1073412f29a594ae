#pragma once

#include "platform/pulse/PulseIntrospection.h"

#include <QString>

#include <optional>
#include <vector>

namespace tavik {

class PulseConnection;

// Which of the sound server's sources is a microphone, and which one a capture records.
namespace MicSourceChoice {

// Built into the computer rather than plugged in.
bool isBuiltIn(const PulseSourceInfo &source);
// The microphone named `name`; never a monitor of an output.
std::optional<PulseSourceInfo> find(const std::vector<PulseSourceInfo> &sources, const QString &name);
// The microphones among the sources (never a monitor of an output), built-in ones first,
// otherwise in the server's order.
std::vector<PulseSourceInfo> microphones(const std::vector<PulseSourceInfo> &sources);
// Lock held: the source a capture of `deviceID` records. With no device chosen: the server's
// default source, unless that records an output (desktop audio is not the microphone); then the
// first microphone.
std::optional<PulseSourceInfo> forDevice(PulseConnection &connection, const QString &deviceID);

} // namespace MicSourceChoice

} // namespace tavik
